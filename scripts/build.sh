#!/usr/bin/env bash
# Configures and builds everything into ./build (or $BUILD_DIR), with the
# cache settings in $TALVORT_CMAKE_ARGS added (CI: -DTALVORT_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
read -r -a extra <<< "${TALVORT_CMAKE_ARGS:-}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
