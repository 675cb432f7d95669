#!/usr/bin/env bash
# The suite's main job on a simulated card, on a fresh Debian 12 machine:
# installs the packages, builds the PKCS#11 module and the demo's card, puts
# the card into an embedded simulated reader and lists the slots and the
# token through the module with pkcs11-dump. No pcscd is needed.
set -euo pipefail

cd "$(dirname "$0")/.."
build=build-demo

scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVIDEVOV_BENCHMARKS=OFF > /dev/null
cmake --build "$build" --target vrlCk vrlDemoCard

# The simulated readers and their cards live under VIDEVOV_ROOT.
VIDEVOV_ROOT="$(mktemp -d -t videvov-demo.XXXXXX)"
export VIDEVOV_ROOT
trap 'rm -rf "$VIDEVOV_ROOT"' EXIT

"$build/p11/demo/vrlDemoCard"
pkcs11-dump slotlist "$PWD/$build/p11/ck/libvrlCk.so"
