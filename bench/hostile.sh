#!/usr/bin/env bash
# Hostile data stays linear: pictavo-carve (as the helper's full scan runs the
# engine: all types, -q) over 64 MiB images built to make a carver walk the same
# structure again and again (repeated headers of every type, chains, sizes that
# point far ahead, loops; see bench/hostile.py), each timed as a multiple of the
# time for 64 MiB of random data. The aim is no case above 10x. Only the audit
# file is written (-w), as the helper writes no files while it scans.
#
# usage: bench/hostile.sh [limit seconds per case, default 60]
# PICTAVO_CARVE=path picks the pictavo-carve build (default: build/src/carve/).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
work="$here/work/hostile"
limit="${1:-60}"
carve="${PICTAVO_CARVE:-$repo/build/src/carve/pictavo-carve}"
[ -x "$carve" ] || { echo "hostile: no pictavo-carve at $carve (build first, or set PICTAVO_CARVE)" >&2; exit 1; }
for tool in python3 bc timeout; do
  command -v $tool >/dev/null || { echo "hostile: needs $tool (apt-get install ${tool/timeout/coreutils})" >&2; exit 1; }
done
mkdir -p "$work"
table="$repo/src/engine/type_table.cpp"
if [ ! -f "$work/.done" ] || [ "$table" -nt "$work/.done" ] || [ "$here/hostile.py" -nt "$work/.done" ] || [ "$here/make_hostile.py" -nt "$work/.done" ]; then
  rm -f "$work"/*.img
  python3 "$here/hostile.py" "$table" "$work"
  # Walk-specific cases (one per format family's own structure), beside the generic ones.
  python3 "$here/make_hostile.py" "$work"
  touch "$work/.done"
fi

now() { date +%s.%N; }
run() {  # image, engine options -> seconds (best of two short runs), or the limit
  local best="" t0 t1 s status
  for _ in 1 2; do
    rm -rf "$work/out"
    t0=$(now)
    status=0
    timeout -k 5 "$limit" "$carve" $2 -Q -w -i "$1" -o "$work/out" >/dev/null 2>&1 || status=$?
    t1=$(now)
    [ $status -eq 124 ] && { echo "$limit"; return; }
    s=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$s < $best" | bc -l)" = 1 ]; then best=$s; fi
    [ "$(echo "$s > 5" | bc -l)" = 1 ] && break   # a second run only evens out short ones
  done
  echo "$best"
}
found() { grep -vc '^#' "$work/out/audit.txt" 2>/dev/null || true; }
for img in "$work"/*.img; do cat "$img" >/dev/null; done
# -q is how the helper scans (headers on block starts); without it every byte is a
# possible start, as pictavo-carve does by default.
base_q=$(run "$work/random.img" -q)
base_all=$(run "$work/random.img" "")
printf 'pictavo-carve: %s; limit %s s a case\n' "$("$carve" -V 2>&1 | head -n1)" "$limit"
printf '%-16s %27s   %27s\n' "" "-q (as the helper)" "every byte"
printf '%-16s %9s %9s %7s   %9s %9s %7s\n' case seconds "x random" found seconds "x random" found
printf '%-16s %9.2f %9s %7s   %9.2f %9s %7s\n' random "$base_q" 1.0 - "$base_all" 1.0 -
worst=0
for img in "$work"/*.img; do
  name=$(basename "$img" .img)
  [ "$name" = random ] && continue
  line=$(printf '%-16s' "$name")
  mark=""
  for mode in -q ""; do
    if [ "$mode" = -q ]; then base=$base_q; else base=$base_all; fi
    s=$(run "$img" "$mode")
    ratio=$(echo "$s / $base" | bc -l)
    f=$(found)
    [ "$(echo "$s >= $limit" | bc -l)" = 1 ] && f="stopped"
    line+=$(printf ' %9.2f %9.1f %7s  ' "$s" "$ratio" "$f")
    [ "$(echo "$ratio > 10" | bc -l)" = 1 ] && mark="  > 10x"
    [ "$(echo "$ratio > $worst" | bc -l)" = 1 ] && worst=$ratio
  done
  echo "$line$mark"
done
printf 'worst: %.1f x random ("stopped": at the limit, so at least that)\n' "$worst"
