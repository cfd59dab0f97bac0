# Shared helpers of the end-to-end tests: sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# expect_status STATUS COMMAND...: runs the command and checks its exit status.
expect_status() {
  local want=$1 got=0
  shift
  "$@" || got=$?
  [[ $got == "$want" ]] || fail "$* exited with $got, expected $want"
}

# Ends with the skip status (77) unless run by tests/support/run_private.sh as root.
require_private_host() {
  if [[ ${NORVANE_PRIVATE_HOST:-} != 1 || $EUID -ne 0 ]]; then
    echo "SKIP: needs root and a private mount namespace (tests/support/run_private.sh)"
    exit 77
  fi
}

# require_root_with TOOL...: ends with the skip status (77) unless root with every TOOL installed.
require_root_with() {
  [[ $EUID -eq 0 ]] || { echo "SKIP: needs root"; exit 77; }
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

# start_world SANDBOX: brings the sandbox world (sandbox/world.sh) up in a fresh directory and
# takes it down when the script exits. Sets world, state, work, origin (the API without /v2) and
# veth (the client's interface).
start_world() {
  world=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../sandbox" && pwd)/world.sh
  work=$(mktemp -d)
  state=$work/world
  export NV_WORLD_SANDBOX=$1 NV_WORLD_SUFFIX=e$(($$ % 100000))
  trap '"$world" down "$state" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  "$world" up "$state" >/dev/null
  origin=$(sed -n 's/^NORVANE_API_URL=\(.*\)\/v2$/\1/p' "$state/client.env")
  veth=nv-cli$NV_WORLD_SUFFIX
}

# in_client COMMAND...: as root in the world's client namespaces, pointed at the sandbox.
in_client() {
  "$world" exec "$state" -- env $(cat "$state/client.env") SUDO_USER=tester USER=root "$@"
}

# client_state: what a run may change on the client's host and must leave as it found it after
# a failure: the reverse-path filters, IPv6, resolv.conf, the interfaces and the VPN processes.
client_state() {
  in_client bash -c '
    sysctl -a 2>/dev/null | grep -E "^net\.ipv4\.conf\..*\.rp_filter|^net\.ipv6\.conf\..*\.disable_ipv6"
    echo "resolv.conf: $(cat /etc/resolv.conf)"
    echo "links: $(ip -o link show | cut -d: -f2 | tr -d " " | tr "\n" " ")"
    echo "openvpn: $(pidof openvpn || true)"
    echo "wireguard: $(wg show interfaces 2>/dev/null || true)"'
}

# expect_client_state BEFORE ROW: fails ROW when the client's state differs from BEFORE.
expect_client_state() {
  local now
  now=$(client_state)
  [[ $now == "$1" ]] || fail "$2: the host changed: $(diff <(echo "$1") <(echo "$now") || true)"
}

# --- shared by the fault tests ------------------------------------------------------------------

# control METHOD PATH [JSON]: a test control of the world's sandbox (sandbox/README.md).
control() {
  in_client curl -sS --fail --cacert "$state/api/ca.crt" -X "$1" \
    -H 'Content-Type: application/json' ${3:+--data-binary "$3"} "$origin/__sandbox/$2"
}
# fail_next JSON: adds a failure switch.
fail_next() { control POST fail "$1" >/dev/null; }

# install_client: what the installer puts in /usr/local/norvane that the OpenVPN driver needs.
install_client() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  in_client install -D -m 0755 "$root/scripts/update-systemd-resolved" \
    /usr/local/norvane/update-systemd-resolved
  in_client mkdir -p /usr/local/norvane/openvpn
}

# setup_client: install_client, then the per-user files (config.ini, token, device, auth file)
# as after a fresh setup; setup's output in setup_output.
setup_client() {
  local out
  install_client
  out=$(in_client env NV_USERNAME=demo NV_PASSWORD=demo-password "$binary" --setup </dev/null)
  [[ $out == *"Install completed ..." ]] || fail "setup: $out"
  setup_output=$out
}

# client_files: every file the client keeps (its logs aside), with its kind, mode and checksum,
# and the credential bundle in /tmp: a failed run must leave all of it as it was, with no
# temporary file beside it.
client_files() {
  in_client bash -c '
    files=(/home/tester/.norvane /usr/local/norvane /tmp/archive.zip)
    find "${files[@]}" -path "*/logs" -prune -o -printf "%p %y %m\n" 2>/dev/null
    find "${files[@]}" -path "*/logs" -prune -o -type f -exec md5sum {} + 2>/dev/null
    true' | sort
}

# expect_client_files BEFORE ROW: fails ROW when the client's files differ from BEFORE.
expect_client_files() {
  local now
  now=$(client_files)
  [[ $now == "$1" ]] || fail "$2: the files changed: $(diff <(echo "$1") <(echo "$now") || true)"
}

# run_client COMMAND...: runs the command in the client; sets status, out and err.
run_client() {
  status=0
  out=$(in_client "$@" 2>"$work/stderr") || status=$?
  err=$(<"$work/stderr")
}

# expect_run ROW STATUS OUT ERR: checks the last run_client against glob patterns for its
# standard output and standard error.
expect_run() {
  [[ $status == "$2" && $out == $3 && $err == $4 ]] ||
    fail "$1: status $status (expected $2)
--- stdout:
$out
--- stderr:
$err"
}

# install_openvpn_stub MODE: puts tests/e2e/openvpn_stub.sh in the client as
# /usr/local/sbin/openvpn (the world's own /usr/local), in MODE (silent or deaf), with an empty
# event list.
install_openvpn_stub() {
  in_client install -D -m 0755 "$(dirname "${BASH_SOURCE[0]}")/openvpn_stub.sh" \
    /usr/local/sbin/openvpn
  in_client bash -c 'mkdir -p /usr/local/openvpn-stub && echo "$1" >/usr/local/openvpn-stub/mode &&
    : >/usr/local/openvpn-stub/events' _ "$1"
}

# stub_events: what the OpenVPN stand-in noted, one event a line.
stub_events() { in_client cat /usr/local/openvpn-stub/events; }

# credential_checksums: checksums of the account's settings and the OpenVPN credentials, which no
# failed connect may lose or rewrite.
credential_checksums() {
  in_client sha256sum /home/tester/.norvane/config.ini /home/tester/.norvane/openvpn/auth
}

# saved_filter: the content of the reverse-path filter's save file, or "none" when there is none.
saved_filter() {
  in_client bash -c 'cat /home/tester/.norvane/rp_filter.norvane 2>/dev/null || echo none'
}

# seconds_since START: the time since START (an $EPOCHREALTIME), in seconds with decimals.
seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

# within LOW HIGH VALUE: whether LOW <= VALUE < HIGH.
within() { awk -v l="$1" -v h="$2" -v v="$3" 'BEGIN { exit !(v >= l && v < h) }'; }
