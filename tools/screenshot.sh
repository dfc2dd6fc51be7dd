#!/usr/bin/env bash
# Makes the README's picture of the main window after a poll of the simulated
# display, on a virtual X server (Xvfb), from the optimised build as ./run makes it.
#   tools/screenshot.sh [FILE.png]      (default docs/main-window.png)
# Installs the Debian packages it needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/main-window.png}")

if [ -z "${LUMTA_SCREENSHOT_SESSION:-}" ]; then
  tools/install-deps.sh screenshot
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMTA_BUILD_TESTS=OFF >/dev/null
  cmake --build build -j"$(nproc)" --target lumta-configurator lumta-display-sim
  LUMTA_SCREENSHOT_SESSION=1 exec xvfb-run -a -s '-screen 0 1400x900x24' "$0" "$out"
fi

# In the virtual X session: the configurator in a folder of its own, on a simulated display.
workdir=$(mktemp -d /tmp/lumta-screenshot.XXXXXX)
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$workdir"' EXIT
ln -s "$PWD/resources" "$workdir/resources"
ln -s "$PWD/test_pictures" "$workdir/test_pictures"
link="$workdir/ttyLUMTA0"
build/lumta-display-sim --link "$link" --address 127 --baud 115200 >"$workdir/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.05; done
[ -e "$link" ] || { cat "$workdir/sim.log" >&2; echo "the simulated display did not start" >&2; exit 1; }
printf '[SETTINGS]\nport = %s\nbaudrate = 115200\n\n' "$link" >"$workdir/settings.ini"

(cd "$workdir" && exec env LUMTA_SERIAL_PORTS="$link" "$OLDPWD/build/lumta-configurator") >"$workdir/trace.log" 2>&1 &
pids+=($!)
window=$(timeout 30 xdotool search --sync --name '^LUMTA_configurator' | head -n 1)
# "Опрос" spans y 200 to 230 of the central widget, below the menu bar (0 to 24
# pixels high, as menus come); the trace tells whether the press took.
xdotool mousemove --window "$window" 135 224 click 1
for _ in $(seq 100); do grep -q 'Получены данные от устройства' "$workdir/trace.log" && break; sleep 0.1; done
grep -q 'Получены данные от устройства' "$workdir/trace.log" || {
  cat "$workdir/trace.log" >&2; echo "the poll did not happen" >&2; exit 1; }
sleep 0.5  # the form repaints after the poll
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "$out"
