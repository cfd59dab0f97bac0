#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS.
#   fuzz/run.sh SECONDS [TARGET...]
# Each target starts from its seeds in fuzz/corpus/<target> and grows a working corpus under
# build/fuzz/corpus; a crashing input is kept in fuzz/crashes/. Exits 1 when any target fails.
set -euo pipefail

if (($# < 1)) || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
all=(cli_fuzz config_fuzz jwt_fuzz openvpn_fuzz wireguard_fuzz zip_fuzz catalogue_fuzz)
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

if ! command -v clang++ >/dev/null || ! compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a' >/dev/null; then
  "$root/scripts/install-deps.sh" clang libclang-rt-14-dev
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVANE_FUZZ=ON -DNORVANE_BUILD_TESTS=OFF \
  -DNORVANE_BUILD_SANDBOX=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -- -j2 >/dev/null

mkdir -p "$root/fuzz/crashes"
failed=0
for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  log=$build/$target.log
  mkdir -p "$corpus"
  status=0
  (cd "$build" && "$build/fuzz/$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$root/fuzz/crashes/$target-" "$corpus" "$root/fuzz/corpus/$target" \
    >"$log" 2>&1) || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [[ -n $runs ]] || runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -1)
  if ((status == 0)); then
    echo "$target: ${runs:-0} executions in ${seconds} s, no crash"
  else
    artifact=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
    echo "$target: CRASH after ${runs:-?} executions (status $status): ${artifact:-see $log}"
    failed=1
  fi
done
exit "$failed"
