#!/bin/sh
# Runs the generated installer into a scratch root and checks what it put where.
# Arguments: the folder of the generated files, the label, the built helper,
# the helper's installed path, the unit folder.
set -u
generated="$1"; label="$2"; helper="$3"; helper_path="$4"; unit_dir="$5"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/source" "$work/root"
cp "$helper" "$work/source/PictavoHelper"
cp "$generated/$label.socket" "$generated/$label.service" "$work/source/"

fail() { echo "FAIL: $*"; exit 1; }

PICTAVO_INSTALL_ROOT="$work/root" PICTAVO_INSTALL_SOURCE="$work/source" "$generated/install-helper" \
  || fail "installer failed"
[ -x "$work/root$helper_path" ] || fail "helper not installed at $helper_path"
cmp -s "$helper" "$work/root$helper_path" || fail "installed helper differs from the built one"
for unit in "$label.socket" "$label.service"; do
  cmp -s "$generated/$unit" "$work/root$unit_dir/$unit" || fail "$unit not installed in $unit_dir"
done
grep -qx "ExecStart=$helper_path" "$work/root$unit_dir/$label.service" || fail "ExecStart does not name $helper_path"
mode=$(stat -c %a "$work/root$helper_path")
[ "$mode" = 755 ] || fail "helper mode is $mode"

# A source folder missing the helper installs nothing.
rm "$work/source/PictavoHelper"
rm -rf "$work/root2"; mkdir "$work/root2"
if PICTAVO_INSTALL_ROOT="$work/root2" PICTAVO_INSTALL_SOURCE="$work/source" "$generated/install-helper" 2>/dev/null; then
  fail "installer succeeded without a helper"
fi
[ -z "$(find "$work/root2" -type f)" ] || fail "installer left files behind after refusing"
echo "OK: installer"
