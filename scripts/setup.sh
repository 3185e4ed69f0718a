#!/usr/bin/env bash
# Installs what Mervane needs on a fresh Debian 12 machine (run as root), then
# configures and builds into build/ (or the folder given as $1, with any further
# CMake arguments after it).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config
  libtiff-dev libjpeg-dev zlib1g-dev libfreetype-dev libfontconfig-dev fonts-liberation2
  qt6-base-dev libsane-dev libsane1
  libgtest-dev libgmock-dev libbenchmark-dev
  libtiff-tools libjpeg-turbo-progs imagemagick qpdf poppler-utils
  sane-utils ghostscript mupdf-tools img2pdf python3 python3-pikepdf python3-pil python3-pypdf python3-pypdf2 openssl libxml2-dev
  clang libclang-rt-14-dev xvfb xauth
  locales
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${1:-build}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j"$(nproc)"
