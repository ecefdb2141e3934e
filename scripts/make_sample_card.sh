#!/usr/bin/env bash
# Makes a small memory-card image without root: a FAT file system with the
# sample pictures, media and documents on it, then formatted again so only the
# data clusters remain and a carver has to find the files.
#   make_sample_card.sh <image> [folder of files to put on it]
set -euo pipefail

image="${1:?usage: make_sample_card.sh <image> [sample folder]}"
samples="${2:-$(cd "$(dirname "$0")" && pwd)/sample}"

for tool in mkfs.vfat mcopy mmd; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || {
    echo "make_sample_card.sh: $tool is missing (packages dosfstools, mtools)" >&2; exit 1; }
done
PATH="$PATH:/usr/sbin:/sbin"

rm -f "$image"
truncate -s 8M "$image"
mkfs.vfat -n PICTAVO "$image" >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i "$image" ::/DCIM ::/MEDIA ::/DOCS
shopt -s nullglob
for f in "$samples"/*; do
  case "${f,,}" in
    *.jpg|*.jpeg|*.png|*.gif|*.bmp) dest=::/DCIM ;;
    *.wav|*.avi|*.mov|*.mpg|*.wmv) dest=::/MEDIA ;;
    *.pdf|*.doc|*.xls|*.ppt|*.htm|*.html) dest=::/DOCS ;;
    *) continue ;;
  esac
  mcopy -i "$image" "$f" "$dest/"
done
# Formatting again forgets the directories; the clusters keep the data.
mkfs.vfat -n PICTAVO "$image" >/dev/null
echo "$image"
