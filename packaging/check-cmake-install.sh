#!/bin/sh
# Stages `cmake --install` of a build into a scratch DESTDIR and checks that
# every file lands below the configured prefix, that each expected file is
# there, and that the uninstall script removes all of it again.
# Arguments: the build folder, the prefix, then each expected installed path.
set -u
build="$1"; prefix="$2"; shift 2
work=$(mktemp -d) || exit 1
manifest="$build/install_manifest.txt"
# A developer's own install keeps its manifest (the uninstall reads it).
[ -e "$manifest" ] && cp -p "$manifest" "$work/manifest.kept"
restore() {
  if [ -e "$work/manifest.kept" ]; then cp -p "$work/manifest.kept" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
fail() { echo "FAIL: $*"; exit 1; }
stage="$work/stage"

DESTDIR="$stage" cmake --install "$build" >"$work/log" 2>&1 || { cat "$work/log"; fail "cmake --install failed"; }
outside=$(find "$stage" -mindepth 1 \( -type f -o -type l \) ! -path "$stage$prefix/*")
[ -z "$outside" ] || fail "installed outside $prefix: $outside"
for path in "$@"; do
  [ -f "$stage$path" ] || fail "$path was not installed"
  case "$path" in
    */bin/*|*/PictavoHelper|*/install-helper|*/serve-helper)
      [ -x "$stage$path" ] || fail "$path is not executable" ;;
  esac
done
count=$(find "$stage" -type f | wc -l)
listed=$(grep -c . "$manifest")
[ "$count" -eq "$listed" ] || fail "the manifest lists $listed files, $count were installed"

DESTDIR="$stage" cmake -DMANIFEST="$manifest" -P "$(dirname "$0")/uninstall.cmake" >"$work/log" 2>&1 \
  || { cat "$work/log"; fail "uninstall failed"; }
left=$(find "$stage" -type f)
[ -z "$left" ] || fail "uninstall left: $left"
echo "OK: $listed files installed below $prefix and removed again"
