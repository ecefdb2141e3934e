#!/usr/bin/env bash
# Engine scan speed against a plain sequential read of the same cached image, and
# the engine's I/O amplification. Usage: bench/run.sh [image MiB, default 3072]
# Everything it makes lives under bench/work/ (sample files, the image, the build).
# Every path (mapped, window, plain) must report the same found files; the script
# fails when they differ.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
work="$here/work"
mib="${1:-3072}"
mkdir -p "$work/samples"
samples="$work/samples"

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

image="$work/card-${mib}.img"
if [ ! -f "$image" ]; then
  python3 "$here/make_image.py" "$samples" "$image" "$mib"
fi

# The engine, built alone with optimisation.
bench_bin="$work/engine_bench"
g++ -std=c++20 -O2 -DNDEBUG -DHELPER_LABEL='"org.pictavo.helper"' -I"$repo/src" \
  "$here/engine_bench.cpp" "$repo"/src/engine/*.cpp "$repo/src/wire/pod.cpp" -pthread -lhs -o "$bench_bin"

bytes=$(stat -c %s "$image")
cat "$image" >/dev/null; cat "$image" >/dev/null   # into the page cache

now() { date +%s.%N; }
get() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
# Best of three runs each, so that a busy machine disturbs the ratio less.
read_s=""
for _ in 1 2 3; do
  t0=$(now); cat "$image" >/dev/null; t1=$(now)
  s=$(echo "$t1 - $t0" | bc -l)
  if [ -z "$read_s" ] || [ "$(echo "$s < $read_s" | bc -l)" = 1 ]; then read_s=$s; fi
done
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
# The image file mapped, with the threads that fault pages in and note footers ahead.
best_of_three "$work/engine.out" "$bench_bin" "$image" mapped
# The same pinned to one processor: no threads, the scan faults its pages in itself.
one_core_out="$work/engine_one_core.out"
best_of_three "$one_core_out" taskset -c 0 "$bench_bin" "$image" mapped
# Read into the read-ahead window by its reader threads, and pinned to one processor.
window_out="$work/engine_window.out"
best_of_three "$window_out" "$bench_bin" "$image" window
window_one_out="$work/engine_window_one_core.out"
best_of_three "$window_one_out" taskset -c 0 "$bench_bin" "$image" window
plain_out="$work/engine_plain.out"
"$bench_bin" "$image" plain -l "$plain_out.list" >"$plain_out"

eng_s=$(get seconds "$work/engine.out")
amp=$(get amplification "$work/engine.out")
one_s=$(get seconds "$one_core_out")
win_s=$(get seconds "$window_out")
win_amp=$(get amplification "$window_out")
win_one_s=$(get seconds "$window_one_out")
win_peak=$(get peak_mib "$window_out")
plain_s=$(get seconds "$plain_out")
plain_amp=$(get amplification "$plain_out")
files=$(get files "$work/engine.out")
plain_files=$(get files "$plain_out")

same="identical on every path ($files files)"
status=0
for other in "$one_core_out" "$window_out" "$window_one_out" "$plain_out"; do
  if ! cmp -s "$work/engine.out.list" "$other.list"; then
    same="DIFFER: $work/engine.out.list against $other.list"
    status=1
  fi
done

mbps() { echo "scale=1; $bytes / 1048576 / $1" | bc -l; }
ratio() { echo "scale=3; $read_s / $1" | bc -l; }
echo "image:                  $image ($((bytes >> 20)) MiB, $(wc -l <"$image.list") files placed, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "sequential read (cat):  $(mbps "$read_s") MiB/s"
echo "engine, all types, -q:  $(mbps "$eng_s") MiB/s, $files files found (file mapped; helper threads fault pages in and note footers ahead)"
echo "speed ratio:            $(ratio "$eng_s")   (target >= 0.8)"
echo "I/O amplification:      $amp   (target <= 1.05)"
echo "engine on one core:     $(mbps "$one_s") MiB/s, ratio $(ratio "$one_s") (file mapped, scan and faulting-in share it)"
echo "through the window:     $(mbps "$win_s") MiB/s, ratio $(ratio "$win_s"), amplification $win_amp (two reader threads)"
echo "memory, window:         $win_peak MiB at peak (the read-ahead window and the found list)"
echo "window on one core:     $(mbps "$win_one_s") MiB/s, ratio $(ratio "$win_one_s") (readers and scan share it)"
echo "without the window:     $(mbps "$plain_s") MiB/s, amplification $plain_amp, $plain_files files found"
echo "found files:            $same"
exit $status
