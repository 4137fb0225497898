#!/usr/bin/env bash
# Saves PNG screenshots of the tray application, drawn on a private X server (Xvfb) with a tray
# host (trayer), into <build-dir>/screenshots: the panel with several agents running (light and
# dark), the account panel as a form and logged in, and the real program's tray icon with its
# badge while a process named claude runs. Everything runs in a throwaway home and is ended by
# PID.
# Usage: scripts/screenshots.sh [build-dir]
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
out="$build_dir/screenshots"
mkdir -p "$out"
home=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$home"
}
trap cleanup EXIT

for program in Xvfb trayer import convert xdotool; do
    command -v "$program" >/dev/null || { echo "screenshots: $program is missing" >&2; exit 1; }
done
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" XDG_DATA_DIRS="$home/share:/usr/local/share:/usr/share"
export VELOMAR_RELAY_SUPERVISOR=off QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$home/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$home/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$home/display")"
trayer --edge top --align right --widthtype request --height 28 --SetDockType true \
    --transparent false --tint 0x2b2b2b >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The panel and the account panel, drawn by their own program.
"$build_dir/tests/ui/ui_screenshots" "$out"

# The program itself while a process named claude (a copy of sleep) runs.
mkdir -p "$home/bin"
cp "$(command -v sleep)" "$home/bin/claude"
export PATH="$home/bin:$PATH"
"$home/bin/claude" 600 &
pids+=($!)
"$build_dir/src/app/velomar" >"$home/velomar.log" 2>&1 &
pids+=($!)
# The first refresh runs at once; give it and the tray a moment.
sleep 6
icon=$(xwininfo -root -tree | awk '/"Velomar": \("velomar"/ && $0 ~ /2[0-9]x2[0-9]/ {print $1; exit}')
if [[ -z "$icon" ]]; then
    echo "screenshots: the tray icon did not appear" >&2
    cat "$home/velomar.log" >&2
    exit 1
fi
read -r x y w h < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
import -window root -crop "160x36+$((1280 - 160))+0" +repage "$out/tray-icon.png"
convert "$out/tray-icon.png" -filter point -resize 400% "$out/tray-icon-x4.png"
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
sleep 1.5
import -window root "$out/tray-screen-popover-open.png"
echo "saved $out/tray-icon.png, $out/tray-icon-x4.png, $out/tray-screen-popover-open.png"
