#!/usr/bin/env bash
# Builds the card-event tests with clang's ThreadSanitizer and runs them.
#
#   scripts/tsan.sh [test-target...]
#
# Default targets: iop_monitor_tests and console_mainwin_tests. The build
# lives in build-tsan (VIDEVOV_TSAN_BUILD_DIR). Debian's Qt is not built with
# TSan: ignore_noninstrumented_modules keeps the allocations and copies made
# inside Qt's own thread pools out of the reports, while every access made by
# our code is still checked; scripts/tsan.supp holds the hand-offs made
# through Qt that TSan cannot see. Any report fails the script.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${VIDEVOV_TSAN_BUILD_DIR:-$here/build-tsan}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(iop_monitor_tests console_mainwin_tests)

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DVIDEVOV_TSAN=ON >/dev/null
ninja -C "$build" -j"${VIDEVOV_TSAN_JOBS:-2}" "${targets[@]}"

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 ignore_noninstrumented_modules=1 exitcode=66 suppressions=$here/scripts/tsan.supp"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$runtime
export VIDEVOV_RESOURCES=$here/res/vrlIRes.txt
status=0
for target in "${targets[@]}"; do
  program=$(find "$build" -type f -name "$target" -perm -u+x | head -n1)
  [ -n "$program" ] || { echo "tsan: $target not built" >&2; exit 1; }
  echo "== $target"
  (cd "$(dirname "$program")" && "$program") || status=1
done
exit $status
