#!/usr/bin/env bash
# Hostile data against random data: a full scan (every type of "all" and the document
# types outside it) of each 64 MiB image of bench/make_hostile.py, timed next to one of
# random bytes. Each should take no more than 10 times the random image's time.
# Usage: bench/hostile.sh   (PICTAVO_BUILD names the build folder, default build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
carve="$repo/${PICTAVO_BUILD:-build}/src/carve/pictavo-carve"
work="$here/work/hostile"
[ -x "$carve" ] || { echo "build pictavo-carve first ($carve)"; exit 1; }
[ -f "$work/random.img" ] || python3 "$here/make_hostile.py" "$work"
types="all,doc,xls,ppt,sxw,sxc,sxi,docx,xlsx,pptx,odt,ods,odp,epub,svg"
run() {  # prints the seconds of one scan
  rm -rf "$work/out"
  local start end
  start=$(date +%s.%N)
  "$carve" -q -Q -w -t "$types" -i "$1" -o "$work/out" >/dev/null 2>&1 || { echo "scan of $1 failed" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
base=$(run "$work/random.img")
printf '%-14s %8.3f s\n' random.img "$base"
for image in "$work"/*.img; do
  name=$(basename "$image")
  [ "$name" = random.img ] && continue
  t=$(run "$image")
  printf '%-14s %8.3f s  %5.1f x random\n' "$name" "$t" "$(echo "$t / $base" | bc -l)"
done
