#!/usr/bin/env bash
# Times `norvanevpn --country-code de` against the sandbox (cached token) beside the same two
# HTTPS requests made by two curl processes, and listings whose filter reply holds 100,000 and
# 200,000 server rows beside `jq length` on the same reply. Run as root: sudo bench/listing.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ $EUID -ne 0 ]]; then
  echo "Run as root (sudo $0): the benchmark uses a private mount namespace." >&2
  exit 1
fi
scripts/install-deps.sh hyperfine jq time bc
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null
exec tests/support/run_private.sh "$root/bench/listing-steps.sh" "$root/$build"
