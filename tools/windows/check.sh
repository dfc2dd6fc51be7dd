#!/usr/bin/env bash
# Tries the Windows build of ./run-windows-build under Wine on this Debian machine:
#   1. the test programs that need no pseudo-terminal, cross-built, run by CTest through Wine (offscreen platform);
#      among them app_crash_handler, whose children fail by force (access violation, division by zero, an illegal
#      instruction, an exception in a worker) and whose next start must write each crash log with its call trace;
#   2. the installer installs silently (/S) into a fresh Wine prefix; the uninstaller is registered;
#   3. the installed configurator starts on a virtual X server and shows its window (screenshot);
#   4. against the simulated display (built for Linux) on a pseudo-terminal that Wine's COM5 points to:
#      lumta-ctl.exe --port COM5 poll --json, an upload of a 48 x 16 picture that arrives pixel for pixel, and
#      «Опрос» in the installed configurator's window (screenshot, traffic log, settings.ini with CR LF);
#      a poll through a gateway (rtu-tcp on the loopback address), the pixel font's text as Linux draws it,
#      serial numbers from the production store (SQLite), and from a PostgreSQL server over TLS (require and
#      verify-full with a test authority; verify-full refuses a certificate for another name);
#   5. the installed configurator's start-up and memory against a bare Qt window built with the same prefix, under
#      the same Wine, next to the same ratio on Linux (figures, no goal enforced);
# Screenshots and logs go to build/win64/check/. Ends with the first failure, naming it.
#   tools/windows/check.sh [--no-tests]
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
run_tests=1
[ "${1:-}" = "--no-tests" ] && run_tests=0

build=build/win64/build
out="$root/build/win64/check"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
setup="$root/build/win64/lumta-configurator-$version-win64-setup.exe"
[ -n "$version" ] && [ -f "$setup" ] || { echo "check.sh: no installer in build/win64: run ./run-windows-build first" >&2; exit 1; }
prefix="$(tools/windows/deps.sh --key)"
rm -rf "$out"
mkdir -p "$out"

export WINEDEBUG=-all WINEARCH=win64
# Arguments in Russian reach the Windows programs only from a UTF-8 locale.
export LC_ALL=C.UTF-8
# No prompts for Wine's .NET and HTML engines, which nothing here needs.
export WINEDLLOVERRIDES="mscoree,mshtml="

step() { echo "== $*"; }
fail() { echo "check.sh: FAILED: $*" >&2; exit 1; }
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

