#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libeasyloggingpp-dev
  libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine wine64
  srecord
  libbenchmark-dev
  clang libclang-rt-14-dev
  python3 unzip
  osslsigncode openssl
  libengine-pkcs11-openssl softhsm2 libsofthsm2
  e2fsprogs
  clang-format
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
echo "setup: all dependencies present"
