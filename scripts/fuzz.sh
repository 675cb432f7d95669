#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang and runs each for a while.
#
#   scripts/fuzz.sh [seconds [target...]]
#
# seconds: the time of each target (default 10). Targets are named without
# the fuzz_ prefix (default: all); as many run at once as the machine has
# cores (VIDEVOV_FUZZ_JOBS). Each run starts from the seed corpus, which
# fuzz_seeds writes afresh, and from what earlier runs kept in
# build-fuzz/fuzz/corpus/<target>; a crash, leak, timeout or out-of-memory
# leaves its input in build-fuzz/fuzz/artifacts and fails the script.
# VIDEVOV_FUZZ_BUILD_TYPE is the CMake build type (default RelWithDebInfo;
# CI's smoke run takes Debug, which builds faster and runs slower), and
# VIDEVOV_FUZZ_BUILD_DIR the build's folder (CI's is the test build of
# scripts/test.sh, which holds the fuzz targets already).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VIDEVOV_FUZZ_BUILD_DIR:-$here/build-fuzz}
build_type=${VIDEVOV_FUZZ_BUILD_TYPE:-RelWithDebInfo}
jobs=${VIDEVOV_FUZZ_JOBS:-$(nproc)}
seconds=${1:-10}
shift || true

"$here/scripts/install-deps.sh"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
  -DVIDEVOV_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzzers

work=$build/fuzz
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export VIDEVOV_ROOT=$root
export VIDEVOV_RESOURCES=$here/res/vrlIRes.txt
rm -rf "$work/seeds"
"$work/fuzz_seeds" "$here" "$work/seeds"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$work"/fuzz_*; do
    name=${program##*/fuzz_}
    [ "$name" = seeds ] || targets+=("$name")
  done
fi

# One target's run in a root of its own; its log, and a line in .status.
run() {
  local name=$1 log=$work/logs/$1.log own
  own=$(mktemp -d -p "$root")
  if VIDEVOV_ROOT=$own "$work/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" "$work/corpus/$name" "$work/seeds/$name" \
       >"$log" 2>&1; then
    echo "fuzz_$name: $(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs" >"$log.status"
  else
    {
      echo "fuzz_$name: FAILED (log $log)"
      grep -m1 -A12 -E '^==[0-9]+==ERROR|runtime error|deadly signal|Test unit written' "$log" || tail -20 "$log"
    } >"$log.status"
  fi
}

mkdir -p "$work/artifacts" "$work/logs"
for name in "${targets[@]}"; do
  mkdir -p "$work/corpus/$name" "$work/seeds/$name"
  rm -f "$work/logs/$name.log.status"
  while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run "$name" &
done
wait

failed=()
for name in "${targets[@]}"; do
  cat "$work/logs/$name.log.status"
  grep -q ': FAILED' "$work/logs/$name.log.status" && failed+=("$name")
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
