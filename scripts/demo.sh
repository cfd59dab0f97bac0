#!/usr/bin/env bash
# The main job against the bundled provider sandbox. Installs what is missing, builds, and runs
# every step in private namespaces, so the host is left as it was.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [[ $EUID -ne 0 ]]; then
  echo "Run as root (sudo $0): the demo creates private namespaces." >&2
  exit 1
fi
scripts/install-deps.sh
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)"

exec "$root/scripts/demo-steps.sh" "$root/$build"
