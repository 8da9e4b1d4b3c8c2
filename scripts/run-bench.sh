#!/usr/bin/env bash
# Builds and runs the benchmark: the bridge against the bare runtime, measured
# in one run, with the ratios printed at the end. Not a test.
#   BUILD_DIR=<dir> (default build); extra arguments go to Google Benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target talvort_bench
echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
# The log and the unload would change what is measured.
env -u ENABLE_TALVO_LOG -u TALVO_UNLOAD_RUNTIME "$build_dir/bench/talvort_bench" "$@"
