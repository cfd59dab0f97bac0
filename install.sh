#!/usr/bin/env bash
# Builds norvanevpn and installs it on this machine (Debian 12, as root):
#
#   sudo ./install.sh
#
# The deployment settings are taken from the environment when set, for example
#   sudo NORVANE_API_URL=https://api.example/v2 NORVANE_DIALUP_DOMAIN=example.net ./install.sh
# (also NORVANE_APP_KEY, and NORVANE_WIREGUARD_CA: the path of the WireGuard key services' CA).
# BUILD_DIR chooses the build directory (default: build/release).
set -euo pipefail
cd "$(dirname "$0")"

if ((EUID != 0)); then
  echo "Run the installer as root: sudo $0" >&2
  exit 1
fi

./scripts/install-deps.sh

build=${BUILD_DIR:-build/release}
settings=()
for name in NORVANE_API_URL NORVANE_DIALUP_DOMAIN NORVANE_APP_KEY NORVANE_WIREGUARD_CA; do
  if [[ -n ${!name:-} ]]; then
    settings+=("-D$name=${!name}")
  fi
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNORVANE_BUILD_TESTS=OFF -DNORVANE_BUILD_SANDBOX=OFF "${settings[@]}"
cmake --build "$build"
cmake --install "$build" --prefix /usr

echo
echo "Installed:"
sed 's/^/  /' "$build/install_manifest.txt"
echo
echo "Next step: sudo norvanevpn --setup"
