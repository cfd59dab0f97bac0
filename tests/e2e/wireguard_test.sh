#!/usr/bin/env bash
# WireGuard tunnels end to end: the real binary in the sandbox world's client namespace against
# the world's WireGuard server and key service (sandbox/world.sh). Skips (77) when not root or a
# tool is missing.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
binary=$1
sandbox=$2

require_root_with wg wg-quick wireguard-go nft openvpn ping

start_world "$sandbox"

norvanevpn() { in_client "$binary" "$@"; }
key_requests() { control GET requests | grep -o '"/addKey[^"]*"' | wc -l; }
connect() { norvanevpn --wireguard --country-code de --connect; }

setup_client
resolv_before=$(in_client cat /etc/resolv.conf)

out=$(connect)
[[ $out == $'Prepare Wireguard connection ...\nSelect server ... '*$'\nConnecting ... \n'*'VPN connection established.' ]] ||
  fail "connect lines: $out"
in_client ping -c 1 -W 3 198.18.20.1 >/dev/null || fail "no ping through the tunnel"
[[ $(in_client wg show norvane latest-handshakes | awk '{ print $2 }') != 0 ]] || fail "no handshake"
[[ $(in_client cat /etc/resolv.conf) == "nameserver 198.18.20.1" ]] || fail "resolv.conf while up"
[[ $(in_client cat "/proc/sys/net/ipv4/conf/$veth/rp_filter") == 1 ]] || fail "rp_filter while up"
[[ $(in_client stat -c %a /etc/wireguard/norvane.conf) == 600 ]] || fail "interface file mode"
[[ $(norvanevpn --status) == "Wireguard connection found." ]] || fail "status while up"
out=$(norvanevpn --stop)
[[ $out == *"All Wireguard interfaces are terminated!"* ]] || fail "stop: $out"
[[ $(in_client cat /etc/resolv.conf) == "$resolv_before" ]] || fail "resolv.conf not restored"
[[ $(in_client cat "/proc/sys/net/ipv4/conf/$veth/rp_filter") == 2 ]] || fail "rp_filter after stop"
[[ $(norvanevpn --status) == "No VPN connections found." ]] || fail "status after stop"
echo "ok   tunnel"

# An answer that would smuggle a hook line: refused, and no interface file from this run.
in_client rm -f /etc/wireguard/norvane.conf
control POST fail '{"path":"/addKey","status":200,"body":{"status":"OK","peer_ip":"198.18.20.9/32","server_key":"x","server_port":51820,"dns_servers":"198.18.20.1","note":"PostUp"},"times":1}' >/dev/null
status=0
out=$(connect) || status=$?
[[ $status == 0 && $out == *"WIREGUARD error: invalid response!" ]] || fail "invalid answer: $out"
in_client test ! -e /etc/wireguard/norvane.conf || fail "interface file written from an invalid answer"
norvanevpn --stop >/dev/null
echo "ok   invalid answer"

# A certificate that names the host but comes from another CA is refused...
control POST keyservice '{"certificate":"other-ca"}' >/dev/null
out=$(connect 2>/dev/null)
[[ $out == *"Connection failed: "* ]] || fail "other CA accepted: $out"
[[ $(in_client cat "/proc/sys/net/ipv4/conf/$veth/rp_filter") == 2 ]] || fail "filter not restored"
# ...one from the pinned CA that names another host is accepted.
control POST keyservice '{"certificate":"other-host"}' >/dev/null
out=$(connect)
[[ $out == *"VPN connection established." ]] || fail "pinned CA for another host: $out"
norvanevpn --stop >/dev/null
control POST keyservice '{"certificate":"pinned"}' >/dev/null
echo "ok   pinned CA"

# Device credentials with a refused entry: no key request at all.
control DELETE requests >/dev/null
in_client sed -i 's/^token = /token = x-/' /home/tester/.norvane/config.ini
out=$(connect)
[[ $out == *"WIREGUARD error: the device credentials in config.ini are unusable"* ]] ||
  fail "refused credentials: $out"
[[ $(key_requests) == 0 ]] || fail "a key request was sent with refused credentials"
echo "ok   refused credentials"
echo "wireguard_test passed"
