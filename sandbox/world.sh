#!/usr/bin/env bash
# The test world: the provider sandbox with its WireGuard key service, two OpenVPN servers and a
# WireGuard server in a server network namespace, and a client network namespace joined to it by
# a veth pair, where the client runs in mount and PID namespaces of the world's own, with a
# private /etc (for the dial-up host names), /home, /usr/local, /tmp, /etc/wireguard and
# /run/wireguard. The servers run in a mount namespace of their own too, with their own
# /run/wireguard.
#
# Usage:
#   world.sh up STATE_DIR [-- SANDBOX_OPTION...]   start it; STATE_DIR must not exist yet
#   world.sh exec STATE_DIR -- COMMAND [ARG...]    run a command in the client's namespaces
#   world.sh down STATE_DIR                        stop it and remove STATE_DIR
#
# Environment: NV_WORLD_SUFFIX (appended to the namespace and veth names, so that two worlds can
# run at once), NV_WORLD_SANDBOX (the norvane-sandbox binary), NV_WORLD_DOMAIN (the dial-up
# domain, default vpn.sandbox.test), NV_WORLD_API_PORT (default 8443). Needs root.
set -euo pipefail

readonly server_ip=198.18.0.1
readonly client_ip=198.18.0.2
readonly udp_port=1194
readonly tcp_port=443
readonly udp_subnet=198.18.10.0
readonly tcp_subnet=198.18.11.0
readonly key_port=1337
readonly wg_interface=wg0
readonly wg_port=51820
readonly wg_address=198.18.20.1/24
# Where the client looks for the CA it pins for the key service.
readonly pinned_ca=/usr/local/norvane/wireguard/ca.crt
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly here

die() {
  echo "world.sh: $*" >&2
  exit 1
}

usage() {
  cat >&2 <<EOF
Usage: world.sh up STATE_DIR [-- SANDBOX_OPTION...]
       world.sh exec STATE_DIR -- COMMAND [ARG...]
       world.sh down STATE_DIR
EOF
  exit 2
}

# --- state -------------------------------------------------------------------------------------

declare -A world=()

# world.env holds key=value lines; it is written before anything is created, so that down can
# undo an interrupted up.
note() {
  world[$1]=$2
  printf '%s=%s\n' "$1" "$2" >>"$state/world.env"
}

load_world() {
  [[ -f $state/world.env ]] || return 1
  local key value
  while IFS='=' read -r key value; do
    [[ -n $key ]] && world[$key]=$value
  done <"$state/world.env"
}

# pids holds "role pid executable" lines, the processes that down stops.
record_pid() {
  printf '%s %s %s\n' "$1" "$2" "$3" >>"$state/pids"
}

# --- processes ---------------------------------------------------------------------------------

alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  # The state letter follows the command name in parentheses; a zombie has already ended.
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

wait_gone() {
  local pid=$1 tries=$2
  while ((tries-- > 0)); do
    alive "$pid" || return 0
    sleep 0.1
  done
  ! alive "$pid"
}

stop_pid() {
  local pid=$1
  alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  wait_gone "$pid" 50 && return 0
  kill -KILL "$pid" 2>/dev/null || true
  wait_gone "$pid" 50 || echo "world.sh: process $pid does not end" >&2
}

# Stops a recorded process only while it still runs the recorded program: a PID may have been
# reused since an interrupted up.
stop_recorded() {
  local pid=$1 executable=$2 running
  running=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 0
  [[ $running == "$executable" || $running == "$executable (deleted)" ]] || return 0
  stop_pid "$pid"
}

# --- namespaces --------------------------------------------------------------------------------

in_holder() { nsenter -t "${world[holder]}" -m -p -- "$@"; }
in_client() { in_holder ip netns exec "${world[client_ns]}" "$@"; }
in_server() { ip netns exec "${world[server_ns]}" "$@"; }
# In the servers' mount namespace as well, where /run/wireguard is theirs.
in_server_mounts() {
  nsenter -t "${world[server_holder]}" -m -- ip netns exec "${world[server_ns]}" "$@"
}
ns_exists() { ip netns list | awk '{ print $1 }' | grep -qxF "$1"; }

