#!/usr/bin/env bash
# Builds everything and runs the library's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
"$build_dir/print_version" "$PWD/$build_dir/lib/libtalvort.x64.6.so"
