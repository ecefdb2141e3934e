#!/bin/sh
# The watchdog at work: each stuck probe, with a limit of 3 s, must fail long
# before the outer bound, say which windows were open (with their texts) and
# leave a picture of the screen.
#   check-stuck-tests.sh PROBE_PROGRAM XVFB_RUNNER
set -u
probe="$1"
xvfb="$2"
dir="$(mktemp -d "${TMPDIR:-/tmp}/pictavo-stuck-XXXXXX")"
trap 'rm -rf "$dir"' EXIT
status=0
check() {  # name, text the output must hold
  PICTAVO_TEST_LIMIT=3 PICTAVO_STUCK_DIR="$dir" timeout 90 "$xvfb" "$probe" --gtest_also_run_disabled_tests \
    --gtest_filter="StuckProbe.DISABLED_$1" >"$dir/$1.out" 2>&1
  code=$?
  if [ "$code" -eq 0 ] || [ "$code" -eq 124 ]; then
    echo "FAIL: $1 ended with status $code"; status=1
  fi
  if ! grep -q "$2" "$dir/$1.out"; then echo "FAIL: $1 did not say \"$2\""; status=1; fi
  if ! ls "$dir"/stuck-StuckProbe.DISABLED_"$1"-*.png >/dev/null 2>&1; then
    echo "FAIL: $1 left no picture of the screen"; status=1
  fi
  [ "$status" -eq 0 ] || cat "$dir/$1.out"
}
check AModalLoopNobodyEnds "Waiting for a click that never comes."
check AThreadThatNeverAnswers "the program ends here"
exit $status
