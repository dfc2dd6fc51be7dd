#!/usr/bin/env bash
# Builds the Windows (x86_64, MinGW-w64) libraries the product links, from Debian's own source packages, into a
# prefix cached outside the build tree (the serial port list needs no Qt module on Windows: the registry has it):
#   ~/.cache/lumta-win64/prefix-<key>
# The key is made from the source package versions, the cross compiler's and the host tools' versions and this
# script's own text, so a changed recipe or a Debian update builds a new prefix and an unchanged one is reused.
# Prints the prefix's path as its last line. Each library has its own stamp: an interrupted run resumes.
#
#   tools/windows/deps.sh            build what is missing, print the prefix
#   tools/windows/deps.sh --key      print the prefix's path only (nothing built)
#
# LUMTA_WIN64_CACHE moves the cache; LUMTA_WIN64_JOBS sets make's parallelism (default 2).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cache="${LUMTA_WIN64_CACHE:-$HOME/.cache/lumta-win64}"
jobs="${LUMTA_WIN64_JOBS:-2}"
host=x86_64-w64-mingw32

source_packages=(qtbase-opensource-src qtcharts-opensource-src libmodbus libzip sqlite3 openssl postgresql-15)
# Debian source packages and the newest version the archive serves: a security update's sources may be listed before
# the mirror holds them, so a version is taken only once its first file answers (offline: the newest listed).
source_served() {
  local uri
  uri="$(apt-get source --print-uris -q "$1=$2" 2>/dev/null | awk -F"'" '/^'"'"'/ {print $2; exit}')"
  [ -n "$uri" ] && python3 -c 'import sys, urllib.request
urllib.request.urlopen(urllib.request.Request(sys.argv[1], method="HEAD"), timeout=30)' "$uri" 2>/dev/null
}
source_version() {
  local listed candidate
  listed="$(apt-cache showsrc "$1" | awk '/^Version:/ {print $2}' | sort -Vru)"
  for candidate in $listed; do
    if source_served "$1" "$candidate"; then echo "$candidate"; return; fi
  done
  echo "$listed" | head -1
}
host_version() {
  dpkg-query -W -f='${Version}' "$1"
}

declare -A version
recipe=""
for package in "${source_packages[@]}"; do
  version[$package]="$(source_version "$package")"
  [ -n "${version[$package]}" ] || {
    echo "deps.sh: no source package $package: is deb-src enabled (tools/windows/host-packages.sh)?" >&2
    exit 1
  }
  recipe+="$package=${version[$package]}"$'\n'
done
# Packages whose files go into the prefix as they are: zlib for MinGW, Boost's headers (stack traces), Qt's Russian
# translation (compiled .qm files are the same on every platform).
for package in g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libboost1.74-dev qttranslations5-l10n; do
  recipe+="$package=$(host_version "$package")"$'\n'
done
recipe+="$(sha256sum "$0" | cut -d' ' -f1)"
key="$(printf '%s' "$recipe" | sha256sum | cut -c1-16)"
prefix="$cache/prefix-$key"
if [ "${1:-}" = "--key" ]; then
  echo "$prefix"
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  echo "Windows libraries: cached in $prefix" >&2
  echo "$prefix"
  exit 0
fi

work="$cache/work-$key"
mkdir -p "$prefix" "$work"
printf '%s\n' "$recipe" > "$prefix/recipe.txt"
stamp() { touch "$prefix/.done-$1"; }
done_already() { [ -f "$prefix/.done-$1" ]; }
log() { echo "[$(date +%H:%M:%S)] $*" >&2; }

# Unpacks a Debian source package (with Debian's patches applied) into $work and prints its folder.
unpack() {
  local package="$1" dir
  (
    cd "$work"
    if ! ls -d "$package"-*/ >/dev/null 2>&1 && ! ls -d "${2:-$package}"-*/ >/dev/null 2>&1; then
      apt-get source -q "$package=${version[$package]}" >&2
    fi
  )
  dir="$(find -H "$work" -mindepth 1 -maxdepth 1 -type d \( -name "$package-*" -o -name "${2:-$package}-*" \) | head -1)"
  [ -n "$dir" ] || { echo "deps.sh: $package did not unpack" >&2; exit 1; }
  echo "$dir"
}

# The MinGW runtime the programs need beside them.
if ! done_already runtime; then
  log "MinGW runtime"
  mkdir -p "$prefix/bin"
  gcc_dir="$(dirname "$($host-g++-posix -print-libgcc-file-name)")"
  cp "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" "$prefix/bin/"
  cp "/usr/$host/lib/libwinpthread-1.dll" "$prefix/bin/"
  stamp runtime
fi

