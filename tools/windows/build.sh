#!/usr/bin/env bash
# Cross-builds the product for 64-bit Windows against the prefix of tools/windows/deps.sh, in build/win64/build.
#   tools/windows/build.sh PREFIX
set -euo pipefail
cd "$(dirname "$0")/../.."
prefix="${1:?usage: $0 PREFIX (from tools/windows/deps.sh)}"
jobs="${LUMTA_WIN64_JOBS:-2}"
build=build/win64/build

mkdir -p build/win64
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/tools/windows/toolchain-mingw64.cmake" \
  -DLUMTA_WIN64_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMTA_SANITIZE=OFF -DLUMTA_BUILD_TESTS=ON > build/win64/configure.log
# The tests left out of the Windows build, and why.
grep 'not built on Windows' build/win64/configure.log || true
nice cmake --build "$build" -j"$jobs"
