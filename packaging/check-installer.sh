#!/bin/sh
# Runs the generated installer into a scratch root and checks what it put where,
# that it keeps an edited group drop-in, and that --remove takes away its files.
# Arguments: the folder of the generated files, the label, the built helper,
# the configured prefix, the helper's installed path under it, the unit folder,
# polkit's action folder.
set -u
generated="$1"; label="$2"; helper="$3"; prefix="$4"; helper_path="$5"; unit_dir="$6"; policy_dir="$7"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/source" "$work/root"
cp "$helper" "$work/source/PictavoHelper"
cp "$generated/$label.socket" "$generated/$label.service" "$generated/$label.policy" \
   "$generated/allowed-group.conf" "$work/source/"
dropin="$work/root$unit_dir/$label.service.d/allowed-group.conf"

fail() { echo "FAIL: $*"; exit 1; }
run() { PICTAVO_INSTALL_ROOT="$work/root" PICTAVO_INSTALL_SOURCE="$work/source" PICTAVO_INSTALL_PREFIX="$prefix" \
          "$generated/install-helper" "$@"; }

run || fail "installer failed"
[ -x "$work/root$helper_path" ] || fail "helper not installed at $helper_path"
cmp -s "$helper" "$work/root$helper_path" || fail "installed helper differs from the built one"
for unit in "$label.socket" "$label.service"; do
  cmp -s "$generated/$unit" "$work/root$unit_dir/$unit" || fail "$unit not installed in $unit_dir"
done
cmp -s "$generated/$label.policy" "$work/root$policy_dir/$label.policy" || fail "policy not installed in $policy_dir"
grep -qx "ExecStart=$helper_path" "$work/root$unit_dir/$label.service" || fail "ExecStart does not name $helper_path"
mode=$(stat -c %a "$work/root$helper_path")
[ "$mode" = 755 ] || fail "helper mode is $mode"
cmp -s "$generated/allowed-group.conf" "$dropin" || fail "group drop-in not installed as $dropin"
grep -q "EVERY BYTE" "$dropin" || fail "the drop-in does not say what the group grants"

# The administrator's group setting survives a reinstall (an update) and a removal.
sed 's/^#Environment=PICTAVO_ALLOWED_GROUP=.*/Environment=PICTAVO_ALLOWED_GROUP=disk/' "$dropin" > "$work/edited"
cp "$work/edited" "$dropin"
run >/dev/null || fail "second install failed"
cmp -s "$work/edited" "$dropin" || fail "a reinstall overwrote the group drop-in"
run --remove >/dev/null || fail "removal failed"
for gone in "$helper_path" "$unit_dir/$label.socket" "$unit_dir/$label.service" "$policy_dir/$label.policy"; do
  [ ! -e "$work/root$gone" ] || fail "--remove left $gone"
done
cmp -s "$work/edited" "$dropin" || fail "--remove took the group drop-in"
if run --bogus 2>/dev/null; then fail "an unknown option was accepted"; fi

# A source folder missing the helper installs nothing.
rm "$work/source/PictavoHelper"
rm -rf "$work/root2"; mkdir "$work/root2"
if PICTAVO_INSTALL_ROOT="$work/root2" PICTAVO_INSTALL_SOURCE="$work/source" PICTAVO_INSTALL_PREFIX="$prefix" \
   "$generated/install-helper" 2>/dev/null; then
  fail "installer succeeded without a helper"
fi
[ -z "$(find "$work/root2" -type f)" ] || fail "installer left files behind after refusing"
echo "OK: installer"
