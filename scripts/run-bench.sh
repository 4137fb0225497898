#!/usr/bin/env bash
# Runs every benchmark program of the build in $1, each once, then the cloud relay's benchmark
# when the relay was built; fails at the end when one of them failed. Further arguments go to
# every benchmark program (e.g. --benchmark_filter=Pass).
set -uo pipefail
build_dir=${1:-build}
failed=()
ran=0
for program in "$build_dir"/bench/bench_*; do
    # The build folder also holds the programs' *_autogen folders.
    [[ -f "$program" && -x "$program" ]] || continue
    echo "== $(basename "$program")"
    ran=$((ran + 1))
    if ! "$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "${@:2}"; then
        failed+=("$(basename "$program")")
    fi
done
if ((ran == 0)); then
    echo "run-bench: no benchmark programs in $build_dir/bench" >&2
    exit 1
fi
if [[ -f "$build_dir/cloud-relay/server.cjs" ]] && command -v node >/dev/null; then
    echo "== cloud-relay/bench/relay-bench.js"
    if ! node "$(dirname "$0")/../cloud-relay/bench/relay-bench.js"; then
        failed+=("relay-bench.js")
    fi
fi
if ((${#failed[@]} > 0)); then
    echo "run-bench: failed: ${failed[*]}" >&2
    exit 1
fi
