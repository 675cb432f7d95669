#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. By default
# the build is Debug with AddressSanitizer and UndefinedBehaviorSanitizer,
# compiled by clang, and the same build holds the fuzz targets (scripts/fuzz.sh
# runs them from it when given VIDEVOV_FUZZ_BUILD_DIR). VIDEVOV_BUILD_TYPE (a
# CMake build type) and VIDEVOV_SANITIZE (ON or OFF; OFF builds with the
# system's compiler and without fuzz targets, and compiles the test programs'
# own code without optimisation, which builds quicker while the code under test
# keeps the build type's) choose another, VIDEVOV_BUILD_DIR its folder.
# Arguments go to ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_type=${VIDEVOV_BUILD_TYPE:-Debug}
sanitize=${VIDEVOV_SANITIZE:-ON}
build=${VIDEVOV_BUILD_DIR:-$here/build-ci}

"$here/scripts/install-deps.sh"

# The sanitizers' reports need file and line only, not the debugger's full
# information, which takes a fifth of the compile time.
if [ "$sanitize" = ON ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
    -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
    -DVIDEVOV_SANITIZE=ON -DVIDEVOV_FUZZ=ON >/dev/null
else
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DVIDEVOV_SANITIZE=OFF \
    -DVIDEVOV_PLAIN_TEST_CODE=ON >/dev/null
fi
cmake --build "$build"

# intercept_tls_get_addr=0: see platform/testing/README.md; here it reaches
# the programs the tests start as well.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/scripts/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The tests' folders (each case's VIDEVOV_ROOT, with its registry, card images
# and stores) go to a folder of this run in memory when the machine has one:
# the suite writes and syncs those files thousands of times. Like /tmp, every
# user may create there (some cases run parts as another user).
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  TMPDIR=$(mktemp -d -p /dev/shm videvov-tests-XXXXXX)
  chmod 1777 "$TMPDIR"
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi
# Two cases a core: a case waits for its children, pcscd and timers for a
# good part of its time (the sanitizer pass keeps the cores about three
# quarters busy with one a core, the Release pass half), and the suite is held
# to pass with twice as many busy processes as cores. VIDEVOV_TEST_JOBS sets
# another number.
ctest --test-dir "$build" --output-on-failure -j "${VIDEVOV_TEST_JOBS:-$((2 * $(nproc)))}" "$@"
