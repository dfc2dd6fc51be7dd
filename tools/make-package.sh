#!/usr/bin/env bash
# Builds the Debian package build/package/lumta-configurator_VERSION_ARCH.deb from
# the optimised build (the same build/ as ./run). Installs the Debian packages it
# needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh package
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMTA_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
rm -rf build/package
(cd build && cpack -G DEB -B package >/dev/null)
ls build/package/lumta-configurator_*.deb
