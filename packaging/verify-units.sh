#!/bin/sh
# Checks the generated units with systemd-analyze verify, with ExecStart pointed
# at the built helper (the installed path need not exist here).
# Arguments: the folder of the generated units, the label, the built helper.
set -u
units="$1"; label="$2"; helper="$3"
command -v systemd-analyze >/dev/null 2>&1 || { echo "SKIP: systemd-analyze is not installed"; exit 77; }
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cp "$units/$label.socket" "$work/"
sed "s|^ExecStart=.*|ExecStart=$helper|" "$units/$label.service" > "$work/$label.service"
# The fields the helper relies on, as generated.
for want in "ListenStream=/var/run/$label.socket" "SocketMode=0666" "Accept=no" "FileDescriptorName=Listener" \
            "TriggerLimitIntervalSec=0"; do
  grep -qx "$want" "$work/$label.socket" || { echo "FAIL: $label.socket lacks $want"; exit 1; }
done
# No start limit: refused strangers must not be able to stop the service for others.
# The journal keeps the helper's lines: a log file of its own would grow without a bound.
# The stall limit is the unit's to set.
for want in "StandardOutput=journal" "StandardError=journal" "StandardInput=null" \
            "StartLimitIntervalSec=0" "Environment=PICTAVO_CLIENT_STALL_LIMIT=60"; do
  grep -qx "$want" "$work/$label.service" || { echo "FAIL: $label.service lacks $want"; exit 1; }
done
# Scans read raw disks: no private /dev, and wherever the unit limits devices (a
# DeviceAllow=, a DevicePolicy= other than auto, or ProtectClock=, which implies a
# device list), every block device stays readable.
service="$work/$label.service"
if grep -qE '^PrivateDevices=(yes|true|1)' "$service" ||
   { grep -qE '^(DeviceAllow=|DevicePolicy=(closed|strict)|ProtectClock=(yes|true|1))' "$service" &&
     ! grep -qE '^DeviceAllow=block-\* +r' "$service"; }; then
  echo "FAIL: $label.service does not let the helper read every block device"; exit 1
fi
# The right grants every disk byte: the policy says so and asks for an administrator.
read_action=$(sed -n "/<action id=\"$label.read\">/,/<\/action>/p" "$units/$label.policy")
echo "$read_action" | grep -q "every byte of every disk" || { echo "FAIL: the read action's message does not say what it grants"; exit 1; }
for want in "<allow_any>auth_admin</allow_any>" "<allow_inactive>auth_admin</allow_inactive>" "<allow_active>auth_admin_keep</allow_active>"; do
  echo "$read_action" | grep -qF "$want" || { echo "FAIL: the read action lacks $want"; exit 1; }
done
out=$(cd "$work" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$work/$label.socket" "$work/$label.service" 2>&1)
status=$?
echo "$out"
if [ $status -ne 0 ]; then
  # Without a running systemd some checks cannot run at all; tell that apart from a bad unit.
  if echo "$out" | grep -qiE "failed to (initialize|connect|create|setup)|no such file or directory.*(bus|/run/systemd)|permission denied.*cgroup|Failed to .*manager"; then
    echo "SKIP: systemd-analyze cannot run here"
    exit 77
  fi
  echo "FAIL: systemd-analyze verify reported errors"
  exit 1
fi
# Any complaint about our own units counts, even when the exit status is 0.
if echo "$out" | grep -E "$label\.(socket|service)" | grep -viE "legacy directory /var/run" | grep -q .; then
  echo "FAIL: systemd-analyze verify complained about the units"
  exit 1
fi
echo "OK: units verified"
