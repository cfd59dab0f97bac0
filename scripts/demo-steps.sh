#!/usr/bin/env bash
# The demo's steps, run by demo.sh: the sandbox world (sandbox/world.sh) with the provider's API
# and OpenVPN servers in a server namespace, and the client in namespaces of its own, so the host
# is left as it was.
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
world=$root/sandbox/world.sh

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

# One fixed place, so that a run that was killed is cleaned up by the next one.
work=/run/norvanevpn-demo
state=$work/world
export NV_WORLD_SANDBOX=$build/sandbox/norvane-sandbox NV_WORLD_SUFFIX=demo
if [[ -d $work ]]; then
  echo "Removing what an interrupted demo left behind"
  "$world" down "$state" >/dev/null 2>&1 || true
  rm -rf "$work"
fi
mkdir -p -m 0700 "$work"
trap '"$world" down "$state" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# client COMMAND...: as root in the client's namespaces, pointed at the sandbox.
client() {
  "$world" exec "$state" -- env $(cat "$state/client.env") SUDO_USER=tester USER=root "$@"
}
norvanevpn() {
  printf '$ sudo norvanevpn %s\n' "$*"
  client "$build/norvanevpn" "$@"
}

step "Start the sandbox world"
"$world" up "$state"
client install -D -m 0755 "$root/scripts/update-systemd-resolved" \
  /usr/local/norvane/update-systemd-resolved
client mkdir -p /usr/local/norvane/openvpn

step "Setup with the sandbox account (NV_USERNAME and NV_PASSWORD skip the prompts)"
client env NV_USERNAME=demo NV_PASSWORD=demo-password "$build/norvanevpn" --setup </dev/null

step "The countries with traffic servers"
norvanevpn --country-code

step "The cities of Germany"
norvanevpn --country-code de

step "The servers of one city"
norvanevpn --country-code de --city münchen

step "An OpenVPN tunnel to a German server"
norvanevpn --country-code de --connect

step "A ping through the tunnel to the server's tunnel address"
client ping -c 3 198.18.10.1

step "Status"
norvanevpn --status

step "Stop"
norvanevpn --stop
norvanevpn --status

step "A WireGuard tunnel to a German server"
norvanevpn --wireguard --country-code de --connect

step "A ping through the WireGuard tunnel"
client ping -c 3 198.18.20.1

step "Status and stop"
norvanevpn --status
norvanevpn --stop
