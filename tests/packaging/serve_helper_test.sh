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
# Any process still holding a log in the folder is a helper or a writer left behind.
writers() { for fd in /proc/[0-9]*/fd/[0-9]*; do [ "$(readlink "$fd" 2>/dev/null)" = "$1/org.pictavo.helper.out.log" ] && echo "${fd%/fd/*}"; done; }
wait_for '[ -z "$(writers "$work")" ]' || fail "a process is left running: $(writers "$work")"

# Log folders: one another user can write is refused unless it is sticky, and
# then a link planted there by another user is not followed.
target="$work/root-only"
printf 'root only\n' >"$target"; chmod 0600 "$target"
shared="$work/shared"
expect_refused() {  # folder, what the case is
  "$serve" --socket "$work/refused.socket" --helper "$helper" --log-dir "$1" >"$work/refused.out" 2>&1 &
  local pid=$!
  wait_for '! kill -0 '$pid' 2>/dev/null' || { kill "$pid"; fail "$2: serve-helper kept running"; }
  wait "$pid" && fail "$2: serve-helper did not refuse the folder"
  grep -q "refusing the log folder" "$work/refused.out" || fail "$2: no reason given: $(cat "$work/refused.out")"
  [ ! -e "$work/refused.socket" ] || fail "$2: a socket was made"
  [ "$(cat "$target")" = "root only" ] || fail "$2: the link's target was written"
}
mkdir "$shared"; chmod 0777 "$shared"
expect_refused "$shared" "a folder everyone can write, not sticky"
chmod 1777 "$shared"
ln -s "$target" "$shared/org.pictavo.helper.err.log"; chown -h nobody "$shared/org.pictavo.helper.err.log"
expect_refused "$shared" "another user's link in a sticky folder"
rm "$shared/org.pictavo.helper.err.log"
touch "$shared/org.pictavo.helper.out.log"; chown nobody "$shared/org.pictavo.helper.out.log"
expect_refused "$shared" "another user's file in a sticky folder"
rm "$shared/org.pictavo.helper.out.log"

# A sticky folder with no one else's files is used, and the logs are rotated by size.
"$serve" --socket "$socket" --helper "$helper" --log-dir "$shared" --log-max-bytes 400 >"$work/serve.out" 2>&1 &
supervisor=$!
wait_for '[ -S "$socket" ]' || fail "serve-helper did not serve with a sticky log folder"
for i in 1 2 3 4 5 6; do stop_reply || fail "connection $i was not served with a sticky log folder"; done
wait_for '[ -s "$shared/org.pictavo.helper.out.log.1" ]' || fail "the output log was not rotated: $(ls -l "$shared")"
# Each helper's end is logged after its client has its answer, and may rotate the
# logs again: they are looked at once every writer is gone.
kill -TERM "$supervisor"; wait "$supervisor"; supervisor=""
wait_for '[ -z "$(writers "$shared")" ]' || fail "a process is left running: $(writers "$shared")"
for f in "$shared"/*; do
  [ "$(stat -c %U "$f")" = root ] || fail "$f is not root's"
  [ "$(stat -c %s "$f")" -le 400 ] || fail "$f is past the limit: $(stat -c %s "$f") bytes"
done
[ ! -e "$shared/org.pictavo.helper.out.log.3" ] || fail "more old logs than kept"
echo "OK: serve-helper served $(accepted) helpers, one per connection"
