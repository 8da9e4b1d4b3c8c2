#!/usr/bin/env bash
# Checks that every C and C++ source is formatted as .clang-format says; CI
# runs it as it builds with every warning an error. Lists what is not.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
