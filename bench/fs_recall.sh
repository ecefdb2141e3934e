#!/usr/bin/env bash
# What a scan gets back when the file system still knows the files: pictavo-cli
# (file system first, then carving) beside The Sleuth Kit's tsk_recover -e and
# PhotoRec, on four volumes made by the real tools, each the same story:
#   folders (with spaces, non-ASCII letters, a name over 64 characters), the files
#   copied in, the rest of the volume filled, every third file deleted to make
#   holes, larger files written into the holes (so they lie in pieces), then about
#   half of the files and one whole folder deleted.
#   fat32  FAT32 behind an MBR partition table, as cards have (mkfs.vfat, mtools)
#   exfat  exFAT (mkfs.exfat, exfat-fuse on a loop device)
#   ntfs   NTFS (mkfs.ntfs, ntfs-3g)
#   ext4   ext4 (mkfs.ext4, the kernel's driver on a loop device)
# Scores per scenario, for live and deleted files, contiguous and in pieces:
# byte-exact, byte-exact with the right name, byte-exact in the right folder; and
# precision (outputs that are exactly one original; the zero filler left out).
# Where each file lay and whether it was in pieces is read from the volume before
# the deletions. Then the file-system pass alone on a 32 GiB sparse card with
# 10,000 files: its time and the helper's memory per listed file.
#
# usage: bench/fs_recall.sh [scenario... | card]   (default: all four and card; root)
# Everything lives under bench/work/fs_recall/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
work="$here/work/fs_recall"
build="${PICTAVO_BUILD:-$repo/build}"
cli="$build/src/cli/pictavo-cli"
helper="$build/src/bridge/PictavoHelper"
probe="$build/tests/fs/fs_probe"
for f in "$cli" "$helper" "$probe"; do [ -x "$f" ] || { echo "fs_recall: $f is not built" >&2; exit 1; }; done
[ "$(id -u)" -eq 0 ] || { echo "fs_recall: needs root (loop devices, FUSE mounts)" >&2; exit 1; }
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(fat32 exfat ntfs ext4 card)
mkdir -p "$work"
export MTOOLS_SKIP_CHECK=1

# --- corpus: pictures made by ImageMagick, and files installed packages brought ---
corpus="$work/corpus"
if [ ! -f "$corpus/.done" ]; then
  rm -rf "$corpus"; mkdir -p "$corpus/small" "$corpus/large"
  for i in $(seq 1 24); do
    convert -seed "$i" -size "$((300 + i * 37))x$((200 + i * 23))" plasma:fractal -quality 88 "$corpus/small/photo_$i.jpg"
  done
  for i in $(seq 1 10); do
    convert -seed "$((100 + i))" -size "$((560 + i * 40))x$((420 + i * 30))" plasma:fractal -quality 92 "$corpus/large/big_$i.jpg"
  done
  find /usr/share -type f \( -iname '*.png' -o -iname '*.pdf' -o -iname '*.html' -o -iname '*.svg' -o -iname '*.gif' \) \
       -size +6k -size -400k 2>/dev/null | sort | awk 'NR % 9 == 0' | head -40 |
    while read -r f; do cp "$f" "$corpus/small/pkg_$(basename "$f")"; done
  touch "$corpus/.done"
fi
mapfile -t small < <(find "$corpus/small" -type f | sort)
mapfile -t large < <(find "$corpus/large" -type f | sort)
folders=("DCIM/100CANON" "Urlaub Sommer 2024" "Fotos Ärger é" "Archiv")
longname="ein sehr langer Dateiname der mehr als vierundsechzig Zeichen hat und weiter geht.jpg"

