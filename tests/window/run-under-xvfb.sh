#!/bin/sh
# Runs a command on a display of its own: Xvfb picks a free number (so tests
# running side by side never share one) and the server ends with the command.
set -u
dir="$(mktemp -d "${TMPDIR:-/tmp}/pictavo-xvfb-XXXXXX")"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
i=0
while [ ! -s "$dir/display" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
if [ ! -s "$dir/display" ]; then
  echo "run-under-xvfb: Xvfb did not start" >&2; cat "$dir/log" >&2
  kill "$server" 2>/dev/null; rm -rf "$dir"; exit 1
fi
DISPLAY=":$(head -n1 "$dir/display")" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit $status
