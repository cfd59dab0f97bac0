# Shared helpers of the sandbox tests: sourced, not run.

failures=0
# check NAME COMMAND...: runs the command as a check and counts failures.
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok   $name"
  else
    echo "FAIL $name"
    failures=$((failures + 1))
  fi
}
contains() { [[ $1 == *"$2"* ]]; }
lacks() { [[ $1 != *"$2"* ]]; }
starts_with() { [[ $1 == "$2"* ]]; }
ends_with() { [[ $1 == *"$2" ]]; }
# A zombie has ended already; this machine's init reaps slowly.
running() { [[ -d /proc/$1 && $(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) != Z ]]; }
# json_text MEMBER JSON: a text member of a flat JSON object.
json_text() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" <<<"$2"; }

# start_world SANDBOX LETTER: brings a world up (sandbox/world.sh) in a fresh directory, taken
# down when the script exits, and sets world, work, state, client_ns, server_ns and client_veth.
start_world() {
  world=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../sandbox" && pwd)/world.sh
  work=$(mktemp -d)
  state=$work/world
  export NV_WORLD_SANDBOX=$1 NV_WORLD_SUFFIX=$2$(($$ % 100000))
  # The world's down also ends every client left running in it.
  trap '"$world" down "$state" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  trap 'exit 143' TERM INT
  trap 'echo "FAIL line $LINENO: $BASH_COMMAND" >&2' ERR
  "$world" up "$state" >"$work/up.out"
  client_ns=nv-client$NV_WORLD_SUFFIX
  server_ns=nv-server$NV_WORLD_SUFFIX
  client_veth=nv-cli$NV_WORLD_SUFFIX
}

# in_client COMMAND...: in the client's namespaces. The client runs in the world's own PID
# namespace: its PIDs mean something only in there.
in_client() { "$world" exec "$state" -- "$@"; }

# world_down_leaves_nothing WHAT: takes the world down and checks that no namespace, veth, state
# or recorded process (WHAT names them in the check) is left.
world_down_leaves_nothing() {
  recorded_pids=$(awk '{ print $2 }' "$state/pids")
  "$world" down "$state" >/dev/null
  no_namespaces() { ! ip netns list | awk '{ print $1 }' | grep -qx -e "$client_ns" -e "$server_ns"; }
  check "down removes both namespaces" no_namespaces
  check "down removes the state directory" [ ! -e "$state" ]
  all_ended() {
    local pid
    for pid in $recorded_pids; do ! running "$pid" || return 1; done
  }
  check "down stops $1" all_ended
  no_veth() { ! ip link show dev "$client_veth" >/dev/null 2>&1; }
  check "down leaves no veth on the host" no_veth
}