# --- the volume's operations, per kind -------------------------------------------
# mk IMAGE; mnt IMAGE; put SRC DEST; rmf PATH; rmd PATH; fill; umnt
mountpoint_dir="$work/mnt"
loopdev=""
mk() {
  rm -f "$1"; truncate -s 96M "$1"
  case "$kind" in
    fat32) printf 'start=2048, type=c\n' | sfdisk -q "$1"
           mkfs.vfat -F 32 -s 2 -n CARD --offset 2048 "$1" $(( (96 - 1) * 1024 )) >/dev/null 2>&1 ;;
    exfat) mkfs.exfat -L STICK "$1" >/dev/null ;;
    ntfs)  mkfs.ntfs -F -q -L DISK "$1" >/dev/null 2>&1 ;;
    ext4)  mkfs.ext4 -q -F -L LINUX "$1" ;;
  esac
}
mnt() {
  [ "$kind" = fat32 ] && return 0   # mtools works on the image itself
  mkdir -p "$mountpoint_dir"
  case "$kind" in
    exfat) loopdev=$(losetup -f --show "$1"); mount.exfat-fuse "$loopdev" "$mountpoint_dir" >/dev/null ;;
    ntfs)  ntfs-3g "$1" "$mountpoint_dir" ;;
    ext4)  loopdev=$(losetup -f --show "$1"); mount "$loopdev" "$mountpoint_dir" ;;
  esac
}
umnt() {
  [ "$kind" = fat32 ] && return 0
  sync; umount "$mountpoint_dir"
  [ -z "$loopdev" ] || losetup -d "$loopdev"
  loopdev=""
}
fatimg() { echo "$image@@1048576"; }
put() {  # SRC DEST (DEST relative to the root); false when it does not fit
  if [ "$kind" = fat32 ]; then mcopy -i "$(fatimg)" "$1" "::/$2" 2>/dev/null
  else cp "$1" "$mountpoint_dir/$2" 2>/dev/null || { rm -f "$mountpoint_dir/$2"; return 1; }; fi
}
mkd() { if [ "$kind" = fat32 ]; then mmd -i "$(fatimg)" "::/$1"; else mkdir -p "$mountpoint_dir/$1"; fi; }
rmf() { if [ "$kind" = fat32 ]; then mdel -i "$(fatimg)" "::/$1"; else rm -f "$mountpoint_dir/$1"; fi; }
rmd() { if [ "$kind" = fat32 ]; then mdeltree -i "$(fatimg)" "::/$1"; else rm -rf "$mountpoint_dir/$1"; fi; }
fill() {  # zeros until the volume is full, in pieces so every last cluster is taken
  head -c 1048576 /dev/zero >"$work/zero1m"; head -c 16384 /dev/zero >"$work/zero16k"
  local n=0
  while put "$work/zero1m" "filler$n.bin"; do n=$((n + 1)); done
  while put "$work/zero16k" "filler$n.bin"; do n=$((n + 1)); done
}

make_scenario() {
  image="$work/$kind.img"
  local list="$work/$kind.files"
  [ -f "$image" ] && [ -f "$work/$kind.manifest" ] && [ -f "$work/$kind.holes" ] && return 0
  mk "$image"; mnt "$image"
  mkd "DCIM"; for d in "${folders[@]}"; do mkd "$d"; done
  : >"$list"
  local i=0
  for f in "${small[@]}"; do
    local d="${folders[$((i % ${#folders[@]}))]}" name; name=$(basename "$f")
    [ "$i" -eq 5 ] && name="$longname"
    put "$f" "$d/$name" && printf '%s\t%s\n' "$f" "$d/$name" >>"$list"
    i=$((i + 1))
  done
  fill
  # Holes: every third file, then larger files written into them.
  awk -F'\t' 'NR % 3 == 0 {print $2}' "$list" | while IFS= read -r p; do rmf "$p"; done
  awk -F'\t' 'NR % 3 == 0' "$list" >"$work/$kind.holes"   # deleted first: not scored, yet originals
  awk -F'\t' 'NR % 3 != 0' "$list" >"$list.kept"
  i=0
  for f in "${large[@]}"; do
    local d="${folders[$((i % ${#folders[@]}))]}"
    put "$f" "$d/$(basename "$f")" && printf '%s\t%s\n' "$f" "$d/$(basename "$f")" >>"$list.kept"
    i=$((i + 1))
  done
  mv "$list.kept" "$list"
  umnt
  "$probe" "$image" >"$work/$kind.before"   # where each file lies, before anything else is deleted
  mnt "$image"
  # About half of the files, and one whole folder.
  awk -F'\t' 'NR % 2 == 0 {print $2}' "$list" | grep -v '^Archiv/' | while IFS= read -r p; do rmf "$p"; done
  rmd "Archiv"
  umnt
  python3 "$here/fs_recall.py" manifest "$list" "$work/$kind.before" "$work/$kind.holes" >"$work/$kind.manifest"
}

