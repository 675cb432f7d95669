#!/usr/bin/env bash
# The suite's main job on a simulated card, on a fresh Debian 12 machine:
# installs the packages, builds the PKCS#11 module, personalises a simulated
# crypto applet card (a container with a key generated on the card and its
# certificate), puts it into an embedded simulated reader and prints what the
# module reports of the slot and the token (through PyKCS11). No pcscd is needed.
set -euo pipefail

cd "$(dirname "$0")/.."
build=build-demo

scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD"

# The build's output, warnings included, goes to its log; a failure shows its errors.
mkdir -p "$build"
log=$build/build.log
echo "Building the PKCS#11 module and the demo tools (log: $log) ..."
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIDEVOV_BENCHMARKS=OFF &&
       cmake --build "$build" --target vrlCk vrlPersonalise vrlDemoCard; } >"$log" 2>&1; then
  grep -E 'error|FAILED' "$log" >&2 || tail -n 40 "$log" >&2
  echo "The build failed; the whole output is in $log." >&2
  exit 1
fi

# The simulated readers and their cards live under VIDEVOV_ROOT.
VIDEVOV_ROOT="$(mktemp -d -t videvov-demo.XXXXXX)"
export VIDEVOV_ROOT
trap 'rm -rf "$VIDEVOV_ROOT"' EXIT

mkdir -p "$VIDEVOV_ROOT/cards"
"$build/sim/cardsim/tools/vrlPersonalise" "$VIDEVOV_ROOT/cards/demo.card"
"$build/p11/demo/vrlDemoCard" "$VIDEVOV_ROOT/cards/demo.card"
/usr/bin/python3 scripts/token-summary.py "$PWD/$build/p11/ck/libvrlCk.so"
