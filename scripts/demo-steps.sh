#!/usr/bin/env bash
# The demo's steps, run by demo.sh inside a private mount namespace.
set -euo pipefail
build=$1
norvanevpn=$build/norvanevpn

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

state=$(mktemp -d)
"$build/sandbox/norvane-sandbox" --state-dir "$state" >/dev/null &
sandbox_pid=$!
trap 'kill "$sandbox_pid" 2>/dev/null; wait "$sandbox_pid" 2>/dev/null; rm -rf "$state"' EXIT
for _ in $(seq 100); do [[ -s $state/url ]] && break; sleep 0.1; done
export NORVANE_API_URL=$(<"$state/url") SSL_CERT_FILE=$state/ca.crt

step "The provider sandbox listens at $NORVANE_API_URL"

step "A sandbox user's configuration"
mkdir -p /home/tester/.norvane
printf '[account]\nusername = demo\npassword = demo-password\n' >/home/tester/.norvane/config.ini
chmod 600 /home/tester/.norvane/config.ini
echo "/home/tester/.norvane/config.ini written"

step "norvanevpn --help"
"$norvanevpn" --help

step "norvanevpn --country-code (the countries with traffic servers)"
"$norvanevpn" --country-code

step "norvanevpn --country-code de (the cities of Germany)"
"$norvanevpn" --country-code de

step "norvanevpn --country-code de --city münchen (the servers of one city)"
"$norvanevpn" --country-code de --city münchen
