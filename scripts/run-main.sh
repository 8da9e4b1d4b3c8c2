#!/usr/bin/env bash
# Builds everything and runs the library's main job: the sample driver behind
# unixODBC, registered in a temporary directory, answering a query through
# isql.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
bash examples/sample-driver/demo.sh "$build_dir/examples/sample-driver/driver"
