#!/bin/bash
# Makes the small card image the packaging tests recover from: a few fixtures,
# each on a 4 KiB boundary with a zero block after it. Prints the fixture
# names it used, one a line. Arguments: the image to write, the fixtures folder.
set -eu
card="$1"; fixtures="$2"
files=(photo.jpg picture.png drawing.gif tiny.bmp tone.wav)
: >"$card"
for f in "${files[@]}"; do
  cat "$fixtures/$f" >>"$card"
  size=$(stat -c %s "$card")
  head -c $(( (4096 - size % 4096) % 4096 + 4096 )) /dev/zero >>"$card"
done
chmod 0644 "$card"   # the helper opens an image as the client
printf '%s\n' "${files[@]}"
