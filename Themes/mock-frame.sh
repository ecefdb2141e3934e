#!/usr/bin/env bash
# Composes a still of the main frame from the built theme pictures, placed by
# the numbers of face.xml, so the skin can be judged whole before the program
# draws it:   mock-frame.sh THEME_ZIP_DIR OUTPUT.png
# THEME_ZIP_DIR is the unpacked archive (build-theme.sh leaves it in
# WORK_DIR/zip). Needs ImageMagick. Labels use the DejaVu fonts.
set -euo pipefail
z=$1
out=$2
font=DejaVu-Sans-Bold
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# a large button for a label: caps of 14, the 12-pixel middle tiled under it
button() { # label width-of-label output
  convert "$z/image/base/$4" -crop 14x40+0+0 +repage "$tmp/l.png"
  convert "$z/image/base/$4" -crop 12x40+14+0 +repage "$tmp/m.png"
  convert "$z/image/base/$4" -crop 14x40+26+0 +repage "$tmp/r.png"
  convert -size "$2"x40 tile:"$tmp/m.png" "$tmp/mid.png"
  convert "$tmp/l.png" "$tmp/mid.png" "$tmp/r.png" +append \
    -font "$font" -pointsize 16 -fill white -annotate +14+25 "$1" "$3"
}
button Next 40 "$tmp/next.png" big-normal.png
button Back 42 "$tmp/back.png" big-current.png
button Scan 42 "$tmp/scan.png" big-pressed.png

convert "$z/image/base/bg.png" \
  \( "$z/application/application.png" -resize 48x48 \) -geometry +14+12 -composite \
  -font "$font" -pointsize 22 -fill white -annotate +72+44 "Pictavo" \
  "$z/image/toolbar/home-normal.png" -geometry +662+5 -composite \
  "$z/image/toolbar/help-current.png" -geometry +710+5 -composite \
  -font DejaVu-Sans -pointsize 12 -fill '#e6f6f2' -annotate +668+56 "Home" -annotate +721+56 "Help" \
  -font DejaVu-Sans -pointsize 17 -fill '#26463f' -annotate +196+132 "To get started, please check Recovery Options below." \
  "$z/image/content/all-pressed.png" -geometry +34+190 -composite \
  "$z/image/content/photo-normal.png" -geometry +212+190 -composite \
  "$z/image/content/media-pressed.png" -geometry +390+190 -composite \
  "$z/image/content/document-normal.png" -geometry +568+190 -composite \
  -font "$font" -pointsize 16 -fill '#26463f' \
  -annotate +97+371 "All" -annotate +262+371 "Photo" -annotate +437+371 "Media" -annotate +598+371 "Document" \
  "$tmp/next.png" -geometry +30+510 -composite \
  "$tmp/back.png" -geometry +560+510 -composite \
  "$tmp/scan.png" -geometry +650+510 -composite \
  "$out"
