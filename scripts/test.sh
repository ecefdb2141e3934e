#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. Extra arguments go to ctest,
# e.g. `scripts/test.sh -LE fuzz` for everything but the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${PICTAVO_BUILD:-build}"
cd "$build"
status=0
ctest --output-on-failure -j"$(nproc)" --timeout 900 "$@" || status=$?
# The helper unit's sandbox rating, shown whether its check passed or not.
echo "== systemd-analyze security of the helper's unit"
ctest -R '^packaging\.unit_security$' -V 2>&1 | sed -n 's/^[0-9][0-9]*: //p' | grep -v '^Test command\|^Working Directory\|^Test timeout\|^Environment' || true
exit $status
