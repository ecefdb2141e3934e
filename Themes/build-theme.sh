#!/usr/bin/env bash
# Builds the theme archive default.zip from the SVG sources in art/.
#   build-theme.sh ART_DIR WORK_DIR OUTPUT_ZIP
# Each row below is one entry of the archive: its path, the SVG it is drawn
# from, the size it is rendered at, and the colours of its state. Templates
# carry @NAME@ placeholders so one drawing serves every state of a control.
# Needs rsvg-convert (librsvg2-bin; RSVG_CONVERT names it); the archive is written by cmake -E tar
# (CMAKE names the cmake to use) with fixed dates, so a rebuild of the same
# sources gives the same bytes.
set -euo pipefail

art=$1
work=$2
out=$3
cmake=${CMAKE:-cmake}
rsvg_convert=${RSVG_CONVERT:-rsvg-convert}

rm -rf "$work"
mkdir -p "$work"

# state sets: name=value pairs separated by blanks
toolbar_normal="HALO=#ffffff HALO_OPACITY=0 INK=#e6f6f2 DY=0"
toolbar_current="HALO=#ffffff HALO_OPACITY=0.24 INK=#ffffff DY=0"
toolbar_pressed="HALO=#000000 HALO_OPACITY=0.28 INK=#cfe9e3 DY=1"
big_normal="TOP=#35998a BOTTOM=#227065 EDGE=#1b5a52 SHINE=0.35"
big_current="TOP=#4cb9a7 BOTTOM=#2d8a7b EDGE=#1f6a61 SHINE=0.55"
big_pressed="TOP=#17504a BOTTOM=#236f63 EDGE=#123f39 SHINE=0"
card_off="CARD=#ffffff EDGE=#cddcd8 EDGE_WIDTH=1.5 BADGE_OPACITY=0 C1=#9fb5af C2=#b7c8c3 C3=#c9d6d2"
card_on="CARD=#eef8f5 EDGE=#2e8b75 EDGE_WIDTH=3 BADGE_OPACITY=1 C1=#2c8276 C2=#5fb39f C3=#f2a93b"
box_off="BOX=#ffffff EDGE=#9fb5af TICK_OPACITY=0"
box_on="BOX=#2e8b75 EDGE=#2e8b75 TICK_OPACITY=1"

# entry path | source | width | height | state set | glyph fragment
entries=(
  "application/application.png|application.svg|256|256||"
  "image/base/bg.png|bg.svg|760|560||"
  "image/toolbar/home-normal.png|toolbar-home.svg|48|36|$toolbar_normal|"
  "image/toolbar/home-current.png|toolbar-home.svg|48|36|$toolbar_current|"
  "image/toolbar/home-pressed.png|toolbar-home.svg|48|36|$toolbar_pressed|"
  "image/toolbar/help-normal.png|toolbar-help.svg|48|36|$toolbar_normal|"
  "image/toolbar/help-current.png|toolbar-help.svg|48|36|$toolbar_current|"
  "image/toolbar/help-pressed.png|toolbar-help.svg|48|36|$toolbar_pressed|"
  "image/base/big-normal.png|big-button.svg|40|40|$big_normal|"
  "image/base/big-current.png|big-button.svg|40|40|$big_current|"
  "image/base/big-pressed.png|big-button.svg|40|40|$big_pressed|"
  "image/content/all-normal.png|type-card.svg|156|192|$card_off|glyph-all.svg"
  "image/content/all-pressed.png|type-card.svg|156|192|$card_on|glyph-all.svg"
  "image/content/photo-normal.png|type-card.svg|156|192|$card_off|glyph-photo.svg"
  "image/content/photo-pressed.png|type-card.svg|156|192|$card_on|glyph-photo.svg"
  "image/content/media-normal.png|type-card.svg|156|192|$card_off|glyph-media.svg"
  "image/content/media-pressed.png|type-card.svg|156|192|$card_on|glyph-media.svg"
  "image/content/document-normal.png|type-card.svg|156|192|$card_off|glyph-document.svg"
  "image/content/document-pressed.png|type-card.svg|156|192|$card_on|glyph-document.svg"
  "image/content/deep-normal.png|check-box.svg|18|18|$box_off|"
  "image/content/deep-pressed.png|check-box.svg|18|18|$box_on|"
  "image/base/disk.png|disk.svg|48|48||"
  "image/base/folder-20.png|folder-20.svg|20|20||"
  "image/base/file-20.png|file-20.svg|20|20||"
  "image/base/search.png|search.svg|32|32||"
  "image/base/usb.png|usb.svg|32|32||"
)

paths=()
for row in "${entries[@]}"; do
  IFS='|' read -r path source width height states glyph <<<"$row"
  svg="$work/svg/${path%.png}.svg"
  mkdir -p "$(dirname "$svg")" "$work/zip/$(dirname "$path")"
  text=$(<"$art/$source")
  if [ -n "$glyph" ]; then
    text=${text//@GLYPH@/$(<"$art/$glyph")}
  fi
  for pair in $states; do
    text=${text//@${pair%%=*}@/${pair#*=}}
  done
  if [[ $text == *@[A-Z]*@* ]]; then
    echo "build-theme.sh: $path: a placeholder of $source has no value" >&2
    exit 1
  fi
  printf '%s\n' "$text" >"$svg"
  "$rsvg_convert" --width "$width" --height "$height" --format png "$svg" -o "$work/zip/$path"
  paths+=("$path")
done

# Fixed dates and a fixed order keep the archive's bytes stable.
(cd "$work/zip" && find . -exec touch -h -d '2026-01-01 00:00:00' {} + &&
   "$cmake" -E tar cf "$work/default.zip" --format=zip --mtime='2026-01-01 00:00:00' "${paths[@]}")
mv "$work/default.zip" "$out"
