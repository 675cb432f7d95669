#!/usr/bin/env bash
# The GUI programs' time to their first window as an installation has them:
# installs a built tree into a temporary prefix, and startup_bench sets it up
# in a root of its own and times it on an X display of its own. As root (the
# setup writes the machine store); pin it to cores with taskset.
#
#   scripts/startup-bench.sh [BUILD_DIR] [ROUNDS]      (default build-opt, 15)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-opt} rounds=${2:-15}
[ "$(id -u)" -eq 0 ] || { echo "startup-bench: the setup writes the machine store; run it as root" >&2; exit 1; }
cmake --build "$build" >/dev/null
tmp=$(mktemp -d "${TMPDIR:-/tmp}/videvov-startup.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/videvov" >"$tmp/install.log" || { cat "$tmp/install.log" >&2; exit 1; }
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/platform/qtapp/bench/startup_bench" "$rounds" --installed "$tmp/videvov"
