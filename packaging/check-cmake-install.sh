#!/bin/bash
# Stages `cmake --install` of a build into a scratch DESTDIR and checks that
# every file lands below the configured prefix, that each expected file is
# there, and that the uninstall script removes all of it again. Then the same
# with the prefix chosen at install time (--prefix, with and without DESTDIR,
# under a name with a blank and a '#'), and the installer run from there: it
# finds its files beside itself and installs for that prefix.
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

# The prefix chosen at install time: every file below it, each expected one there.
check_under() {  # the folder that must hold everything, the prefix the paths name
  local top="$1" at="$2"
  outside=$(find "$work/tree" -mindepth 1 \( -type f -o -type l \) ! -path "$top/*")
  [ -z "$outside" ] || fail "installed outside $top: $outside"
  for path in "$@"; do
    case "$path" in "$prefix"/*) ;; *) continue ;; esac
    [ -f "$top${path#"$prefix"}" ] || fail "${path#"$prefix"} was not installed below $at"
  done
  while IFS= read -r entry; do
    case "$entry" in "$at"/*) ;; *) fail "the manifest lists $entry, not below $at" ;; esac
  done <"$manifest"
}
expected=("$@")
chosen="$work/tree/opt/pictavo x#1"
cmake --install "$build" --prefix "$chosen" >"$work/log" 2>&1 || { cat "$work/log"; fail "cmake --install --prefix failed"; }
set -- "$chosen" "$chosen" "${expected[@]}"; check_under "$@"
rm -rf "$work/tree"
DESTDIR="$work/tree" cmake --install "$build" --prefix "/opt/pictavo x#1" >"$work/log" 2>&1 \
  || { cat "$work/log"; fail "DESTDIR= cmake --install --prefix failed"; }
set -- "$work/tree/opt/pictavo x#1" "/opt/pictavo x#1" "${expected[@]}"; check_under "$@"
rm -rf "$work/tree"

# The installer as installed there finds its files beside itself and installs the
# helper, the units and the policy for that prefix.
cmake --install "$build" --prefix "$chosen" >"$work/log" 2>&1 || { cat "$work/log"; fail "cmake --install --prefix failed"; }
installer=$(find "$chosen" -name install-helper -type f)
[ -n "$installer" ] || fail "no installer below $chosen"
label=$(basename "$(find "$chosen" -name '*.socket' -type f)" .socket)
root="$work/root"
PICTAVO_INSTALL_ROOT="$root" "$installer" >"$work/log" 2>&1 || { cat "$work/log"; fail "the installed installer failed"; }
helper="$chosen/libexec/pictavo/$label"
[ -x "$root$helper" ] || fail "the helper was not installed at $helper: $(cat "$work/log")"
service=$(find "$root" -name "$label.service" -type f)
grep -qxF "ExecStart=\"$helper\"" "$service" || fail "ExecStart does not name $helper: $(grep ExecStart "$service")"
policy=$(find "$root" -name "$label.policy" -type f)
grep -qF ">${installer}</annotate>" "$policy" || fail "the policy does not name the installer $installer"
echo "OK: $listed files installed below $prefix and removed again; below a prefix chosen at install time too"
