#!/bin/sh
# Rebuilds src/locales/countries.cpp from the ICU installed here.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build/tools -G Ninja -DNORVANE_BUILD_TESTS=OFF -DNORVANE_BUILD_SANDBOX=OFF >/dev/null
cmake --build build/tools --target generate-countries
build/tools/tools/generate-countries >build/tools/countries.cpp
mv build/tools/countries.cpp src/locales/countries.cpp
