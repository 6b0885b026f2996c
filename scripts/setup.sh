#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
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

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The signing needs osslsigncode 2.9 or later: with Debian 12's own 2.5 a token key fails at
# OpenSSL's PKCS#11 engine and the extracted signature does not read. Its backports have 2.9; they
# are added for that package alone (apt installs a backport only when asked for it by name).
osslsigncode_version="$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null || true)"
if ! dpkg --compare-versions "$osslsigncode_version" ge 2.9; then
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  if [ -z "$codename" ]; then
    echo "setup: osslsigncode $osslsigncode_version is older than 2.9, and this system names no release" >&2
    exit 1
  fi
  backports=/etc/apt/sources.list.d/$codename-backports.sources
  if [ ! -f "$backports" ]; then
    printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: $codename-backports" \
      "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $SUDO tee "$backports" >/dev/null
  fi
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends -t "$codename-backports" osslsigncode
fi
echo "setup: all dependencies present"
