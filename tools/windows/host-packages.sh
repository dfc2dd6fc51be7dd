#!/usr/bin/env bash
# Installs what the Windows build needs on a Debian 12 host (only what is missing) and makes Debian's source
# packages reachable (deb-src for the same archive the machine already uses), so the Windows libraries are built
# from the very sources Debian ships.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3 dpkg-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  autoconf automake libtool
  # SQLite's single-file source is made by a Tcl script, OpenSSL's configuration by a Perl one
  tcl perl
  # taken into the prefix as they are (deps.sh asks dpkg for their versions): zlib for MinGW, Boost's headers,
  # Qt's Russian translation, compiled (the same file on Windows)
  libz-mingw-w64-dev libboost1.74-dev qttranslations5-l10n
  wine wine64 fonts-wine nsis zip unzip
  # the checks: a virtual X server, screenshots, the simulated display (built natively, from the whole project's
  # configuration)
  xvfb xauth x11-utils xdotool imagemagick
  qtbase5-dev libqt5serialport5-dev libqt5charts5-dev libmodbus-dev libzip-dev libboost-dev libboost-stacktrace-dev
  fonts-liberation2
  # the encrypted connection to a PostgreSQL server: a throw-away server, its test certificates
  postgresql openssl
)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

# deb-src beside every deb entry of Debian's own archive (deb822 and one-line formats).
need_update=0
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    grep -q 'debian' "$file" || continue
    "${sudo_cmd[@]}" sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$file"
  done
  if [ -f /etc/apt/sources.list ]; then
    "${sudo_cmd[@]}" sed -i -E '/debian/ s/^deb (.*)$/deb \1\ndeb-src \1/' /etc/apt/sources.list
  fi
  need_update=1
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get update
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