new_wine_prefix() {
  rm -rf "$1"
  WINEPREFIX="$1" wineboot --init >/dev/null 2>&1
  # A program that fails fatally ends as on Windows without a debugger: no crash dialog, no automatic debugger.
  WINEPREFIX="$1" wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  WINEPREFIX="$1" wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
    >/dev/null 2>&1 || true
  WINEPREFIX="$1" wineserver -w
  # Wine links the user's Documents and Desktop to the Linux home; here they are folders of the prefix's own.
  local folder
  for folder in "$1"/drive_c/users/*/{Documents,Desktop,Downloads,Music,Pictures,Videos,Templates}; do
    if [ -L "$folder" ]; then rm "$folder" && mkdir "$folder"; fi
  done
}

# A virtual X server of our own for Wine's windows.
display=":$((40 + RANDOM % 50))"
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

# ------------------------------------------------------------------ 1. the tests under Wine
if [ $run_tests -eq 1 ]; then
  step "test programs under Wine"
  echo "left out of the Windows build:"
  sed -n 's/^-- \(.*\): needs POSIX (pseudo-terminals), not built on Windows$/  \1: runs on the simulated display (pseudo-terminals) or needs POSIX/p' build/win64/configure.log
  export WINEPREFIX="$root/build/win64/wine-tests"
  new_wine_prefix "$WINEPREFIX"
  # The prefix's DLLs and plug-ins, as the installed programs have them beside them. Wine passes no QT_ variable
  # of Linux on to Windows programs: Qt's go into the Wine prefix's own environment (the offscreen platform, as
  # the tests have on Linux).
  WINEPATH="$(winepath -w "$prefix/bin")"
  export WINEPATH
  wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /t REG_SZ /d offscreen /f >/dev/null 2>&1
  wine reg add 'HKCU\Environment' /v QT_PLUGIN_PATH /t REG_SZ /d "$(winepath -w "$prefix/plugins")" /f >/dev/null 2>&1
  wineserver -w
  ctest --test-dir "$build" --output-on-failure -j1 2>&1 | tee "$out/tests.log" | grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|FAILED|Failed' || true
  grep -q '100% tests passed' "$out/tests.log" || fail "tests under Wine (build/win64/check/tests.log)"
  wineserver -k || true
  unset WINEPATH
fi

# ------------------------------------------------------------------ 2. silent installation
step "silent installation into a fresh Wine prefix"
export WINEPREFIX="$root/build/win64/wine-install"
new_wine_prefix "$WINEPREFIX"
wine "$setup" /S
wineserver -w
installed="$WINEPREFIX/drive_c/Program Files/LUMTA Configurator"
for file in lumta-configurator.exe lumta-ctl.exe uninstall.exe Qt5Core.dll platforms/qwindows.dll \
            styles/qwindowsvistastyle.dll translations/qtbase_ru.qm resources/device_types.txt test_pictures/000.bmp \
            sqldrivers/qsqlpsql.dll libpq.dll libssl-3-x64.dll libcrypto-3-x64.dll; do
  [ -f "$installed/$file" ] || fail "installed files: $file is missing"
done
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\LUMTA Configurator' /v UninstallString \
  2>/dev/null | grep -q 'uninstall.exe' || fail "no uninstaller in Programs and Features"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/LUMTA"
ls "$start_menu"/*.lnk >/dev/null 2>&1 || fail "no Start menu shortcut"
ls "$WINEPREFIX/drive_c/users/Public/Desktop/"*.lnk >/dev/null 2>&1 || fail "no desktop shortcut"
echo "installed: $(du -sh "$installed" | cut -f1) in C:\\Program Files\\LUMTA Configurator; Start menu and desktop shortcuts; uninstaller registered"

configurator='C:\Program Files\LUMTA Configurator\lumta-configurator.exe'
ctl='C:\Program Files\LUMTA Configurator\lumta-ctl.exe'
documents="$(winepath -u "$(wine cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')")/Documents/LUMTA"

# ------------------------------------------------------------------ the simulated display on Wine's COM5
step "simulated display on COM5"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMTA_BUILD_TESTS=OFF >/dev/null
nice cmake --build build -j2 --target lumta-display-sim lumta-ctl >/dev/null
simdir="$out/sim"
mkdir -p "$simdir/pictures"
# The same display also behind a transparent serial server on the loopback address.
rtu_tcp_port=$((20000 + RANDOM % 20000))
build/lumta-display-sim --link "$simdir/tty" --address 127 --baud 115200 --picture-dir "$simdir/pictures" \
  --rtu-tcp "$rtu_tcp_port" >"$simdir/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$simdir/tty" ] && break; sleep 0.05; done
[ -e "$simdir/tty" ] || fail "the simulated display did not start ($simdir/sim.log)"
ln -sfn "$(readlink -f "$simdir/tty")" "$WINEPREFIX/dosdevices/com5"
echo "COM5 -> $(readlink "$WINEPREFIX/dosdevices/com5")"

# ------------------------------------------------------------------ 4a. lumta-ctl poll and upload
step "lumta-ctl.exe --port COM5 poll --json"
wine "$ctl" --port COM5 poll --json >"$out/poll.json" 2>"$out/poll.err" || { cat "$out/poll.err" >&2; fail "poll"; }
python3 - "$out/poll.json" <<'EOF' || fail "poll: the display's data are not in the answer ($out/poll.json)"
import json, sys
poll = json.loads(open(sys.argv[1], encoding="utf-8").read())
assert poll["status"]["answered"] and poll["status"]["reported_address"] == 127, poll
identity = poll["identity"]
assert identity["serial_number"] > 0 and identity["firmware"], identity
assert len(poll["inputs"]) == 2 and poll["port"] == "COM5", poll
print("poll: display %s, serial number %s, firmware %s, %s °C" % (
    identity["device_type_name"], identity["serial_number"], identity["firmware"], poll["temperature"]))
EOF

step "lumta-ctl.exe on COM10 and above, by both names"
ln -sfn "$(readlink -f "$simdir/tty")" "$WINEPREFIX/dosdevices/com12"
for port in COM12 '\\.\COM12'; do
  wine "$ctl" --port "$port" poll --json >"$out/poll12.json" 2>"$out/poll12.err" \
    || { cat "$out/poll12.err" >&2; fail "poll on $port"; }
  grep -q '"answered":true' "$out/poll12.json" || fail "poll on $port: no answer ($out/poll12.json)"
  echo "poll on $port: answered"
done
rm "$WINEPREFIX/dosdevices/com12"

step "lumta-ctl.exe upload of a 48 x 16 picture"
# Every colour the display shows, in a pattern no row or column repeats.
python3 - "$out/picture.bmp" <<'EOF'
import struct, sys
width, height = 48, 16
colours = [(r, g, b) for r in (0, 255) for g in (0, 255) for b in (0, 255)]
rows = []
for y in range(height):
    row = b"".join(bytes(reversed(colours[(x * 3 + y * 5 + x * y) % 8])) for x in range(width))
    rows.append(row)
pixels = b"".join(reversed(rows))
header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(header + info + pixels)
EOF
rm -f "$simdir/pictures/input1.png"
wine "$ctl" --port COM5 upload 1 "$(winepath -w "$out/picture.bmp")" >"$out/upload.log" 2>&1 \
  || { cat "$out/upload.log" >&2; fail "upload"; }
for _ in $(seq 50); do [ -f "$simdir/pictures/input1.png" ] && break; sleep 0.1; done
[ -f "$simdir/pictures/input1.png" ] || fail "upload: the simulated display shows no picture"
differing=$(compare -metric AE "$out/picture.bmp" "$simdir/pictures/input1.png" null: 2>&1 || true)
[ "$differing" = "0" ] || fail "upload: $differing pixels differ from the picture sent"
echo "upload: the display's picture 1 equals the 48 x 16 picture sent, pixel for pixel"

step "lumta-ctl.exe over a gateway: --port rtu-tcp://127.0.0.1:$rtu_tcp_port poll"
wine "$ctl" --port "rtu-tcp://127.0.0.1:$rtu_tcp_port" poll --json >"$out/poll-gateway.json" 2>"$out/poll-gateway.err" \
  || { cat "$out/poll-gateway.err" >&2; fail "poll over rtu-tcp"; }
grep -q '"answered":true' "$out/poll-gateway.json" || fail "poll over rtu-tcp: no answer ($out/poll-gateway.json)"
echo "poll over rtu-tcp: answered"

step "lumta-ctl.exe render-text draws what Linux draws"
wine "$ctl" render-text "ПОЖАР" "ВЫХОД" --font fixed-8 --color red --output "$(winepath -w "$out/text-windows.png")" \
  >"$out/render.log" 2>&1 || { cat "$out/render.log" >&2; fail "render-text"; }
build/lumta-ctl render-text "ПОЖАР" "ВЫХОД" --font fixed-8 --color red --output "$out/text-linux.png" >/dev/null
differing=$(compare -metric AE "$out/text-windows.png" "$out/text-linux.png" null: 2>&1 || true)
[ "$differing" = "0" ] || fail "render-text: $differing pixels differ from the Linux program's"
echo "render-text: the Windows program's picture equals the Linux program's, pixel for pixel"

step "lumta-ctl.exe production: serial numbers from the SQLite store"
mkdir -p "$out/store"
numbers=$(cd "$out/store" && for _ in 1 2 3; do wine "$ctl" production allocate --bench "Стенд 1" 2>>"$out/store.err"; done \
  | tr -d '\r' | tr '\n' ' ')
[ "$numbers" = "1 2 3 " ] || { cat "$out/store.err" >&2; fail "production allocate: gave '$numbers'"; }
(cd "$out/store" && wine "$ctl" production history 2) >"$out/history.txt" 2>&1 || fail "production history"
grep -q "Стенд 1" "$out/history.txt" || fail "production history: no allocation to «Стенд 1» ($out/history.txt)"
echo "production allocate: $numbers(production.sqlite); history names the bench"

step "lumta-ctl.exe production: serial numbers from a PostgreSQL server over TLS"
# The server listens on 127.0.0.1 with TLS only; its certificate names "localhost". The test authority and the
# password go where libpq on Windows looks for them: %APPDATA%\postgresql\root.crt and pgpass.conf.
pg_state="$out/postgres"
tls_port=$((20000 + RANDOM % 20000))
LUMTA_POSTGRES_TLS_PORT=$tls_port tests/support/postgres-cluster.sh start "$pg_state" >"$out/postgres.log" 2>&1 \
  || { cat "$out/postgres.log" >&2; fail "the PostgreSQL test server did not start"; }
stop_postgres() { tests/support/postgres-cluster.sh stop "$pg_state" >/dev/null 2>&1 || true; }
trap 'stop_postgres; cleanup' EXIT
appdata="$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')")/postgresql"
mkdir -p "$appdata"
cp "$pg_state/ca.crt" "$appdata/root.crt"
cp "$pg_state/pgpass" "$appdata/pgpass.conf"
# allocate_over_tls HOST SSLMODE: lumta-ctl.exe production allocate in a folder whose settings.ini names the server.
allocate_over_tls() {
  local folder="$out/store-tls-$2-$1"
  mkdir -p "$folder"
  printf '[PRODUCTION_STORE]\r\nbackend = postgresql\r\nhost = %s\r\nport = %s\r\ndatabase = postgres\r\nuser = lumta\r\nsslmode = %s\r\n' \
    "$1" "$tls_port" "$2" > "$folder/settings.ini"
  (cd "$folder" && wine "$ctl" production allocate --bench "Стенд TLS" 2>"$folder/allocate.err" | tr -d '\r')
}
number=$(allocate_over_tls 127.0.0.1 require) || { cat "$out"/store-tls-require-*/allocate.err >&2; fail "sslmode=require"; }
[ "$number" = 1 ] || fail "sslmode=require: gave '$number'"
echo "sslmode=require to 127.0.0.1: serial number $number"
number=$(allocate_over_tls localhost verify-full) \
  || { cat "$out"/store-tls-verify-full-localhost/allocate.err >&2; fail "sslmode=verify-full to localhost"; }
