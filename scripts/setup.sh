#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build and test, then builds
# it. Usage: scripts/setup.sh [BUILD_DIR [extra cmake arguments...]]
set -euo pipefail
cd "$(dirname "$0")/.."

# The build and the unit tests; then the archivers and checkers of the sample
# setup (examples/sample/kav.cfg), which the demo and the end-to-end tests run:
# unzip and arj; lhasa (lha) for LZH; nomarch for ARC and PAK; unar (unar,
# lsar) for ZOO and RAR, the self-tests of LZH, ZOO, 7Z, RAR, TGZ and TXZ and
# the unpack guard's listing; libarchive-tools (bsdtar) for 7Z; xz-utils for
# TXZ (GNU tar unpacks TGZ and TXZ); clamav (clamscan); giflib-tools
# (gifbuild). zip, arc and 7zip (7zz) make test archives; man-db shows the
# installed manual pages (the install test formats them).
# clang and its fuzzer runtime build the fuzz harnesses (scripts/fuzz.sh).
# dpkg-dev (dpkg-shlibdeps), file, fakeroot and lintian build and check the
# Debian package (cpack -G DEB, the package test).
packages=(cmake g++ make googletest libgtest-dev libbenchmark-dev faketime
          zip unzip arj lhasa nomarch unar arc clamav giflib-tools man-db
          libarchive-tools 7zip xz-utils
          clang libclang-rt-14-dev dpkg-dev file fakeroot lintian)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${1:-build}
shift || true
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# KAV_TARGETS (space-separated) builds only those targets, as the demo does.
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" ${KAV_TARGETS:+--target $KAV_TARGETS}
