#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only when
# one of them is missing, so a warm machine never touches apt.
set -euo pipefail

PACKAGES=(
  cmake
  ninja-build
  g++
  ccache
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  liblzma-dev
  lzma-alone
  libboost-dev
  libgsf-1-dev
  libpugixml-dev
  zlib1g-dev
  python3-olefile
  pkg-config
  libssl-dev
  qtbase5-dev
  libqt5sql5-sqlite
  libsqlite3-dev
  libqwt-qt5-dev
  qttools5-dev
  libminizip-dev
  libdeflate-dev
  zip
  unzip
  libreoffice-calc-nogui
  libreoffice-dev
  sqlite3
  tzdata
  clang-14
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
