#!/bin/bash
# The built helper under the shipped unit's sandbox, as far as it can be had
# without a running systemd: the unit's capability bounding set and
# no-new-privileges (setpriv), no network and a read-only /usr, /boot and /etc
# (namespaces). A user who is not root lists the devices, scans a disk image
# and recovers every file from it, byte for byte, owned by that user; then the
# same from the image as a partition on a loop device. Every system call the
# helper and its children made is then checked against the unit's
# SystemCallFilter, and every socket against RestrictAddressFamilies.
# Arguments: the generated service unit, the built helper, pictavo-cli, the
# fixtures folder, serve-helper (which starts a helper for each connection).
set -u
unit="$1"; helper="$2"; cli="$3"; fixtures="$4"; serve="$5"
for tool in strace setpriv unshare runuser systemd-socket-activate systemd-analyze; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (namespaces, a second user)"; exit 77; }
unshare --mount --net true 2>/dev/null || { echo "SKIP: namespaces are not allowed here"; exit 77; }

work=$(mktemp -d) || exit 1
chmod 0755 "$work"
supervisor=""
cleanup() { [ -n "$supervisor" ] && kill -TERM "$supervisor" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; tail -n 20 "$work/org.pictavo.helper.err.log" 2>/dev/null; exit 1; }
setting() { sed -n "s/^$1=//p" "$unit"; }

card="$work/card.img"
files=($("$(dirname "$0")/make_card.sh" "$card" "$fixtures")) || fail "no card"

bounding=$(setting CapabilityBoundingSet | tr 'A-Z' 'a-z' | sed 's/cap_//g; s/ /,+/g; s/^/-all,+/')
[ "$(setting NoNewPrivileges)" = yes ] || fail "the unit does not set NoNewPrivileges"
[ "$(setting PrivateNetwork)" = yes ] || fail "the unit does not set PrivateNetwork"
[ "$(setting ProtectSystem)" = full ] || fail "the unit's ProtectSystem is not full"
# Each helper is started inside its own sandbox by exec, so its pid stays the
# one the socket was handed to.
cat >"$work/sandboxed-helper" <<SANDBOX
#!/bin/sh
exec unshare --mount --net sh -c 'for d in /usr /boot /etc; do [ -d \$d ] && mount --bind -o ro \$d \$d; done
exec setpriv --no-new-privs --bounding-set=$bounding --inh-caps=-all "$helper"'
SANDBOX
chmod 0755 "$work/sandboxed-helper"
user=nobody; group=$(id -gn nobody)
socket="$work/helper.socket"
"$serve" --socket "$socket" --helper "$work/sandboxed-helper" --log-dir "$work" --group "$group" \
  >"$work/serve.out" 2>&1 &
supervisor=$!
for _ in $(seq 1 300); do [ "$(stat -c %a "$socket" 2>/dev/null)" = 666 ] && break; sleep 0.1; done
activator=$(pgrep -P "$supervisor" | head -n1)
[ -n "$activator" ] || fail "serve-helper did not start"
# Followed from before the first connection, through every exec and child, one
# file per process.
strace -f -ff -qq -o "$work/trace" -p "$activator" &
tracer=$!
for _ in $(seq 1 300); do ls "$work"/trace.* >/dev/null 2>&1 && break; sleep 0.1; done

out="$work/out"
mkdir "$out" && chown "$user:$group" "$out"
as_user() { runuser -u "$user" -- env PICTAVO_SOCKET="$socket" "$cli" "$@"; }
as_user list >"$work/list" 2>&1 || fail "list failed: $(cat "$work/list")"
# Every fixture is in the folder, byte for byte, and belongs to the user.
check_recovered() {  # folder, where from
  local f found candidate
  for f in "${files[@]}"; do
    found=""
    for candidate in $(find "$1" -type f -name "*.${f##*.}"); do
      cmp -s "$candidate" "$fixtures/$f" && found="$candidate"
    done
    [ -n "$found" ] || fail "$f was not recovered whole from $2"
    [ "$(stat -c %U "$found")" = "$user" ] || fail "$found does not belong to $user"
  done
}
as_user recover --image "$card" --out "$out" --quiet >"$work/recover" 2>&1 \
  || fail "recover failed: $(cat "$work/recover")"
check_recovered "$out" "the image"
# A partition: the card on a loop device, which the helper (root) opens itself.
if loop=$(losetup --find --show --read-only "$card" 2>/dev/null); then
  out2="$work/out2"
  mkdir "$out2" && chown "$user:$group" "$out2"
  as_user recover --partition "$loop" --out "$out2" --quiet >"$work/recover2" 2>&1; status=$?
  losetup -d "$loop"
  [ $status -eq 0 ] || fail "recover from $loop failed: $(cat "$work/recover2")"
  check_recovered "$out2" "$loop"
else
  echo "no loop device here: the partition case is left out"
fi
kill -TERM "$supervisor"; wait "$supervisor"; supervisor=""
wait "$tracer" 2>/dev/null

# The system calls, against the unit's filter: the allowed groups expanded,
# then the denied groups taken out.
expand() {  # a group or call name -> the calls in it
  if [[ $1 == @* ]]; then
    systemd-analyze syscall-filter --no-pager "$1" | sed -n '2,$p' | sed 's/^ *//; /^#/d; /^$/d' |
      while read -r entry; do expand "$entry"; done
  else
    echo "$1"
  fi
}
allowed=$(for g in $(setting SystemCallFilter | grep -v '^~'); do expand "$g"; done | sort -u)
denied=$(for g in $(setting SystemCallFilter | sed -n 's/^~//p'); do expand "$g"; done | sort -u)
# The service's own calls: each helper's from its exec on, and every process
# and thread it started; not the supervisor's, nor unshare's, sh's or setpriv's.
starts=$(grep -l "^execve(\"$helper\"" "$work"/trace.* | sed 's/.*\.//')
[ -n "$starts" ] || fail "the trace does not show the helper starting"
own_part() {  # pid: what that process did as (or for) the helper
  if grep -qx "$1" <<<"$starts"; then
    awk -v h="$helper" 'index($0, "execve(\"" h "\"") {on=1} on' "$work/trace.$1"
  else
    cat "$work/trace.$1"
  fi
}
helper_trace="" queue=$starts
while [ -n "$queue" ]; do
  next=""
  for pid in $queue; do
    part=$(own_part "$pid")
    helper_trace+="$part"$'\n'
    for child in $(sed -nE 's/^(clone3?|v?fork)\(.*\) += ([0-9]+)$/\2/p' <<<"$part"); do
      [ -f "$work/trace.$child" ] && next="$next $child"
    done
  done
  queue=$next
done
used=$(sed -nE 's/^([a-z_0-9]+)\(.*/\1/p' <<<"$helper_trace" | sort -u)
bad=""
for call in $used; do
  grep -qx "$call" <<<"$allowed" && ! grep -qx "$call" <<<"$denied" || bad="$bad $call"
done
[ -z "$bad" ] || fail "the helper made system calls its filter refuses:$bad"
families=$(sed -nE 's/^socket\((AF_[A-Z0-9]+),.*/\1/p' <<<"$helper_trace" | sort -u | tr '\n' ' ')
allowed_families=$(setting RestrictAddressFamilies)
for family in $families; do
  grep -qw "$family" <<<"$allowed_families" || fail "the helper opened an $family socket"
done
echo "OK: served in the sandbox; $(wc -w <<<"$used") distinct system calls, all in the filter; sockets: $families"
