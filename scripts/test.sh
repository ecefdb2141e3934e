#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. Extra arguments go to ctest,
# e.g. `scripts/test.sh -LE fuzz` for everything but the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${PICTAVO_BUILD:-build}"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 900 "$@"
