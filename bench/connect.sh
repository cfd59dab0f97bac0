#!/usr/bin/env bash
# Times `norvanevpn --connect` from the command to "VPN connection established." beside the time
# OpenVPN itself needs to log "Initialization Sequence Completed" against the same server, in the
# sandbox world; and `norvanevpn --wireguard --connect` beside a bare `wg-quick up` of the same
# interface file. Run as root: sudo bench/connect.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-5}
[[ $EUID -eq 0 ]] || { echo "Run as root (sudo $0)." >&2; exit 1; }
scripts/install-deps.sh
build=$root/build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null

world=$root/sandbox/world.sh
work=$(mktemp -d)
state=$work/world
export NV_WORLD_SANDBOX=$build/sandbox/norvane-sandbox NV_WORLD_SUFFIX=b$(($$ % 100000))
trap '"$world" down "$state" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
"$world" up "$state" >/dev/null
client() { "$world" exec "$state" -- env $(cat "$state/client.env") SUDO_USER=tester USER=root "$@"; }
client install -D -m 0755 scripts/update-systemd-resolved /usr/local/norvane/update-systemd-resolved
client bash -c 'mkdir -p /usr/local/norvane/openvpn /home/tester/.norvane/logs /home/tester/.norvane/openvpn &&
  printf "[account]\nusername = demo\npassword = demo-password\n" >/home/tester/.norvane/config.ini'
connect=("$build/norvanevpn" --country-code de --city berlin --server de101 --connect)
client "${connect[@]}" >/dev/null   # registers the device and fetches the certificates once
client "$build/norvanevpn" --stop >/dev/null

seconds() { date +%s.%N; }
total_client=0
total_openvpn=0
for run in $(seq "$runs"); do
  start=$(seconds)
  client "${connect[@]}" | grep -q 'VPN connection established.'
  client_time=$(echo "$(seconds) - $start" | bc -l)
  # OpenVPN alone with the options the client gives it, timed until its own phrase.
  client "$build/norvanevpn" --stop >/dev/null
  client rm -f /tmp/bench-openvpn.log
  start=$(seconds)
  client openvpn --client --dev tun --proto udp --remote de101.vpn.sandbox.test 1194 --nobind \
    --remote-cert-tls server --cd /usr/local/norvane/openvpn --ca ca.crt --cert client.crt \
    --key client.key --auth-user-pass /home/tester/.norvane/openvpn/auth \
    --log /tmp/bench-openvpn.log --daemon --pull-filter ignore route-ipv6 \
    --pull-filter ignore ifconfig-ipv6 >/dev/null
  until client grep -q 'Initialization Sequence Completed' /tmp/bench-openvpn.log 2>/dev/null; do
    sleep 0.01
  done
  openvpn_time=$(echo "$(seconds) - $start" | bc -l)
  client "$build/norvanevpn" --stop >/dev/null
  printf 'run %d: norvanevpn %.2f s, openvpn alone %.2f s\n' "$run" "$client_time" "$openvpn_time"
  total_client=$(echo "$total_client + $client_time" | bc -l)
  total_openvpn=$(echo "$total_openvpn + $openvpn_time" | bc -l)
done
printf 'mean: norvanevpn %.2f s, openvpn alone %.2f s\n' "$(echo "$total_client / $runs" | bc -l)" \
  "$(echo "$total_openvpn / $runs" | bc -l)"

echo "== WireGuard"
wireguard=("$build/norvanevpn" --wireguard --country-code de --city berlin --server de101 --connect)
total_client=0
total_bare=0
for run in $(seq "$runs"); do
  start=$(seconds)
  client "${wireguard[@]}" | grep -q 'VPN connection established.'
  client_time=$(echo "$(seconds) - $start" | bc -l)
  client cp /etc/wireguard/norvane.conf /etc/wireguard/bench.conf
  client "$build/norvanevpn" --stop >/dev/null
  start=$(seconds)
  client wg-quick up bench >/dev/null 2>&1
  bare_time=$(echo "$(seconds) - $start" | bc -l)
  client wg-quick down bench >/dev/null 2>&1
  printf 'run %d: norvanevpn %.2f s, wg-quick up alone %.2f s\n' "$run" "$client_time" "$bare_time"
  total_client=$(echo "$total_client + $client_time" | bc -l)
  total_bare=$(echo "$total_bare + $bare_time" | bc -l)
done
printf 'mean: norvanevpn %.2f s, wg-quick up alone %.2f s\n' "$(echo "$total_client / $runs" | bc -l)" \
  "$(echo "$total_bare / $runs" | bc -l)"
