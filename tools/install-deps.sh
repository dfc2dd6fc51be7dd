#!/usr/bin/env bash
# Installs the Debian packages that a purpose needs, only when some are missing.
#   tools/install-deps.sh run    building and running the configurator and the simulated display
#   tools/install-deps.sh test   building and running the test suite and the benchmarks
#   tools/install-deps.sh fuzz   building and running the fuzz targets with libFuzzer
#   tools/install-deps.sh screenshot   tools/screenshot.sh: the configurator under a virtual X server
#   tools/install-deps.sh package      tools/make-package.sh: the Debian package
#   tools/install-deps.sh fresh-root   tools/fresh-root-check.sh: a new Debian root to try these lists in
# A list names everything its commands use, even what another list or a dependency already brings:
# tools/fresh-root-check.sh tries each alone on a new Debian root.
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config
  qtbase5-dev libqt5serialport5-dev
  # the production statistics' plots: the headers and the library the program runs with
  libqt5charts5-dev libqt5charts5
  libmodbus-dev libzip-dev libboost-dev libboost-stacktrace-dev
  fonts-liberation2 qttranslations5-l10n
  # Qt's SQL drivers are plug-ins loaded at run time (no link dependency brings them): the production store's
  # SQLite file, and a PostgreSQL server when the setup names one
  libqt5sql5-sqlite libqt5sql5-psql
)
test_packages=(
  "${run_packages[@]}"
  python3 python3-openpyxl python3-pymodbus mbpoll
  libreoffice-calc-nogui
  # pymodbus's serial client imports serial_asyncio (only recommended by Debian's package)
  python3-serial-asyncio
  # the benchmark's start-up under a virtual X server
  xvfb
  # a throw-away PostgreSQL server for the production store's tests
  postgresql
  # test_package builds the Debian package: CPack sorts its files with file(1)
  file
)
screenshot_packages=(
  "${run_packages[@]}"
  xvfb xauth xdotool imagemagick
)
# CPack's Debian generator sorts the installed files with file(1) before dpkg-shlibdeps (dpkg-dev) reads them.
package_packages=(
  "${run_packages[@]}"
  file dpkg-dev
)
fresh_root_packages=(debootstrap debian-archive-keyring git)
fuzz_packages=(
  "${run_packages[@]}"
  clang libclang-rt-14-dev
)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  fuzz) wanted=("${fuzz_packages[@]}") ;;
  screenshot) wanted=("${screenshot_packages[@]}") ;;
  package) wanted=("${package_packages[@]}") ;;
  fresh-root) wanted=("${fresh_root_packages[@]}") ;;
  *) echo "usage: $0 run|test|fuzz|screenshot|package|fresh-root" >&2; exit 2 ;;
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
