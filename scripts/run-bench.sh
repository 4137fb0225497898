#!/usr/bin/env bash
# Runs every benchmark program of the build in $1.
set -euo pipefail
build_dir=${1:-build}
for program in "$build_dir"/bench/bench_*; do
    [[ -x "$program" ]] || continue
    echo "== $(basename "$program")"
    "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
