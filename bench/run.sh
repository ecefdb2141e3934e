#!/usr/bin/env bash
# Engine scan speed against a plain sequential read of the same cached image, and
# the engine's I/O amplification. Usage: bench/run.sh [image MiB, default 3072]
# Everything it makes lives under bench/work/ (sample files, the image, the build).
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
  "$here/engine_bench.cpp" "$repo"/src/engine/*.cpp "$repo/src/wire/pod.cpp" -pthread -o "$bench_bin"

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
best_of_three() {  # output file, then the command
  local out="$1"; shift
  local best=""
  for _ in 1 2 3; do
    "$@" >"$out.try"
    local s; s=$(get seconds "$out.try")
    if [ -z "$best" ] || [ "$(echo "$s < $best" | bc -l)" = 1 ]; then best=$s; mv "$out.try" "$out"; fi
  done
  rm -f "$out.try"
}
best_of_three "$work/engine.out" "$bench_bin" "$image"
one_core_out="$work/engine_one_core.out"
best_of_three "$one_core_out" taskset -c 0 "$bench_bin" "$image"
plain_out="$work/engine_plain.out"
"$bench_bin" "$image" plain >"$plain_out"

eng_s=$(get seconds "$work/engine.out")
amp=$(get amplification "$work/engine.out")
one_s=$(get seconds "$one_core_out")
plain_s=$(get seconds "$plain_out")
plain_amp=$(get amplification "$plain_out")
files=$(get files "$work/engine.out")
plain_files=$(get files "$plain_out")

mbps() { echo "scale=1; $bytes / 1048576 / $1" | bc -l; }
echo "image:                  $image ($((bytes >> 20)) MiB, $(wc -l <"$image.list") files placed, $(nproc) cores)"
echo "sequential read (cat):  $(mbps "$read_s") MiB/s"
echo "engine, all types, -q:  $(mbps "$eng_s") MiB/s, $files files found"
echo "speed ratio:            $(echo "scale=3; $read_s / $eng_s" | bc -l)   (target >= 0.8)"
echo "I/O amplification:      $amp   (target <= 1.05)"
echo "engine on one core:     $(mbps "$one_s") MiB/s, ratio $(echo "scale=3; $read_s / $one_s" | bc -l) (reader and scan share it)"
echo "without the window:     $(mbps "$plain_s") MiB/s, amplification $plain_amp, $plain_files files found"