# Names are noted only when free: down removes what they name.
check_names() {
  local suffix=${NV_WORLD_SUFFIX:-}
  [[ $suffix =~ ^[A-Za-z0-9_-]{0,8}$ ]] ||
    die "NV_WORLD_SUFFIX may hold up to 8 letters, digits, '-' or '_'"
  if ns_exists "nv-server$suffix" || ns_exists "nv-client$suffix" ||
    ip link show dev "nv-srv$suffix" >/dev/null 2>&1 ||
    ip link show dev "nv-cli$suffix" >/dev/null 2>&1; then
    die "a world named nv-*$suffix is up already; set NV_WORLD_SUFFIX for another one"
  fi
  note server_ns "nv-server$suffix"
  note client_ns "nv-client$suffix"
  note server_veth "nv-srv$suffix"
  note client_veth "nv-cli$suffix"
}

make_network() {
  local s=${world[server_ns]} c=${world[client_ns]}
  local sv=${world[server_veth]} cv=${world[client_veth]}
  ip netns add "$s"
  ip netns add "$c"
  ip link add "$sv" type veth peer name "$cv"
  ip link set "$sv" netns "$s"
  ip link set "$cv" netns "$c"
  ip -n "$s" addr add "$server_ip/24" dev "$sv"
  ip -n "$c" addr add "$client_ip/24" dev "$cv"
  ip -n "$s" link set lo up
  ip -n "$c" link set lo up
  ip -n "$s" link set "$sv" up
  ip -n "$c" link set "$cv" up
  ip -n "$c" route add default via "$server_ip"
  # The client tightens the reverse-path filter of its default-route interface while a tunnel
  # is up and puts the old value back afterwards: 2 makes both changes visible.
  ip netns exec "$c" sysctl -q -w "net.ipv4.conf.$cv.rp_filter=2"
}

# The holder is the first process of the client's mount and PID namespaces. In a PID namespace
# of its own, the client's "pidof openvpn" sees the openvpn processes of this world alone, not
# those of the host or of another world; the holder reaps the daemons that fall to it and, when
# it ends, the kernel ends everything else in there.
readonly reaper='trap "exit 0" TERM; sleep infinity & while :; do wait; done'

# The holder's PID in this PID namespace: a bash whose last argument is this world's marker.
find_holder() {
  local marker=$1 pid last
  for pid in $(pgrep -x bash); do
    # Quiet first: a bash that ends meanwhile takes its /proc entry with it.
    last=$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/cmdline" | tail -n 1) || continue
    if [[ $last == "$marker" ]]; then
      echo "$pid"
      return
    fi
  done
  return 1
}

start_holder() {
  local marker="nv-world-holder:$state" pid tries=100
  note holder_marker "$marker"
  setsid unshare --mount --propagation private --pid --fork --mount-proc --kill-child \
    bash -c "$reaper" "$marker" </dev/null >/dev/null 2>&1 &
  until pid=$(find_holder "$marker"); do
    ((tries-- > 0)) || die "the namespace holder did not start"
    sleep 0.02
  done
  record_pid holder "$pid" "$(readlink -f "$(command -v bash)")"
  note holder "$pid"
}

# The servers' mount namespace, which only holds their /run/wireguard: wireguard-go keeps its
# control socket there, and the client's "wg show" and teardown must not find it (nor may the
# host's). A bare sleep holds it, so that nothing is left behind when it is stopped.
start_server_holder() {
  local sleep_binary
  sleep_binary=$(readlink -f "$(command -v sleep)")
  setsid unshare --mount --propagation private "$sleep_binary" infinity </dev/null >/dev/null 2>&1 &
  record_pid server_holder "$!" "$sleep_binary"
  note server_holder "$!"
  local tries=100
  # unshare has switched namespaces once it has become sleep.
  until [[ $(readlink "/proc/${world[server_holder]}/exe" 2>/dev/null) == "$sleep_binary" ]]; do
    ((tries-- > 0)) || die "the servers' namespace holder did not start"
    sleep 0.02
  done
  nsenter -t "${world[server_holder]}" -m -- \
    mount -t tmpfs -o mode=0700 nv-world-server-wireguard /run/wireguard
}