[ "$number" = 2 ] || fail "sslmode=verify-full to localhost: gave '$number'"
echo "sslmode=verify-full to localhost (the certificate's name): serial number $number"
if number=$(allocate_over_tls 127.0.0.1 verify-full); then
  fail "sslmode=verify-full to 127.0.0.1 (not the certificate's name) connected and gave '$number'"
fi
refusal="$out/store-tls-verify-full-127.0.0.1/allocate.err"
grep -q 'does not match host name' "$refusal" || { cat "$refusal" >&2; fail "verify-full: refused, but not for the name"; }
echo "sslmode=verify-full to 127.0.0.1: refused ($(grep -o 'server certificate.*host name "[^"]*"' "$refusal" | head -1))"
if allocate_over_tls 127.0.0.1 disable >/dev/null; then
  fail "sslmode=disable connected to a server that takes TLS only"
fi
echo "sslmode=disable: refused by the server (TLS only), so the connections above were encrypted"
rm -f "$appdata/pgpass.conf"
stop_postgres

# ------------------------------------------------------------------ 3 and 4b. the installed window and «Опрос»
step "the installed configurator's window and «Опрос»"
traffic="$out/traffic.log"
wine "$configurator" --port COM5 --traffic-log "$(winepath -w "$traffic")" >"$out/configurator.log" 2>&1 &
pids+=($!)
window=$(timeout 60 xdotool search --sync --name '^LUMTA_configurator' | head -n 1) || fail "no configurator window"
sleep 2  # Wine paints the window after mapping it
import -window root "$out/window.png"
echo "window shown: build/win64/check/window.png"
# «Опрос» spans y 200 to 230 of the central widget, below the menu bar (as tools/screenshot.sh presses it).
xdotool mousemove --window "$window" 135 224 click 1
for _ in $(seq 100); do grep -q . "$traffic" 2>/dev/null && [ -f "$documents/settings.ini" ] && break; sleep 0.1; done
sleep 2
import -window root "$out/poll.png"
echo "after «Опрос»: build/win64/check/poll.png"
[ -s "$traffic" ] || fail "«Опрос»: no exchange in the traffic log"
grep -q $'port = COM5\r$' "$documents/settings.ini" || fail "«Опрос»: settings.ini lacks 'port = COM5' with CR LF"
echo "settings.ini in Documents\\LUMTA, CR LF line ends: $(head -c 200 "$documents/settings.ini" | od -c | grep -c '\\r') lines with CR in the first 200 bytes"

# ------------------------------------------------------------------ 5. start-up and memory against a bare Qt window
step "start-up and memory: the configurator against a bare Qt window, under Wine and on Linux"
# Both from the installation folder (the same DLLs and plug-ins beside them), on the same virtual X server, each
# started once to warm the caches, then five times; the median of each. The configurator of «Опрос» ends first.
kill "${pids[-1]}" 2>/dev/null || true
wineserver -k 2>/dev/null || true
cp "$build/lumta-bare-window.exe" "$installed/"
probe_runs=5
probe_windows() {
  local program="$1" i
  for i in $(seq 0 $probe_runs); do
    LUMTA_STARTUP_PROBE=1 timeout 60 wine "$installed/$program" 2>&1 >/dev/null | tr -d '\r' | grep -o 'startup_ms=.*' \
      | sed "s/^/$i /" || true
  done
}
probe_windows lumta-configurator.exe >"$out/startup-configurator-windows.txt"
probe_windows lumta-bare-window.exe >"$out/startup-bare-windows.txt"
rm "$installed/lumta-bare-window.exe"
nice cmake --build build -j2 --target lumta-configurator lumta-bare-window >/dev/null
linux_folder="$out/linux-startup"
mkdir -p "$linux_folder"
ln -sfn "$root/resources" "$linux_folder/resources"
probe_linux() {
  local program="$1" i
  for i in $(seq 0 $probe_runs); do
    (cd "$linux_folder" && LUMTA_STARTUP_PROBE=1 QT_QPA_PLATFORM=xcb timeout 60 "$root/build/$program" 2>&1 >/dev/null) \
      | grep -o 'startup_ms=.*' | sed "s/^/$i /" || true
  done
}
probe_linux lumta-configurator >"$out/startup-configurator-linux.txt"
probe_linux lumta-bare-window >"$out/startup-bare-linux.txt"
python3 - "$out" <<'EOF' | tee "$out/startup.txt" || fail "start-up figures"
import re, statistics, sys
folder = sys.argv[1]
def figures(name):
    runs = [re.match(r"(\d+) startup_ms=([0-9.]+) rss_kb=(\d+)", line) for line in open(f"{folder}/startup-{name}.txt")]
    runs = [run for run in runs if run and run.group(1) != "0"]  # the first start only warms the caches
    if len(runs) < 3:
        sys.exit(f"start-up: {name} reported {len(runs)} of 5 starts ({folder}/startup-{name}.txt)")
    return (statistics.median(float(run.group(2)) for run in runs),
            statistics.median(int(run.group(3)) / 1024 for run in runs), len(runs))
for system, label in (("windows", "under Wine"), ("linux", "on Linux (X11)")):
    program, bare = figures(f"configurator-{system}"), figures(f"bare-{system}")
    print(f"{label}: configurator {program[0]:.0f} ms, {program[1]:.1f} MB; bare Qt window {bare[0]:.0f} ms, "
          f"{bare[1]:.1f} MB (medians of {program[2]} and {bare[2]} starts); ratio {program[0] / bare[0]:.2f} x "
          f"start-up, {program[1] / bare[1]:.2f} x memory (goal <= 1.5 x)")
EOF

# ------------------------------------------------------------------ the uninstaller
step "silent uninstallation"
kill "${pids[-1]}" 2>/dev/null || true
wineserver -k 2>/dev/null || true
wine 'C:\Program Files\LUMTA Configurator\uninstall.exe' /S
for _ in $(seq 100); do [ -e "$installed" ] || break; sleep 0.1; done
wineserver -w
[ ! -e "$installed" ] || fail "the uninstaller left $installed"
! ls "$start_menu"/*.lnk >/dev/null 2>&1 || fail "the uninstaller left the Start menu entry"
! wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\LUMTA Configurator' >/dev/null 2>&1 \
  || fail "the uninstaller left its registry key"
[ -f "$documents/settings.ini" ] || fail "the uninstaller took the user's Documents\\LUMTA"
echo "uninstalled; Documents\\LUMTA (the user's settings and reports) stays"
echo "check.sh: all passed"
