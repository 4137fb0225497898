#!/usr/bin/env bash
# Runs every test of the build in $1 through CTest.
set -euo pipefail
build_dir=${1:-build}
cd "$build_dir"
ctest --output-on-failure --timeout 600
