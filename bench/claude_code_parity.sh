#!/usr/bin/env bash
# Claude Code usage: velomar --usage against ccusage 18.0.11 on one generated 130 MB folder
# (bench_recordedusage --write-claude-fixture). Prints both tools' figures for today and all
# days, whether they agree, each tool's time and peak memory (a cold run each: a new process,
# the files in the page cache), and velomar's memory on an empty folder for the difference, in
# the time zone $TZ names (UTC when unset). Installs ccusage into a temporary prefix; HOME and
# npm's cache point there too, nothing touches the real home.
#
#   bench/claude_code_parity.sh [build-dir]
set -euo pipefail
build_dir=$(cd "${1:-build}" && pwd)
for tool in node npm jq /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export npm_config_cache="$work/npm-cache" TZ=${TZ:-UTC}
mkdir -p "$HOME"

echo "== fixture"
"$build_dir/bench/bench_recordedusage" --write-claude-fixture "$work/claude"
du -sh "$work/claude/projects" | sed 's/^/size: /'

echo "== installing ccusage 18.0.11"
npm install --prefix "$work/ccusage" --no-audit --no-fund --loglevel=error ccusage@18.0.11 >/dev/null
ccusage=("node" "$work/ccusage/node_modules/ccusage/dist/index.js")

# A run under /usr/bin/time: stdout to $2, "seconds peak-KB" to $3.
measure() {
    local output=$1 timing=$2
    shift 2
    /usr/bin/time -f '%e %M' -o "$timing" "$@" >"$output"
}

# One untimed run of each first, so both read the files from the page cache.
CLAUDE_CONFIG_DIR="$work/claude" "${ccusage[@]}" daily --json --offline >/dev/null
CLAUDE_CONFIG_DIR="$work/claude" "$build_dir/src/app/velomar" --usage --json >/dev/null

CLAUDE_CONFIG_DIR="$work/claude" measure "$work/ccusage.json" "$work/ccusage.time" \
    "${ccusage[@]}" daily --json --offline
CLAUDE_CONFIG_DIR="$work/claude" measure "$work/velomar.json" "$work/velomar.time" \
    "$build_dir/src/app/velomar" --usage --json
mkdir -p "$work/empty"
CLAUDE_CONFIG_DIR="$work/empty" measure "$work/velomar-empty.json" "$work/velomar-empty.time" \
    "$build_dir/src/app/velomar" --usage --json

today=$(date +%Y-%m-%d)
echo "== time zone $TZ"
echo "== ccusage daily --json: today ($today) and totals"
jq --arg d "$today" '{today: (.daily[] | select(.date == $d) | {date, inputTokens, outputTokens, cacheCreationTokens, cacheReadTokens, totalTokens}), totals: (.totals | {inputTokens, outputTokens, cacheCreationTokens, cacheReadTokens, totalTokens}), days: (.daily | length)}' "$work/ccusage.json"
echo "== velomar --usage --json (Claude Code): today and totals"
jq --arg d "$today" '.agents[0] | {today: (.days[] | select(.date == $d)), totals, days: (.days | length)}' "$work/velomar.json"

# ccusage's input is split in three; velomar's input counts cache writes and reads.
ccusage_figures=$(jq -r --arg d "$today" '[(.daily[] | select(.date == $d) | (.inputTokens + .cacheCreationTokens + .cacheReadTokens), .outputTokens), (.totals | (.inputTokens + .cacheCreationTokens + .cacheReadTokens), .outputTokens)] | @tsv' "$work/ccusage.json")
velomar_figures=$(jq -r --arg d "$today" '.agents[0] | [(.days[] | select(.date == $d) | .inputTokens, .outputTokens), (.totals | .inputTokens, .outputTokens)] | @tsv' "$work/velomar.json")
ccusage_days=$(jq -c '[.daily[] | {date, t: .totalTokens}]' "$work/ccusage.json")
velomar_days=$(jq -c '[.agents[0].days[] | {date, t: .totalTokens}]' "$work/velomar.json")
echo "today in/out, all days in/out:  ccusage $ccusage_figures | velomar $velomar_figures"
if [[ "$ccusage_figures" == "$velomar_figures" && "$ccusage_days" == "$velomar_days" ]]; then
    echo "parity: equal (today, all days, and every day's total)"
else
    echo "parity: DIFFERENT"
fi

read -r cc_seconds cc_kb <"$work/ccusage.time"
read -r v_seconds v_kb <"$work/velomar.time"
read -r _ empty_kb <"$work/velomar-empty.time"
echo "== cold run, wall time and peak memory"
echo "ccusage 18.0.11: ${cc_seconds} s, ${cc_kb} KB"
echo "velomar --usage: ${v_seconds} s, ${v_kb} KB (empty folder: ${empty_kb} KB, so +$(((v_kb - empty_kb) / 1024)) MB for the records)"
awk -v c="$cc_seconds" -v v="$v_seconds" 'BEGIN { if (v > 0) printf "velomar is %.1fx faster\n", c / v }'
