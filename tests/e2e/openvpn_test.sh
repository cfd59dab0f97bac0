#!/usr/bin/env bash
# OpenVPN tunnels end to end: the real binary in the sandbox world's client namespace against the
# world's OpenVPN servers (sandbox/world.sh). Skips (77) when not root or openvpn is missing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1
sandbox=$2

require_root_with openvpn sudo ping

start_world "$sandbox"

norvanevpn() { in_client "$binary" "$@"; }
rp_filter() { in_client cat "/proc/sys/net/ipv4/conf/$veth/rp_filter"; }

setup_client
[[ $setup_output == *"Creating a new device ..."*"Install completed ..." ]] ||
  fail "setup: $setup_output"

connect_and_check() {  # connect_and_check PROTOCOL SERVER_TUNNEL_ADDRESS [OPTIONS...]
  local name=$1 server=$2
  shift 2
  [[ $(rp_filter) == 2 ]] || fail "$name: rp_filter before connect is $(rp_filter)"
  local out
  out=$(norvanevpn --country-code de "$@" --connect)
  [[ $out == *$'Prepare OpenVPN connection ...\nSelect server ... '* ]] || fail "$name: $out"
  [[ $out == *$'\nConnecting ... \n'* ]] || fail "$name: no Connecting line: $out"
  [[ $out == *$'VPN connection established.' ]] || fail "$name: not established: $out"
  [[ $(rp_filter) == 1 ]] || fail "$name: rp_filter while up is $(rp_filter)"
  in_client ping -c 1 -W 3 "$server" >/dev/null || fail "$name: no ping through the tunnel"
  [[ $(norvanevpn --status) == "VPN connection found." ]] || fail "$name: status while up"
  out=$(norvanevpn --stop)
  [[ $out == *"All OpenVPN processes are terminated!"* ]] || fail "$name: stop: $out"
  [[ $(rp_filter) == 2 ]] || fail "$name: rp_filter after stop is $(rp_filter)"
  [[ $(in_client sysctl -n net.ipv6.conf.all.disable_ipv6) == 0 ]] || fail "$name: IPv6 still off"
  [[ $(norvanevpn --status) == "No VPN connections found." ]] || fail "$name: status after stop"
  echo "ok   $name tunnel"
}

connect_and_check udp 198.18.10.1
connect_and_check tcp 198.18.11.1 --connection tcp
# Secrets and the logs a root process trusts: nothing for group or others.
private() { [[ $(in_client stat -c %a "$1") =~ ^[67]00$ ]]; }
private /home/tester/.norvane/openvpn/auth || fail "auth file mode"
for log in $(in_client find /home/tester/.norvane/logs -name 'log-*.log'); do
  private "$log" || fail "log file mode of $log"
done

# A device the server refuses: the stored secret no longer matches the auth file.
in_client bash -c 'printf "%s\nwrong-secret" "$(head -n 1 /home/tester/.norvane/openvpn/auth)" \
  >/home/tester/.norvane/openvpn/auth'
out=$(norvanevpn --country-code de --connect)
[[ $out == *$'Authentication failed for OpenVPN. Verify username and password in configuration file!\nAn error occured! The VPN connection failed!\nOpenVPN command: sudo openvpn '* ]] ||
  fail "AUTH_FAILED lines: $out"
[[ $out == *"See the OpenVPN log for details: /home/tester/.norvane/logs/log-"* ]] || fail "log line"
norvanevpn --stop >/dev/null
echo "ok   refused device"

# No openvpn program on the search path.
status=0
out=$(in_client env PATH=/usr/bin:/bin "$binary" --country-code de --connect) || status=$?
[[ $status == 1 && $out == *'Please install "OpenVPN" first!' ]] || fail "missing openvpn: $status $out"
in_client rm -f "/home/tester/.norvane/rp_filter.norvane"
echo "ok   missing openvpn"

# A configuration download answered with an HTML page goes through the failure path.
fail_next '{"path":"/v2/my/servers/1101/configs","kind":"html"}'
status=0
out=$(norvanevpn --country-code de --city berlin --server de101 --connect 2>"$work/err") || status=$?
[[ $status == 0 && $out == *$'Connecting ... \nConnection failed: '* ]] || fail "html: $status $out"
grep -q 'connect failed with' "$work/err" || fail "no diagnostic report: $(cat "$work/err")"
[[ $(rp_filter) == 2 ]] || fail "rp_filter not restored after a failed connect"
in_client test ! -e /home/tester/.norvane/rp_filter.norvane || fail "save file left"
echo "ok   failure path"
echo "openvpn_test passed"
