#!/usr/bin/env bash
# Installs the Debian packages that a purpose needs, only when some are missing.
#   tools/install-deps.sh run    building and running the configurator and the simulated display
#   tools/install-deps.sh test   building and running the test suite and the benchmarks
#   tools/install-deps.sh fuzz   building and running the fuzz targets with libFuzzer
#   tools/install-deps.sh screenshot   tools/screenshot.sh: the configurator under a virtual X server
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev libqt5serialport5-dev
  # the production statistics' plots: the headers and the library the program runs with
  libqt5charts5-dev libqt5charts5
  libmodbus-dev libzip-dev libboost-dev libboost-stacktrace-dev
  fonts-liberation2 qttranslations5-l10n
)
test_packages=(
  "${run_packages[@]}"
  python3 python3-openpyxl python3-pymodbus mbpoll
  libreoffice-calc-nogui
  # pymodbus's serial client imports serial_asyncio (only recommended by Debian's package)
  python3-serial-asyncio
  # the benchmark's start-up under a virtual X server
  xvfb
  # the production store's two back-ends, and a throw-away PostgreSQL server for its tests
  libqt5sql5-sqlite libqt5sql5-psql postgresql
)
screenshot_packages=(
  "${run_packages[@]}"
  xvfb xauth xdotool imagemagick
)
fuzz_packages=(
  "${run_packages[@]}"
  clang libclang-rt-14-dev
)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  fuzz) wanted=("${fuzz_packages[@]}") ;;
  screenshot) wanted=("${screenshot_packages[@]}") ;;
  *) echo "usage: $0 run|test|fuzz|screenshot" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
