#!/usr/bin/env bash
# Runs every benchmark program of the build in $1, then the cloud relay's benchmark when the
# relay was built.
set -euo pipefail
build_dir=${1:-build}
for program in "$build_dir"/bench/bench_*; do
    [[ -x "$program" ]] || continue
    echo "== $(basename "$program")"
    "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
if [[ -f "$build_dir/cloud-relay/server.cjs" ]] && command -v node >/dev/null; then
    echo "== cloud-relay/bench/relay-bench.js"
    node "$(dirname "$0")/../cloud-relay/bench/relay-bench.js"
fi
