#!/bin/bash
# The shipped units under a real systemd: a container (systemd-nspawn) boots
# this machine's own /usr, the units are loaded with ExecStart pointed at the
# built helper, and polkit (with the generated policy and a rule that grants
# one user the action) decides who is served. Then, through the sandbox:
#   root and the granted user recover every file of a card image, byte for byte,
#   the granted user recovers the same card as a partition on a loop device,
#   a burst of refused strangers leaves the socket working for the next client.
# Arguments: the generated packaging folder, the built helper, pictavo-cli,
# pictavo-probe, the fixtures folder, the build folder, the source folder.
set -u
generated="$1"; helper="$2"; cli="$3"; probe="$4"; fixtures="$5"; build="$6"; source="$7"
label=org.pictavo.helper
skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (a container, loop devices)"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is missing (Debian package systemd-container)"
[ -x /usr/lib/polkit-1/polkitd ] || skip "polkitd is missing"
for d in bin lib sbin; do [ -L /$d ] || skip "/$d is not a link into /usr"; done

# In the build folder, which the container sees at the same path (a /tmp of its
# own could hide it).
work=$(mktemp -d "$build/systemd-test-XXXXXX") || exit 1
root="$work/root"
nspawn=""; loop=""
cleanup() {
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    kill -TERM "$nspawn" 2>/dev/null
    for _ in $(seq 1 300); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn" 2>/dev/null
    wait "$nspawn" 2>/dev/null
  fi
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ -f "$work/inside.log" ] && tail -n 40 "$work/inside.log"; exit 1; }

# A root of its own: this machine's /usr (read-only) and a copy of its /etc; a
# network of its own, so the services it boots touch nothing outside.
mkdir -p "$root"/{usr,dev,proc,sys,run,tmp,var,root,home,mnt}
for d in bin lib lib64 sbin; do [ -L /$d ] && ln -s "usr/$d" "$root/$d"; done
cp -a /etc "$root/etc"
rm -f "$root/etc/os-release" "$root/etc/machine-id"
cp /usr/lib/os-release "$root/etc/os-release"
echo pictavo-test >"$root/etc/hostname"

# The card, and the same card as a partition on a loop device.
mkdir -p "$root/srv"
card_outside="$root/srv/card.img"; card=/srv/card.img
files=($("$(dirname "$0")/make_card.sh" "$card_outside" "$fixtures")) || fail "no card"
loop=$(losetup --find --show --read-only "$card_outside") || skip "no loop device here"
major=$((0x$(stat -c %t "$loop"))); minor=$((0x$(stat -c %T "$loop")))

cat >"$root/root/inside.sh" <<EOF
#!/bin/bash
set -u
fail() { echo "FAIL: \$*"; journalctl -u $label.service -n 20 --no-pager; exit 1; }
# systemd answers once its private socket is there; then wait for the boot to end.
for _ in \$(seq 1 1200); do [ -S /run/systemd/private ] && break; sleep 0.1; done
timeout 300 systemctl is-system-running --wait >/dev/null
mkdir -p /run/systemd/system
cp "$generated/$label.socket" /run/systemd/system/
sed "s|^ExecStart=.*|ExecStart=$helper|" "$generated/$label.service" >/run/systemd/system/$label.service
# polkit reads its actions from /usr, which is this machine's: a private folder over it.
mkdir -p /run/actions && cp /usr/share/polkit-1/actions/* "$generated/$label.policy" /run/actions/
mount --bind /run/actions /usr/share/polkit-1/actions
echo 'polkit.addRule(function(a, s) { if (a.id == "$label.read" && s.user == "nobody") return polkit.Result.YES; });' \
  >/etc/polkit-1/rules.d/50-pictavo-test.rules
useradd -M stranger
systemctl restart polkit.service
systemctl daemon-reload
systemctl start $label.socket || fail "the socket does not start"
[ "\$(stat -c %a /run/$label.socket)" = 666 ] || fail "the socket is not 0666"
mknod -m 0660 "$loop" b $major $minor 2>/dev/null; chgrp disk "$loop"

check() {  # folder, owner
  for f in ${files[*]}; do
    local ok=""
    for c in \$(find "\$1" -type f -name "*.\${f##*.}"); do
      cmp -s "\$c" "$fixtures/\$f" && [ "\$(stat -c %U "\$c")" = "\$2" ] && ok=1
    done
    [ -n "\$ok" ] || return 1
  done
}
recover() {  # user, folder, source options...
  local user=\$1 out=\$2; shift 2
  mkdir -p "\$out"; chown "\$user" "\$out"
  runuser -u "\$user" -- "$cli" recover "\$@" --out "\$out" --quiet || return 1
  check "\$out" "\$user"
}
recover root /tmp/root-image --image "$card" || fail "root did not recover the card"
recover nobody /tmp/nobody-image --image "$card" || fail "the granted user did not recover the card"
recover nobody /tmp/nobody-partition --partition "$loop" || fail "the granted user did not recover $loop"
# The journal takes the helper's lines a moment after they are written: follow it
# until the line comes, 20 s at most.
timeout 20 journalctl -u $label.service --no-pager -n all -f | grep -q -m1 "polkit granted $label.read" ||
  fail "polkit did not decide"
for i in \$(seq 1 30); do
  runuser -u stranger -- "$probe" --send "COMMAND:StopRecoveryFile:{}" --until COMMAND:StopRecoveryFile \
    --timeout 20 >/dev/null 2>&1 && fail "a stranger was served"
  systemctl is-active --quiet $label.socket || fail "\$i refused strangers stopped the socket"
done
runuser -u nobody -- "$probe" --send "COMMAND:StopRecoveryFile:{}" --until COMMAND:StopRecoveryFile \
  --timeout 60 >/dev/null || fail "the granted user was not served after the strangers"
echo "OK: served under systemd in the unit's sandbox"
EOF
chmod 0755 "$root/root/inside.sh"

systemd-nspawn -D "$root" --bind-ro=/usr --bind-ro="$build" --bind-ro="$source" \
  --private-network --register=no --keep-unit -q -b --console=read-only >"$work/boot.log" 2>&1 &
nspawn=$!
leader=""
for _ in $(seq 1 600); do
  leader=$(pgrep -P "$nspawn" | head -n1)
  [ -n "$leader" ] && [ "$(cat /proc/"$leader"/comm 2>/dev/null)" = systemd ] && break
  kill -0 "$nspawn" 2>/dev/null || skip "the container did not boot: $(tail -n 3 "$work/boot.log")"
  leader=""; sleep 0.1
done
[ -n "$leader" ] || skip "the container did not boot in time"
timeout 600 nsenter -t "$leader" -a -- /root/inside.sh >"$work/inside.log" 2>&1
status=$?
grep -E "^(OK|FAIL)" "$work/inside.log"
[ $status -eq 0 ] || fail "inside the container (status $status)"