# The client writes fixed names in /tmp (its credential bundle): give it a /tmp of its own. What
# the tests need stays visible at its path: the directory holding STATE_DIR (tests share files
# through it), this project and the sandbox binary, wherever they lie under /tmp (a CI clone may).
# The old /tmp is reached through descriptors opened before the new one covers it.
make_private_tmp() {
  local wanted=("$(dirname "$state")" "$(cd "$here/.." && pwd)")
  [[ -n ${NV_WORLD_SANDBOX:-} ]] && wanted+=("$(dirname "$(realpath "$NV_WORLD_SANDBOX")")")
  local keep=() path kept inside
  for path in "${wanted[@]}"; do
    [[ $path == /tmp ]] && path=$state
    [[ $path == /tmp/* ]] || continue
    inside=0
    for kept in "${wanted[@]}"; do
      [[ $kept != /tmp && $kept != "$path" && $path == "$kept"/* ]] && inside=1
    done
    ((inside)) || keep+=("$path")
  done
  in_holder bash -c 'descriptors=()
    for path; do exec {fd}<"$path" && descriptors+=("$fd"); done
    mount -t tmpfs -o mode=1777 nv-world-tmp /tmp
    i=0
    for path; do
      mkdir -p "$path" &&
        mount --no-canonicalize --rbind "/proc/self/fd/${descriptors[i]}" "$path"
      i=$((i + 1))
    done' _ "${keep[@]}"
}

# Inside the holder only: the host's own directories stay as they are.
make_private_dirs() {
  local mnt=$state/mnt
  make_private_tmp
  mkdir -p "$mnt"
  in_holder mount -t tmpfs -o mode=0700 nv-world "$mnt"
  in_holder mkdir "$mnt/etc-upper" "$mnt/etc-work"
  in_holder mount -t overlay nv-world-etc \
    -o "lowerdir=/etc,upperdir=$mnt/etc-upper,workdir=$mnt/etc-work" /etc
  in_holder mount -t tmpfs -o mode=0755 nv-world-home /home
  in_holder mount -t tmpfs -o mode=0755 nv-world-local /usr/local
  in_holder mkdir -p /etc/wireguard
  in_holder mount -t tmpfs -o mode=0700 nv-world-wireguard /etc/wireguard
  if [[ ! -d /run/wireguard ]]; then
    note created_run_wireguard 1
    mkdir /run/wireguard
  fi
  in_holder mount -t tmpfs -o mode=0700 nv-world-run-wireguard /run/wireguard
}

# The client's /etc/hosts and /etc/resolv.conf, which ip netns exec mounts over the holder's.
write_client_etc() {
  local dir=/etc/netns/${world[client_ns]} name
  {
    printf '127.0.0.1 localhost\n127.0.1.1 %s\n' "$(hostname)"
    while IFS= read -r name; do
      [[ -n $name ]] && printf '%s %s\n' "$server_ip" "$name"
    done <"$state/api/dialup-hosts"
  } >"$state/client-hosts"
  # Nothing answers DNS before a tunnel is up: lookups fail at once instead of timing out.
  printf 'nameserver 127.0.0.1\n' >"$state/client-resolv.conf"
  in_holder mkdir -p "$dir"
  in_holder cp "$state/client-hosts" "$dir/hosts"
  in_holder cp "$state/client-resolv.conf" "$dir/resolv.conf"
}

# --- servers -----------------------------------------------------------------------------------

sandbox_binary() {
  local candidate
  for candidate in "${NV_WORLD_SANDBOX:-}" "$here/../build/dev/sandbox/norvane-sandbox" \
    "$here/../build/sandbox/norvane-sandbox"; do
    [[ -n $candidate && -x $candidate ]] && { readlink -f "$candidate"; return; }
  done
  die "norvane-sandbox not found: build it or set NV_WORLD_SANDBOX"
}

# Starts a server in the server namespaces, in its own session so that it outlives this script
# and a terminal's signals; setsid, nsenter (without a PID namespace) and ip netns exec all exec,
# so $! is the server itself.
spawn_server() {
  local role=$1 log=$2 executable=$3
  shift 3
  setsid nsenter -t "${world[server_holder]}" -m -- ip netns exec "${world[server_ns]}" \
    "$executable" "$@" </dev/null >"$log" 2>&1 &
  record_pid "$role" "$!" "$executable"
  note "${role}_pid" "$!"
}

start_sandbox() {
  local binary
  binary=$(sandbox_binary)
  spawn_server sandbox "$state/sandbox.log" "$binary" --state-dir "$state/api" \
    --listen "$server_ip:${world[api_port]}" --san "$server_ip" \
    --dialup-domain "${world[domain]}" --key-service "$server_ip:$key_port" \
    --key-service-dir "$state/keyservice" --wg-interface "$wg_interface" "$@"
}

# The WireGuard server: wireguard-go (the kernel has no WireGuard here) under another name, so
# that the client's "pidof wireguard-go" never lists it, with a key pair made for this world.
start_wireguard() {
  local dir=$state/wireguard
  mkdir -p "$dir"
  chmod 0700 "$dir"
  cp "$(command -v wireguard-go)" "$dir/nvsrv-wireguard-go"
  (umask 077 && wg genkey >"$dir/server.key")
  wg pubkey <"$dir/server.key" >"$dir/server.pub"
  spawn_server wireguard "$state/wireguard.log" "$dir/nvsrv-wireguard-go" -f "$wg_interface"
  wait_until "wireguard-go" "${world[wireguard_pid]}" "$state/wireguard.log" \
    in_server_mounts test -S "/run/wireguard/$wg_interface.sock"
  in_server_mounts wg set "$wg_interface" listen-port "$wg_port" private-key "$dir/server.key"
  ip -n "${world[server_ns]}" addr add "$wg_address" dev "$wg_interface"
  ip -n "${world[server_ns]}" link set "$wg_interface" up
}

# The key service's CA, where the client pins it.
install_pinned_ca() {
  in_holder install -D -m 0644 "$state/keyservice/ca.crt" "$pinned_ca"
}

# One OpenVPN server's configuration; its clients' user names and passwords must be the token
# and secret of a device the sandbox registered.
write_openvpn_config() {
  local proto=$1 port=$2 subnet=$3 dir=$state/openvpn
  local tunnel_dns=${subnet%.0}.1
  cat >"$dir/$proto.conf" <<EOF
dev tun-$proto
dev-type tun
topology subnet
proto $([[ $proto == udp ]] && echo udp || echo tcp-server)
local $server_ip
port $port
server $subnet 255.255.255.0
ca $state/api/ca.crt
cert $state/api/openvpn-server.crt
key $state/api/openvpn-server.key
dh none
auth SHA256
keepalive 10 60
duplicate-cn
script-security 2
tmp-dir $dir/tmp
auth-user-pass-verify "$dir/verify-device $state/api/device-credentials" via-file
push "dhcp-option DNS $tunnel_dns"
push "redirect-gateway def1"
verb 3
EOF
}

start_openvpn() {
  local dir=$state/openvpn
  mkdir -p "$dir/tmp"
  chmod 0700 "$dir" "$dir/tmp"
  # A copy, not a link: "pidof openvpn" in the client must neither see nor kill these servers.
  cp /usr/sbin/openvpn "$dir/nvsrv-openvpn"
  install -m 0755 "$here/openvpn-verify-device.sh" "$dir/verify-device"
  write_openvpn_config udp "$udp_port" "$udp_subnet"
  write_openvpn_config tcp "$tcp_port" "$tcp_subnet"
  spawn_server openvpn_udp "$state/openvpn-udp.log" "$dir/nvsrv-openvpn" --config "$dir/udp.conf"
  spawn_server openvpn_tcp "$state/openvpn-tcp.log" "$dir/nvsrv-openvpn" --config "$dir/tcp.conf"
}

# --- readiness ---------------------------------------------------------------------------------

# wait_until WHAT PID LOG COMMAND...: polls the command for up to 20 s while the process runs.
wait_until() {
  local what=$1 pid=$2 log=$3 tries=200
  shift 3
  until "$@" >/dev/null 2>&1; do
    if ! alive "$pid" || ((tries-- == 0)); then
      echo "world.sh: $what did not come up; the end of $log:" >&2
      tail -n 15 "$log" >&2 || true
      return 1
    fi
    sleep 0.1
  done
}

api_answers() {
  local status
  status=$(in_client curl -sS -o /dev/null -w '%{http_code}' --max-time 2 \
    --cacert "$state/api/ca.crt" "https://$server_ip:${world[api_port]}/__sandbox/requests")
  [[ $status == 200 ]]
}

listening() {
  local kind=$1 port=$2
  [[ -n $(in_server ss -H -l "$kind" -n "sport = :$port") ]]
}

openvpn_ready() {
  local log=$1 kind=$2 port=$3
  grep -q 'Initialization Sequence Completed' "$log" && listening "$kind" "$port"
}

# The sandbox writes the list of host names last of its files, after the OpenVPN servers'
# certificate.
wait_for_sandbox_files() {
  wait_until "the sandbox" "${world[sandbox_pid]}" "$state/sandbox.log" \
    test -s "$state/api/dialup-hosts"
}

wait_for_servers() {
  wait_until "the sandbox API" "${world[sandbox_pid]}" "$state/sandbox.log" api_answers
  wait_until "the key service" "${world[sandbox_pid]}" "$state/sandbox.log" \
    listening -t "$key_port"
  wait_until "the UDP OpenVPN server" "${world[openvpn_udp_pid]}" "$state/openvpn-udp.log" \
    openvpn_ready "$state/openvpn-udp.log" -u "$udp_port"
  wait_until "the TCP OpenVPN server" "${world[openvpn_tcp_pid]}" "$state/openvpn-tcp.log" \
    openvpn_ready "$state/openvpn-tcp.log" -t "$tcp_port"
}

write_client_env() {
  printf '%s\n' "NORVANE_API_URL=https://$server_ip:${world[api_port]}/v2" \
    "SSL_CERT_FILE=$state/api/ca.crt" "NORVANE_DIALUP_DOMAIN=${world[domain]}" \
    >"$state/client.env"
}

report() {
  cat <<EOF
Test world up (state $state)
  API:             https://$server_ip:${world[api_port]}/v2   CA: $state/api/ca.crt
  Dial-up domain:  ${world[domain]}   (every server host name is $server_ip in the client)
  OpenVPN servers: udp $server_ip:$udp_port (tunnel ${udp_subnet%.0}.1), tcp $server_ip:$tcp_port (tunnel ${tcp_subnet%.0}.1)
  WireGuard:       $server_ip:$wg_port (tunnel ${wg_address%/*}, key $(cat "$state/wireguard/server.pub"))
  Key service:     https://$server_ip:$key_port/addKey   CA: $state/keyservice/ca.crt (client: $pinned_ca)
  Client:          namespace ${world[client_ns]}, $client_ip on ${world[client_veth]}, default route via $server_ip
                   $0 exec $state -- COMMAND...
                   client settings: $state/client.env
  Stop:            $0 down $state
EOF
}

# --- commands ----------------------------------------------------------------------------------

up() {
  state=$(readlink -m "$state")
  [[ ! -e $state ]] || die "$state already exists (is a world up there? use down first)"
  [[ $state != *[[:space:]]* ]] || die "the state directory must not contain white space"
  command -v openvpn >/dev/null || die "openvpn is not installed"
  local tool
  for tool in ip nsenter unshare setsid curl ss sysctl wg wireguard-go; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
  done
  mkdir -p "$state"
  chmod 0700 "$state"
  # Canonical, so that the recorded programs match /proc/PID/exe at down.
  state=$(cd "$state" && pwd -P)
  trap 'up_failed' EXIT
  trap 'exit 130' INT TERM
  note domain "${NV_WORLD_DOMAIN:-vpn.sandbox.test}"
  note api_port "${NV_WORLD_API_PORT:-8443}"
  [[ -d /run/netns ]] || note created_run_netns 1
  check_names
  make_network
  start_holder
  make_private_dirs
  start_server_holder
  start_wireguard
  start_sandbox "$@"
  wait_for_sandbox_files
  write_client_etc
  install_pinned_ca
  start_openvpn
  wait_for_servers
  write_client_env
  trap - EXIT INT TERM
  report
}

up_failed() {
  local status=$?
  trap - EXIT INT TERM
  echo "world.sh: up failed; taking the world down again" >&2
  down >&2 || true
  exit "$status"
}

down() {
  if ! load_world; then
    [[ -e $state ]] || { echo "world.sh: nothing at $state"; return 0; }
    die "$state holds no world (no world.env); not touching it"
  fi
  local role pid executable ns
  if [[ -f $state/pids ]]; then
    while read -r role pid executable; do
      [[ $role == holder ]] || stop_recorded "$pid" "$executable"
    done <"$state/pids"
  fi
  for ns in "${world[client_ns]:-}" "${world[server_ns]:-}"; do
    if [[ -z $ns ]] || ! ns_exists "$ns"; then continue; fi
    # Whatever still runs inside, such as a client's openvpn, would keep the namespace alive.
    for pid in $(ip netns pids "$ns"); do stop_pid "$pid"; done
    ip netns delete "$ns"
  done
  remove_host_veth
  # The holder goes last: with it go the client's processes and private directories.
  if [[ -n ${world[holder_marker]:-} ]] && pid=$(find_holder "${world[holder_marker]}"); then
    stop_pid "$pid"
  fi
  tidy_run_dirs
  rm -rf "$state"
}

# An up interrupted before both ends of the veth pair moved leaves an end here; an end whose
# peer went with a namespace disappears a moment later, as the kernel frees namespaces lazily.
remove_host_veth() {
  local end tries=50
  for end in "${world[server_veth]:-}" "${world[client_veth]:-}"; do
    [[ -n $end ]] || continue
    ip link delete dev "$end" 2>/dev/null || true
    while ip link show dev "$end" >/dev/null 2>&1 && ((tries-- > 0)); do sleep 0.05; done
  done
}

# Runtime directories that up created on the host go again, unless another world still uses
# them (a directory that is a mount point elsewhere would be pulled out from under it).
tidy_run_dirs() {
  if [[ -n ${world[created_run_wireguard]:-} ]] && ! ip netns list | grep -q '^nv-client'; then
    rmdir /run/wireguard 2>/dev/null || true
  fi
  if [[ -n ${world[created_run_netns]:-} && -z $(ip netns list) ]]; then
    # ip netns made it a mount point; with a namespace in it again, both steps refuse.
    if umount /run/netns 2>/dev/null; then rmdir /run/netns 2>/dev/null || true; fi
  fi
}

run_in_client() {
  load_world || die "no world at $state"
  # Found afresh rather than by the recorded PID, which a stopped world may have freed.
  world[holder]=$(find_holder "${world[holder_marker]:-}") ||
    die "the world at $state is not running"
  local dir=$PWD
  # The holder has its own /home and /usr/local: stay in this directory only if it is there too.
  in_holder test -d "$dir" || dir=/
  exec nsenter -t "${world[holder]}" -m -p --wd="$dir" -- \
    ip netns exec "${world[client_ns]}" "$@"
}

main() {
  (($# >= 2)) || usage
  local command=$1
  state=$2
  shift 2
  ((EUID == 0)) || die "needs root"
  case $command in
    up)
      if (($# > 0)); then
        [[ $1 == -- ]] || usage
        shift
      fi
      up "$@"
      ;;
    down)
      (($# == 0)) || usage
      state=$(readlink -m "$state")
      down
      ;;
    exec)
      if [[ ${1:-} != -- ]] || (($# < 2)); then usage; fi
      shift
      state=$(readlink -m "$state")
      run_in_client "$@"
      ;;
    *) usage ;;
  esac
}

state=
main "$@"
