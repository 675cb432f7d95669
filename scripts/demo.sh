#!/usr/bin/env bash
# The suite's main job on a simulated card, on a fresh Debian 12 machine:
# installs the packages, builds the PKCS#11 module, personalises a simulated
# crypto applet card (a container with a key generated on the card and its
# certificate), puts it into an embedded simulated reader and lists the slots
# and the token through the module with pkcs11-dump. No pcscd is needed.
set -euo pipefail

cd "$(dirname "$0")/.."
build=build-demo

scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIDEVOV_BENCHMARKS=OFF > /dev/null
cmake --build "$build" --target vrlCk vrlPersonalise vrlDemoCard

# The simulated readers and their cards live under VIDEVOV_ROOT.
VIDEVOV_ROOT="$(mktemp -d -t videvov-demo.XXXXXX)"
export VIDEVOV_ROOT
trap 'rm -rf "$VIDEVOV_ROOT"' EXIT

mkdir -p "$VIDEVOV_ROOT/cards"
"$build/libs/cci/tools/vrlPersonalise" "$VIDEVOV_ROOT/cards/demo.card"
"$build/p11/demo/vrlDemoCard" "$VIDEVOV_ROOT/cards/demo.card"
pkcs11-dump slotlist "$PWD/$build/p11/ck/libvrlCk.so"
