#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing norvanevpn needs.
# Only missing packages are installed, so a prepared machine pays nothing.
set -euo pipefail

build_packages=(
  cmake ninja-build g++ pkg-config
  libcurl4-openssl-dev nlohmann-json3-dev libzip-dev libicu-dev libfmt-dev libssl-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
)
# Programs the client drives and the sandbox and its test world run (see README).
runtime_packages=(
  openssl iproute2 procps util-linux zip unzip curl openvpn iputils-ping sudo
  wireguard-tools wireguard-go nftables
)

missing=()
for package in "${build_packages[@]}" "${runtime_packages[@]}" "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi
if ((EUID != 0)); then
  echo "Missing packages: ${missing[*]}; run as root to install them." >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