now() { date +%s.%N; }
run_helper_cli() {  # the pictavo-cli arguments; a helper of its own on a private socket
  local sock="$work/helper.socket"; rm -f "$sock"
  systemd-socket-activate -l "$sock" --fdname=Listener -E PICTAVO_AUTHORIZATION=environment "$helper" \
    >>"$work/helper.log" 2>&1 &
  local activator=$!
  for _ in $(seq 1 200); do [ -S "$sock" ] && break; sleep 0.02; done
  PICTAVO_SOCKET="$sock" "$cli" "$@"
  local status=$?
  kill "$activator" 2>/dev/null || true; wait "$activator" 2>/dev/null || true
  return $status
}

summary="$work/scores"; : >"$summary"
for kind in "${scenarios[@]}"; do
  [ "$kind" = card ] && continue
  echo "== $kind"
  make_scenario
  rm -rf "$work/$kind.pictavo" "$work/$kind.tsk" "$work/$kind.photorec"
  t0=$(now)
  run_helper_cli recover --quiet --image "$image" --out "$work/$kind.pictavo" >"$work/$kind.pictavo.log" 2>&1 || true
  t1=$(now)
  offset=(); [ "$kind" = fat32 ] && offset=(-o 2048)
  tsk_recover -e "${offset[@]}" "$image" "$work/$kind.tsk" >/dev/null 2>&1 || true
  t2=$(now)
  mkdir -p "$work/$kind.photorec"
  (cd "$work/$kind.photorec" &&
   photorec /log /d "$work/$kind.photorec/recup" /cmd "$image" partition_none,options,paranoid,fileopt,everything,enable,search >/dev/null 2>&1) || true
  t3=$(now)
  printf 'time: pictavo %.1f s, tsk_recover %.1f s, photorec %.1f s\n' "$(echo "$t1 - $t0" | bc)" "$(echo "$t2 - $t1" | bc)" "$(echo "$t3 - $t2" | bc)"
  # pictavo-cli puts a partition's listed files under its name: the folder path
  # below that is the original one.
  python3 "$here/fs_recall.py" score "$work/$kind.manifest" \
    pictavo="$work/$kind.pictavo" tsk_recover="$work/$kind.tsk" photorec="$work/$kind.photorec" |
    tee "$work/$kind.score"
  sed -n "s/^SCORE /$kind SCORE /p" "$work/$kind.score" >>"$summary"
done

for kind in "${scenarios[@]}"; do
  [ "$kind" = card ] || continue
  echo "== card: the file-system pass on a 32 GiB sparse FAT32 card with 10,000 files"
  card="$work/card32g.img"
  if [ ! -f "$card.done" ]; then
    rm -f "$card"; truncate -s 32G "$card"
    mkfs.vfat -F 32 -n BIG "$card" >/dev/null 2>&1
    src="$work/card-files"; rm -rf "$src"; mkdir -p "$src"
    python3 - "$src" <<'PY'
import os, sys
for d in range(100):
    os.makedirs(os.path.join(sys.argv[1], "DIR%03d" % d), exist_ok=True)
    for f in range(100):
        with open(os.path.join(sys.argv[1], "DIR%03d" % d, "IMG_%05d.JPG" % (d * 100 + f)), "wb") as out:
            out.write(b"\xff\xd8\xff\xe0" + os.urandom(2000) + b"\xff\xd9")
PY
    mcopy -s -i "$card" "$src"/* ::/
    rm -rf "$src"; touch "$card.done"
  fi
  empty="$work/card32g-empty.img"
  [ -f "$empty" ] || { truncate -s 32G "$empty"; mkfs.vfat -F 32 -n BIG "$empty" >/dev/null 2>&1; }
  python3 "$here/fs_pass.py" "$helper" "$card" "$empty"
done
[ -s "$summary" ] && python3 "$here/fs_recall.py" summary "$summary"
exit 0
