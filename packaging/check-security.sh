#!/bin/sh
# Prints systemd's exposure rating of the generated service unit, line by line,
# and fails unless the overall exposure is below 5.0 ("OK" or better).
# Arguments: the generated service unit.
set -u
unit="$1"
command -v systemd-analyze >/dev/null 2>&1 || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
out=$(SYSTEMD_COLORS=0 systemd-analyze security --offline=true --no-pager "$unit" 2>&1)
echo "$out"
exposure=$(echo "$out" | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
[ -n "$exposure" ] || { echo "FAIL: no exposure level in the output"; exit 1; }
if awk -v e="$exposure" 'BEGIN { exit !(e < 5.0) }'; then
  echo "OK: exposure $exposure"
else
  echo "FAIL: exposure $exposure is not below 5.0"
  exit 1
fi
