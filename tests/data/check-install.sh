#!/usr/bin/env bash
# Installs the product data alone (component "data") under a prefix whose
# name holds a blank and a '#', and with DESTDIR, then checks the layout
# and that the installed option file's help entry opens the installed guide.
#   check-install.sh BUILD_DIR
set -uo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
prefix="/opt/pictavo test#1"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

DESTDIR="$root/stage" cmake --install "$build" --component data --prefix "$prefix" >"$root/log" 2>&1 ||
  { cat "$root/log"; exit 1; }
top="$root/stage$prefix/share"
data="$top/pictavo"

expect=(
  "$data/Themes/face.xml" "$data/Themes/default.zip" "$data/option.cfg" "$data/guide/index.html"
  "$top/applications/org.pictavo.Pictavo.desktop" "$top/metainfo/org.pictavo.Pictavo.metainfo.xml"
  "$top/icons/hicolor/scalable/apps/org.pictavo.Pictavo.svg"
)
for size in 16 22 24 32 48 64 128 256; do
  expect+=("$top/icons/hicolor/${size}x${size}/apps/org.pictavo.Pictavo.png")
done
for lang in zh_CN zh_TW de en fr it ja; do
  expect+=("$data/Themes/$lang/language.mo" "$data/Language/$lang/language.mo")
done
for f in "${expect[@]}"; do
  [ -s "$f" ] || fail "not installed: ${f#"$root/stage"}"
done

# The help address names the guide under the prefix (not under DESTDIR),
# with the blank and the '#' percent-encoded so the address stays one path.
help=$(sed -n 's|.*<help>\(.*\)</help>.*|\1|p' "$data/option.cfg")
want="file:///opt/pictavo%20test%231/share/pictavo/guide/index.html"
[ "$help" = "$want" ] || fail "help entry is '$help', expected '$want'"
# seven entries inside the first child of the root, in the order the program reads them
count=$(sed -n '/<pages>/,/<\/pages>/p' "$data/option.cfg" | grep -c '^    <')
[ "$count" = 7 ] || fail "option.cfg holds $count entries, expected 7"

[ $failed = 0 ] && echo "data installed under $prefix"
exit $failed
