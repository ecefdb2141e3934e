#!/bin/bash
# serve-helper with the built helper on a private socket: the socket is open to
# everyone, each connection gets a helper of its own, a connection made while a
# helper is busy is served by the next one, a refused client does not stop the
# service, and stopping the supervisor leaves no helper and no socket behind.
# Arguments: the generated serve-helper, the built helper, pictavo-probe.
set -u
serve="$1"; helper="$2"; probe="$3"
work=$(mktemp -d) || exit 1
socket="$work/helper.socket"
supervisor=""
cleanup() {
  [ -n "$supervisor" ] && kill -TERM "$supervisor" 2>/dev/null && wait "$supervisor"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }
# Waits up to a generous limit for a condition, without tight polling.
wait_for() { for _ in $(seq 1 300); do eval "$1" && return 0; sleep 0.1; done; return 1; }
accepted() { grep -c "handshake: accepted" "$work/org.pictavo.helper.out.log" 2>/dev/null || echo 0; }
stop_reply() { "$probe" --socket "$socket" --send "COMMAND:StopRecoveryFile:{}" \
                 --until "COMMAND:StopRecoveryFile" --timeout 60 >/dev/null; }

"$serve" --socket "$socket" --helper "$helper" --log-dir "$work" >"$work/serve.out" 2>&1 &
supervisor=$!
wait_for '[ "$(stat -c %a "$socket" 2>/dev/null)" = 666 ]' || fail "the socket was not made with mode 0666"

# One helper after another, each for one connection.
for i in 1 2 3; do
  stop_reply || fail "connection $i was not served"
  wait_for '[ "$(accepted)" -ge '$i' ]' || fail "connection $i was not accepted by a helper"
done

# A client that arrives while another holds the helper is served once that one ends.
"$probe" --socket "$socket" --send "COMMAND:StopRecoveryFile:{}" --timeout 3 >/dev/null &
first=$!
wait_for '[ "$(accepted)" -ge 4 ]' || fail "the first of two clients was not accepted"
stop_reply || fail "the waiting client was not served after the first ended"
wait "$first"

# A refused handshake ends its helper; the next proper client is still served.
"$probe" --socket "$socket" --handshake-length 7 --expect-close --timeout 30 >/dev/null 2>&1
stop_reply || fail "a proper client was not served after a refused one"

kill -TERM "$supervisor"; wait "$supervisor"; supervisor=""
[ ! -e "$socket" ] || fail "the socket is left after the supervisor stopped"
# Any process still writing to this run's log is a helper left behind.
writers() { for fd in /proc/[0-9]*/fd/1; do [ "$(readlink "$fd" 2>/dev/null)" = "$work/org.pictavo.helper.out.log" ] && echo "${fd%/fd/1}"; done; }
wait_for '[ -z "$(writers)" ]' || fail "a helper is left running: $(writers)"
echo "OK: serve-helper served $(accepted) helpers, one per connection"