# zlib: Debian's MinGW build of it (static), which libzip links.
if ! done_already zlib; then
  log "zlib"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp "/usr/$host/include/zlib.h" "/usr/$host/include/zconf.h" "$prefix/include/"
  cp "/usr/$host/lib/libz.a" "$prefix/lib/"
  sed "s|^prefix=.*|prefix=$prefix|" "/usr/$host/lib/pkgconfig/zlib.pc" > "$prefix/lib/pkgconfig/zlib.pc"
  stamp zlib
fi

# Boost's headers: the stack traces of the crash log are header-only (the debugger engine backend).
if ! done_already boost; then
  log "Boost headers"
  rm -rf "$prefix/include/boost"
  cp -a /usr/include/boost "$prefix/include/boost"
  stamp boost
fi

# SQLite: the amalgamation made from Debian's source with the host's tclsh, compiled into sqlite3.dll (with the
# column metadata Qt's driver asks for, as Debian's own libsqlite3 has it).
if ! done_already sqlite; then
  log "SQLite"
  dir="$(unpack sqlite3 sqlite3)"
  (
    cd "$dir"
    [ -f sqlite3.c ] || { ./configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null; }
    $host-gcc-posix -O2 -shared -o sqlite3.dll sqlite3.c \
      -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 -DSQLITE_THREADSAFE=1 \
      -DSQLITE_API='__declspec(dllexport)' \
      -Wl,--out-implib,libsqlite3.dll.a
    cp sqlite3.dll "$prefix/bin/"
    cp libsqlite3.dll.a "$prefix/lib/"
    cp sqlite3.h sqlite3ext.h "$prefix/include/"
  )
  stamp sqlite
fi

# OpenSSL, for libpq's encrypted connections (sslmode=require and the verify- modes): only the two libraries, as
# DLLs, with their headers and import libraries (no programs, engines or documentation). The folders the libraries
# read their configuration and load modules from are built in: they name a folder under Program Files, which only an
# administrator may write, never a path of this machine (on Windows "/root/..." is a folder any user may make, and an
# openssl.cnf there could load code into the configurator).
if ! done_already openssl; then
  log "OpenSSL (make -j$jobs)"
  dir="$(unpack openssl)"
  (
    cd "$dir"
    if [ ! -f Makefile ]; then
      ./Configure mingw64 shared no-tests --cross-compile-prefix=$host- CC=gcc-posix \
        --prefix="C:/Program Files/LUMTA Configurator/openssl" \
        --openssldir="C:/Program Files/LUMTA Configurator/openssl/ssl" --libdir=lib \
        > "$work/openssl-configure.log" 2>&1 ||
        { tail -40 "$work/openssl-configure.log" >&2; exit 1; }
    fi
    make -j"$jobs" build_libs > "$work/openssl-make.log" 2>&1 || { tail -40 "$work/openssl-make.log" >&2; exit 1; }
    ! grep -qaF "$prefix" libcrypto-3-x64.dll || { echo "deps.sh: libcrypto names a folder of this machine" >&2; exit 1; }
    cp libcrypto-3-x64.dll libssl-3-x64.dll "$prefix/bin/"
    cp libcrypto.dll.a libssl.dll.a "$prefix/lib/"
    rm -rf "$prefix/include/openssl"
    cp -a include/openssl "$prefix/include/openssl"
  )
  stamp openssl
fi

# libpq, PostgreSQL's client library, for the production store on a shared server: only the client and what it
# needs from the source tree (common and port), with the OpenSSL above, without readline, zlib or ICU.
if ! done_already libpq; then
  log "libpq (PostgreSQL client)"
  dir="$(unpack postgresql-15)"
  (
    cd "$dir"
    if [ ! -f config.status ]; then
      ./configure --host=$host CC=$host-gcc-posix --without-readline --without-zlib --without-icu --with-ssl=openssl \
        CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
        > "$work/libpq-configure.log" 2>&1 || { tail -40 "$work/libpq-configure.log" >&2; exit 1; }
    fi
    for part in src/common src/port src/interfaces/libpq; do
      make -C "$part" -j"$jobs" >> "$work/libpq-make.log" 2>&1 || { tail -40 "$work/libpq-make.log" >&2; exit 1; }
    done
    # (The imports are read whole first: grep -q ending the pipe early would fail it under pipefail.)
    [[ "$($host-objdump -p src/interfaces/libpq/libpq.dll)" == *"DLL Name: libssl-3-x64.dll"* ]] ||
      { echo "deps.sh: libpq.dll was built without OpenSSL" >&2; exit 1; }
    cp src/interfaces/libpq/libpq.dll "$prefix/bin/"
    cp src/interfaces/libpq/libpq.a "$prefix/lib/libpq.dll.a"
    cp src/interfaces/libpq/libpq-fe.h src/interfaces/libpq/libpq-events.h src/include/postgres_ext.h \
      src/include/pg_config_ext.h src/include/pg_config.h "$prefix/include/"
  )
  stamp libpq
fi

