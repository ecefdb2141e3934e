#!/usr/bin/env bash
# The Help entry of the staged option file opens the shipped guide, and every
# link inside the guide leads to a place in it.
#   check-help.sh STAGED_DATA_DIR
set -uo pipefail
staged=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

help=$(sed -n 's|.*<help>\(.*\)</help>.*|\1|p' "$staged/option.cfg")
case "$help" in
  file://*) ;;
  *) fail "help entry '$help' is not a file address" ;;
esac
path=$(printf '%b' "$(printf '%s' "${help#file://}" | sed 's/%\([0-9A-Fa-f][0-9A-Fa-f]\)/\\x\1/g')")
[ -s "$path" ] || fail "help entry '$help' names no file"

if [ -s "$path" ]; then
  for target in $(grep -o 'href="#[^"]*"' "$path" | sed 's/href="#\(.*\)"/\1/' | sort -u); do
    grep -q "id=\"$target\"" "$path" || fail "guide links to #$target, which it does not hold"
  done
  grep -o 'href="[^#"][^"]*"' "$path" && fail "guide links outside itself (it must work offline)"
fi
[ $failed = 0 ] && echo "help opens $path"
exit $failed
