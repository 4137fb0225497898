#!/usr/bin/env bash
# Measures `velomar --headless` from outside, in a throwaway home: idle CPU over 60 s (from
# /proc/PID/stat), resident memory after 100 refresh cycles, and whether a steady cycle starts
# any program (strace on execve). Usage: bench/headless_footprint.sh [build-dir]
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
velomar="$build_dir/src/app/velomar"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT

export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_DATA_DIRS="$home/share"
mkdir -p "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=Cursor\nExec=cursor\n' > "$XDG_DATA_HOME/applications/cursor.desktop"

"$velomar" --headless > "$home/log.txt" 2>&1 &
pid=$!
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

sleep 10
start=$(cpu_ticks)
sleep 60
end=$(cpu_ticks)
awk -v d=$((end - start)) -v t="$ticks" 'BEGIN { printf "idle CPU over 60 s: %.3f %% of one core (%d ticks)\n", d / t / 60 * 100, d }'

if command -v strace >/dev/null; then
    strace -f -e trace=execve,execveat -p "$pid" -o "$home/strace.txt" &
    tracer=$!
    sleep 15
    kill "$tracer"; wait "$tracer" 2>/dev/null || true
    echo "programs started in 15 s of steady cycles: $(grep -c 'execve' "$home/strace.txt" || true)"
fi

# 100 cycles of 3 s each since the start.
sleep $((300 + 5 - 85))
echo "resident memory after 100 cycles: $(awk '/VmRSS/ {print $2, $3}' "/proc/$pid/status")"

kill -TERM "$pid"
wait "$pid" && echo "exit status after SIGTERM: 0" || echo "exit status after SIGTERM: $?"
echo "--- log"; cat "$home/log.txt"
echo "--- today_usage.json"; cat "$XDG_DATA_HOME/AIAgentManager/today_usage.json"; echo