# libmodbus: the real serial link.
if ! done_already libmodbus; then
  log "libmodbus"
  dir="$(unpack libmodbus)"
  (
    cd "$dir"
    [ -x configure ] || NOCONFIGURE=1 ./autogen.sh >/dev/null
    ./configure --host=$host --prefix="$prefix" --disable-tests --disable-static \
      CC=$host-gcc-posix >/dev/null
    make -j"$jobs" >/dev/null
    make install >/dev/null
  )
  stamp libmodbus
fi

# libzip: the report workbook (.xlsx is a zip).
if ! done_already libzip; then
  log "libzip"
  dir="$(unpack libzip)"
  rm -rf "$work/build-libzip"
  cmake -S "$dir" -B "$work/build-libzip" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/toolchain-mingw64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DLUMTA_WIN64_PREFIX="$prefix" -DZLIB_ROOT="$prefix" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
  cmake --build "$work/build-libzip" -j"$jobs" >/dev/null
  cmake --install "$work/build-libzip" >/dev/null
  stamp libzip
fi

# Qt base: Core, Gui, Widgets, Xml, Sql (SQLite driver on the SQLite above), Test, Network, PrintSupport and the
# Windows, offscreen and minimal platform plug-ins. Debian's source leaves out the tablet input library (wintab) and
# the bundled SQLite, hence -no-feature-tabletevent and -system-sqlite.
if ! done_already qtbase; then
  log "Qt base (configure)"
  dir="$(unpack qtbase-opensource-src qtbase-everywhere-src)"
  (
    cd "$dir"
    if [ ! -f .configured ]; then
      ./configure -xplatform win32-g++ -device-option CROSS_COMPILE=$host- \
        -prefix "$prefix" -opensource -confirm-license -release -shared \
        -nomake examples -nomake tests -no-opengl -no-dbus -no-icu \
        -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
        -sql-sqlite -system-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql -no-sql-db2 -no-sql-ibase \
        -no-sql-oci -no-sql-tds -no-sql-sqlite2 \
        -no-feature-tabletevent \
        -I "$prefix/include" -L "$prefix/lib" \
        > "$work/qtbase-configure.log" 2>&1 || { tail -40 "$work/qtbase-configure.log" >&2; exit 1; }
      touch .configured
    fi
    log "Qt base (make -j$jobs)"
    make -j"$jobs" > "$work/qtbase-make.log" 2>&1 || { tail -40 "$work/qtbase-make.log" >&2; exit 1; }
    make install > "$work/qtbase-install.log" 2>&1
  )
  stamp qtbase
fi

# Qt's PostgreSQL driver on the libpq above, configured on its own (Qt's documented way for one more driver) so that
# Qt base keeps its configuration.
if ! done_already qsqlpsql; then
  log "Qt's PostgreSQL driver"
  qtbase_dir="$(unpack qtbase-opensource-src qtbase-everywhere-src)"
  rm -rf "$work/build-sqldrivers"
  mkdir -p "$work/build-sqldrivers"
  (
    cd "$work/build-sqldrivers"
    "$prefix/bin/qmake" "$qtbase_dir/src/plugins/sqldrivers/sqldrivers.pro" -- \
      PSQL_INCDIR="$prefix/include" PSQL_LIBDIR="$prefix/lib" > "$work/qsqlpsql.log" 2>&1
    grep -q 'PostgreSQL \.* yes' "$work/qsqlpsql.log" || { tail -40 "$work/qsqlpsql.log" >&2; exit 1; }
    make sub-psql -j"$jobs" >> "$work/qsqlpsql.log" 2>&1 || { tail -40 "$work/qsqlpsql.log" >&2; exit 1; }
    make -C psql install >> "$work/qsqlpsql.log" 2>&1
  )
  stamp qsqlpsql
fi

# Qt Charts: the production statistics' plots, built with the Qt base above (its qmake knows the cross compiler and
# the prefix, and installs into it).
if ! done_already qtcharts; then
  log "Qt Charts (make -j$jobs)"
  dir="$(unpack qtcharts-opensource-src qtcharts-everywhere-src)"
  (
    cd "$dir"
    "$prefix/bin/qmake" > "$work/qtcharts-qmake.log" 2>&1 || { tail -40 "$work/qtcharts-qmake.log" >&2; exit 1; }
    make -j"$jobs" > "$work/qtcharts-make.log" 2>&1 || { tail -40 "$work/qtcharts-make.log" >&2; exit 1; }
    make install > "$work/qtcharts-install.log" 2>&1
  )
  stamp qtcharts
fi

# Qt's own Russian texts (standard dialogs and buttons), as Debian ships them compiled.
if ! done_already translations; then
  log "Qt translation (Russian)"
  mkdir -p "$prefix/translations"
  cp /usr/share/qt5/translations/qtbase_ru.qm "$prefix/translations/"
  stamp translations
fi

touch "$prefix/.complete"
log "Windows libraries ready in $prefix"
echo "$prefix"
