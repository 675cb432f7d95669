#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need.
# Idempotent: only missing packages are fetched, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev zlib1g-dev nettle-dev openssl ca-certificates
  libpcsclite-dev pcscd vsmartcard-vpcd pcsc-tools libsystemd-dev
  libp11-kit-dev python3-pykcs11 pkcs11-dump softhsm2
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-tools-dev qt6-l10n-tools assistant-qt6 libgl-dev
  clang libclang-rt-14-dev lld desktop-file-utils strace libx11-dev
  xvfb xdotool dbus-daemon at-spi2-core python3-gi gir1.2-atspi-2.0
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
