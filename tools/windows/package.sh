#!/usr/bin/env bash
# Gathers the Windows programs with every DLL, Qt plug-in and file they need into build/win64/stage, then makes
#   build/win64/lumta-configurator-<version>-win64-setup.exe   (NSIS installer)
#   build/win64/lumta-configurator-<version>-win64.zip         (the same files, portable)
#   tools/windows/package.sh PREFIX
set -euo pipefail
cd "$(dirname "$0")/../.."
prefix="${1:?usage: $0 PREFIX (from tools/windows/deps.sh)}"
host=x86_64-w64-mingw32
build=build/win64/build
stage=build/win64/stage
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ -n "$version" ] || { echo "package.sh: no version in $build/CMakeCache.txt (build first)" >&2; exit 1; }
name="lumta-configurator-$version-win64"

rm -rf "$stage"
mkdir -p "$stage"/{platforms,styles,imageformats,sqldrivers,translations}
for program in lumta-configurator lumta-ctl; do
  $host-strip -o "$stage/$program.exe" "$build/$program.exe"
done
cp "$prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
for plugin in qico qjpeg qgif; do
  cp "$prefix/plugins/imageformats/$plugin.dll" "$stage/imageformats/"
done
cp "$prefix/plugins/sqldrivers/qsqlite.dll" "$prefix/plugins/sqldrivers/qsqlpsql.dll" "$stage/sqldrivers/"
cp "$prefix/translations/qtbase_ru.qm" "$stage/translations/"
cp -r resources test_pictures "$stage/"
# The pixel fonts are compiled into the programs; their licences go with them.
mkdir -p "$stage/fonts"
cp services/picture/fonts/README.md services/picture/fonts/COPYING.terminus services/picture/fonts/COPYING.misc-fixed "$stage/fonts/"
# Plug-ins, translations and the SQLite driver are found beside the program, never in the build machine's prefix.
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\nTranslations = translations\r\n' > "$stage/qt.conf"

# Every DLL the programs and plug-ins import, found in the prefix, and what those import in turn; the system's own
# DLLs (not in the prefix) stay out.
declare -A shipped=()
queue=()
while IFS= read -r -d '' binary; do queue+=("$binary"); done < <(find "$stage" -name '*.exe' -print0 -o -name '*.dll' -print0)
while [ ${#queue[@]} -gt 0 ]; do
  binary="${queue[0]}"
  queue=("${queue[@]:1}")
  while read -r dll; do
    [ -n "$dll" ] || continue
    # Windows matches DLL names in any case (Qt's PostgreSQL driver imports LIBPQ.dll); the prefix's own spelling is
    # kept.
    [ -z "${shipped[${dll,,}]:-}" ] || continue
    file="$(find "$prefix/bin" -maxdepth 1 -type f -iname "$dll" -print -quit)"
    [ -n "$file" ] || continue
    shipped[${dll,,}]=1
    cp "$file" "$stage/"
    $host-strip --strip-unneeded "$stage/$(basename "$file")"
    queue+=("$stage/$(basename "$file")")
  done < <($host-objdump -p "$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

# The installer's file lists: what to install and, in reverse, what the uninstaller removes (and nothing else).
(
  cd "$stage"
  find . -type d | sort | sed 's|^\./\?||' | while read -r dir; do
    echo "SetOutPath \"\$INSTDIR${dir:+\\${dir//\//\\}}\""
    find "./$dir" -maxdepth 1 -type f | sort | while read -r file; do
      echo "File \"\${STAGE}/${file#./}\""
    done
  done > ../install-files.nsh
  {
    find . -type f | sort -r | sed 's|^\./||; s|/|\\|g' | while read -r file; do echo "Delete \"\$INSTDIR\\$file\""; done
    find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g' | while read -r dir; do echo "RMDir \"\$INSTDIR\\$dir\""; done
  } > ../uninstall-files.nsh
)

size_kb=$(du -sk "$stage" | cut -f1)
makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$version" -DSTAGE="$PWD/$stage" -DFILES="$PWD/build/win64" -DSIZE_KB="$size_kb" \
  -DOUTFILE="$PWD/build/win64/$name-setup.exe" -DICON="$PWD/resources/icon.ico" \
  packaging/windows/installer.nsi

rm -rf "build/win64/$name" "build/win64/$name.zip"
cp -r "$stage" "build/win64/$name"
(cd build/win64 && zip -q -r -X "$name.zip" "$name")
rm -rf "build/win64/$name"
ls -l "build/win64/$name-setup.exe" "build/win64/$name.zip"
