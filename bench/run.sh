#!/usr/bin/env bash
# Engine scan speed against a plain sequential read of the same cached image, and
# the engine's I/O amplification, on two images: a card with random filler between
# the files, and a dense one where the files follow each other. Both modes: headers
# at block starts (-q, as the helper scans) and every byte (the deep scan).
# Usage: bench/run.sh [image MiB, default 3072]
# PICTAVO_BENCH_IMAGES=<folder> puts the two images there instead of bench/work/ (a
# RAM disk, when the disk has no room for them); PICTAVO_BENCH_KINDS="dense" times
# only the dense image.
# PICTAVO_BASELINE=<git revision> also times that revision's engine on one core, side
# by side, for "one core no slower than before".
# Everything else it makes lives under bench/work/ (sample files, the builds, the found lists).
# Every path (mapped, window, plain; all cores and one) must report the same found
# files in each mode; the script fails when they differ.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
work="$here/work"
mib="${1:-3072}"
mkdir -p "$work/samples"
samples="$work/samples"
images="${PICTAVO_BENCH_IMAGES:-$work}"
kinds="${PICTAVO_BENCH_KINDS:-card dense}"
mkdir -p "$images"

# Sample files, made once with standard tools.
if [ ! -f "$samples/.done" ]; then
  echo "making sample files in $samples"
  for i in 1 2 3 4; do   # photos larger than a 4 MiB chunk
    convert -size $((1800 + 200 * i))x1500 xc: -seed $i +noise Random -quality 90 "$samples/noise$i.jpg"
  done
  convert -size 3000x2200 -seed 5 plasma:fractal -quality 97 "$samples/photo_big.jpg"
  for i in 1 2 3 4 5 6; do
    convert -size $((600 + 100 * i))x$((400 + 80 * i)) -seed $i plasma:fractal -quality 85 "$samples/photo$i.jpg"
  done
  for i in 1 2 3; do
    convert -size 640x480 -seed $((10 + i)) plasma:fractal -quality 80 "$samples/page$i.jpg"
    convert -size $((200 + 100 * i))x$((150 + 80 * i)) -seed $((20 + i)) plasma:fractal "$samples/shot$i.png"
  done
  convert -size 320x240 gradient:navy-gold "$samples/icon.gif"
  convert -size 600x400 -seed 3 plasma:fractal -type TrueColor "BMP3:$samples/scan.bmp"
  ff="ffmpeg -hide_banner -loglevel error -y"
  $ff -f lavfi -i testsrc=duration=8:size=640x480:rate=25 -c:v mjpeg -q:v 5 "$samples/clip.avi"
  $ff -f lavfi -i sine=frequency=440:duration=6 -ac 2 -ar 44100 -c:a pcm_s16le "$samples/tone.wav"
  $ff -f lavfi -i testsrc=duration=6:size=640x360:rate=25 -c:v mpeg4 -q:v 4 -movflags faststart -f mov "$samples/movie.mov"
  $ff -f lavfi -i testsrc=duration=6:size=352x288:rate=25 -c:v mpeg1video -b:v 1500k -f mpeg "$samples/video.mpg"
  $ff -f lavfi -i testsrc=duration=6:size=320x240:rate=25 -c:v wmv2 -b:v 800k -f asf "$samples/video.wmv"
  touch "$samples/.done"
fi


status=0
lean_out="txt,pnm"
for kind in $kinds; do
  image="$images/$kind-${mib}.img"
  if [ ! -f "$image" ]; then
    if [ "$kind" = dense ]; then python3 "$here/make_image.py" "$samples" "$image" "$mib" dense
    else python3 "$here/make_image.py" "$samples" "$image" "$mib"; fi
  fi
done

