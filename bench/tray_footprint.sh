#!/usr/bin/env bash
# Measures the tray application (plain `velomar`) from outside, on a private X server (Xvfb) with
# a tray host (trayer), in a throwaway home where every agent this platform can recognise is
# installed with an icon (desktop entries with 256 × 256 icons, command-line agents on PATH):
# idle CPU over 60 s with the panel closed, resident memory after 100 refresh cycles (the panel
# opened once on the way), and the same with the panel open for the last cycles.
# Usage: bench/tray_footprint.sh [build-dir]
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
velomar="$build_dir/src/app/velomar"
home=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$home"
}
trap cleanup EXIT

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache" XDG_DATA_DIRS="$home/share"
export VELOMAR_RELAY_SUPERVISOR=off QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

# Desktop entries with icons, and command-line agents, for what the identity table knows.
mkdir -p "$XDG_DATA_HOME/applications" "$home/icons" "$home/bin"
for id in trae trae-cn qoder antigravity cursor windsurf claude-desktop lm-studio goose zcode OpenCode; do
    convert -size 256x256 "xc:#$(printf '%06x' $((RANDOM * 512 % 16777216)))" "$home/icons/$id.png"
    printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\nIcon=%s\n' "$id" "$id" "$home/icons/$id.png" \
        > "$XDG_DATA_HOME/applications/$id.desktop"
done
for program in claude kimi ollama cline codex; do
    printf '#!/bin/sh\nexec sleep 600\n' > "$home/bin/$program"
    chmod +x "$home/bin/$program"
done
export PATH="$home/bin:$PATH"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$home/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$home/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$home/display")"
trayer --edge top --align right --widthtype request --height 28 --SetDockType true --transparent false \
    >/dev/null 2>&1 &
pids+=($!)
sleep 1

"$velomar" >"$home/log.txt" 2>&1 &
pid=$!
pids+=("$pid")
start_time=$(date +%s)
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss() { awk '/VmRSS/ {print $2, $3}' "/proc/$pid/status"; }

sleep 5
icon=$(xwininfo -root -tree | awk '/"Velomar": \("velomar"/ && $0 ~ /2[0-9]x2[0-9]/ {print $1; exit}')
[[ -n "$icon" ]] || { echo "no tray icon"; cat "$home/log.txt"; exit 1; }
read -r x y < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
click() { xdotool mousemove $((x + 10)) $((y + 10)) click 1; }

echo "agents installed: $(grep -c . <<<"$(ls "$XDG_DATA_HOME/applications")") desktop entries, 5 command-line agents"
echo "resident memory at start: $(rss)"
# The panel opened and closed once, as a person would, then left alone.
click; sleep 2; echo "resident memory with the panel open: $(rss)"; click; sleep 2

start=$(cpu_ticks)
sleep 60
end=$(cpu_ticks)
awk -v d=$((end - start)) -v t="$ticks" \
    'BEGIN { printf "idle CPU over 60 s, panel closed: %.3f %% of one core (%d ticks)\n", d / t / 60 * 100, d }'

# 100 cycles of 3 s each since the start; the last 20 with the panel open.
remaining=$((start_time + 300 + 5 - $(date +%s) - 60))
((remaining > 0)) && sleep "$remaining"
start=$(cpu_ticks)
click
sleep 60
end=$(cpu_ticks)
awk -v d=$((end - start)) -v t="$ticks" \
    'BEGIN { printf "CPU over 60 s (20 cycles) with the panel open: %.3f %% of one core (%d ticks)\n", d / t / 60 * 100, d }'
echo "resident memory after 100+ cycles: $(rss) (peak $(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status"))"
click
kill -TERM "$pid"
wait "$pid" && echo "exit status after SIGTERM: 0" || echo "exit status after SIGTERM: $?"
echo "--- log"; cat "$home/log.txt"
