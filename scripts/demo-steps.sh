#!/usr/bin/env bash
# The demo's steps, run by demo.sh inside a private mount namespace.
set -euo pipefail
build=$1
norvanevpn=$build/norvanevpn

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

step "A sandbox user's configuration"
mkdir -p /home/tester/.norvane
printf '[account]\nusername = demo\npassword = demo-password\n' >/home/tester/.norvane/config.ini
chmod 600 /home/tester/.norvane/config.ini
echo "/home/tester/.norvane/config.ini written"

step "norvanevpn --help"
"$norvanevpn" --help