# The engine, built alone with optimisation; and the baseline's, when one is named.
build_bench() {  # source tree, output
  local extra=()  # the image layer the engine reads image formats through, where the tree has it
  [ -f "$1/src/fs/fs_image.cpp" ] && extra=("$1/src/fs/fs_image.cpp" -ltsk)
  # (zlib: an office document's date lies in a deflated member of its archive)
  g++ -std=c++20 -O2 -DNDEBUG -DHELPER_LABEL='"org.pictavo.helper"' -I"$1/src" \
    "$1/bench/engine_bench.cpp" "$1"/src/engine/*.cpp "$1/src/wire/pod.cpp" "${extra[@]}" -pthread -lhs -lz -o "$2"
}
bench_bin="$work/engine_bench"
build_bench "$repo" "$bench_bin"
base_bin=""
if [ -n "${PICTAVO_BASELINE:-}" ]; then
  base_rev=$(git -C "$repo" rev-parse --short "$PICTAVO_BASELINE")
  base_src="$work/baseline-$base_rev"
  if [ ! -d "$base_src" ]; then
    mkdir -p "$base_src"
    git -C "$repo" archive "$base_rev" src/engine src/wire src/fs bench/engine_bench.cpp | tar -x -C "$base_src"
  fi
  base_bin="$base_src/engine_bench"
  [ -x "$base_bin" ] || build_bench "$base_src" "$base_bin"
  # Both engines look for the baseline's full scan, so the types are the same.
  # (a list of names in older trees, a mark on each row of the table in newer ones)
  base_types=$(python3 -c '
import re, sys
text = open(sys.argv[1]).read()
listed = re.search(r"kAllTypeNames\[\] = \{(.*?)nullptr", text, re.S)
names = re.findall(r"\"([^\"]+)\"", listed.group(1)) if listed else \
    list(dict.fromkeys(re.findall(r"\{\"(\w+)\", \d+, \"\w+\", \w+, kFull,", text)))
print(",".join(names))' "$base_src/src/engine/type_table.cpp")
fi

now() { date +%s.%N; }
get() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
best_of_three() {  # output file, then the command; the found list goes to output.list
  local out="$1"; shift
  local best=""
  for _ in 1 2 3; do
    "$@" -l "$out.list.try" >"$out.try"
    local s; s=$(get seconds "$out.try")
    if [ -z "$best" ] || [ "$(echo "$s < $best" | bc -l)" = 1 ]; then
      best=$s; mv "$out.try" "$out"; mv "$out.list.try" "$out.list"
    elif ! cmp -s "$out.list.try" "$out.list"; then
      echo "found files differ between two runs of: $*" >&2; exit 1
    fi
  done
  rm -f "$out.try" "$out.list.try"
}
read_time() {  # best of three cats of the cached image
  local best=""
  for _ in 1 2 3; do
    local t0 t1 s; t0=$(now); cat "$1" >/dev/null; t1=$(now)
    s=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$s < $best" | bc -l)" = 1 ]; then best=$s; fi
  done
  echo "$best"
}

echo "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start; each figure the best of three, cat timed just before each image's runs"
for kind in $kinds; do
  image="$images/$kind-${mib}.img"
  bytes=$(stat -c %s "$image")
  cat "$image" >/dev/null; cat "$image" >/dev/null   # into the page cache
  read_s=$(read_time "$image")
  mbps() { echo "scale=1; $bytes / 1048576 / $1" | bc -l; }
  ratio() { echo "scale=3; $read_s / $1" | bc -l; }
  o="$work/$kind"
  for mode in quick deep; do
    flag=""; [ "$mode" = deep ] && flag=deep
    # The image file mapped, with its helper threads; the same pinned to one processor;
    # read into the read-ahead window (what a block device gets), all cores and one.
    best_of_three "$o.$mode.mapped" "$bench_bin" "$image" mapped $flag
    best_of_three "$o.$mode.one" taskset -c 0 "$bench_bin" "$image" mapped $flag
    best_of_three "$o.$mode.window" "$bench_bin" "$image" window $flag
    best_of_three "$o.$mode.window_one" taskset -c 0 "$bench_bin" "$image" window $flag
  done
  "$bench_bin" "$image" plain -l "$o.quick.plain.list" >"$o.quick.plain"
  # The rows whose header is one byte or none (every block or every byte a candidate
  # for their extractors) left out, to show what the search itself costs.
  best_of_three "$o.quick.lean" "$bench_bin" "$image" mapped -x "$lean_out"
  best_of_three "$o.deep.lean" "$bench_bin" "$image" mapped deep -x "$lean_out"
  if [ -n "$base_bin" ]; then
    best_of_three "$o.quick.base_one" taskset -c 0 "$base_bin" "$image" mapped -t "$base_types"
    best_of_three "$o.quick.here_one" taskset -c 0 "$bench_bin" "$image" mapped -t "$base_types"
    best_of_three "$o.quick.base" "$base_bin" "$image" mapped -t "$base_types"
    best_of_three "$o.quick.here" "$bench_bin" "$image" mapped -t "$base_types"
  fi

  echo
  echo "image:                  $image ($((bytes >> 20)) MiB, $(wc -l <"$image.list") files placed)"
  echo "sequential read (cat):  $(mbps "$read_s") MiB/s"
  for mode in quick deep; do
    m="$o.$mode.mapped"; one="$o.$mode.one"; w="$o.$mode.window"; wone="$o.$mode.window_one"
    target="0.8"; [ "$mode" = deep ] && target="0.3"
    label="-q (block starts)"; [ "$mode" = deep ] && label="every byte (deep)"
    echo "$label:"
    echo "  all cores, mapped:    $(mbps "$(get seconds "$m")") MiB/s, ratio $(ratio "$(get seconds "$m")")  (target >= $target), $(get files "$m") files, amplification $(get amplification "$m")"
    echo "  one core, mapped:     $(mbps "$(get seconds "$one")") MiB/s, ratio $(ratio "$(get seconds "$one")")"
    echo "  all cores, window:    $(mbps "$(get seconds "$w")") MiB/s, ratio $(ratio "$(get seconds "$w")"), amplification $(get amplification "$w"), peak $(get peak_mib "$w") MiB"
    echo "  one core, window:     $(mbps "$(get seconds "$wone")") MiB/s, ratio $(ratio "$(get seconds "$wone")"), peak $(get peak_mib "$wone") MiB"
    for other in "$one" "$w" "$wone"; do
      if ! cmp -s "$m.list" "$other.list"; then
        echo "  found files DIFFER: $m.list against $other.list"; status=1
      fi
    done
  done
  p="$o.quick.plain"
  echo "-q, positioned reads only: $(mbps "$(get seconds "$p")") MiB/s, amplification $(get amplification "$p"), $(get files "$p") files"
  if ! cmp -s "$o.quick.mapped.list" "$p.list"; then
    echo "  found files DIFFER: $o.quick.mapped.list against $p.list"; status=1
  fi
  for mode in quick deep; do
    l="$o.$mode.lean"
    echo "$mode without $lean_out: $(mbps "$(get seconds "$l")") MiB/s, ratio $(ratio "$(get seconds "$l")"), all cores, mapped, $(get files "$l") files"
  done
  if [ -n "$base_bin" ]; then
    echo "baseline $base_rev, -q, its full scan's $(echo "$base_types" | tr ',' '\n' | wc -l) types in both:"
    echo "  one core:  $(get seconds "$o.quick.base_one") s there, $(get seconds "$o.quick.here_one") s here"
    echo "  all cores: $(get seconds "$o.quick.base") s there, $(get seconds "$o.quick.here") s here"
  fi
done
echo
echo "load $(cut -d' ' -f1-3 /proc/loadavg) at the end"
[ "$status" = 0 ] && echo "found files: identical on every path in each mode"
exit $status
