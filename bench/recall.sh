#!/usr/bin/env bash
# Byte-exact recall and precision of pictavo-carve against PhotoRec, side by side,
# on six scenarios made from real files:
#   fat32      a FAT32 card the files were copied to, then formatted again
#   exfat      an exFAT volume the files were copied to and deleted from
#   ext4       an ext4 volume made with the files, then the files deleted
#   ext2       an ext2 volume of 1 KiB blocks made with the files, then the files deleted
#   raw        the files laid out in a raw image, random filler between them
#   unaligned  the same at any byte offset (pictavo-carve's every-byte scan, no -q)
# The files come from installed Debian packages (their own pictures, documentation
# pages with and without </html>, texts of every kind, scripts, programs and
# libraries, Python wheels), this machine's package logs, and real tools: ImageMagick,
# exiftool, cwebp, heif-enc, ffmpeg, LibreOffice, SQLite, the MinGW cross compiler and
# NSIS. Missing tools are installed with apt-get; nothing else is downloaded.
# pictavo-carve runs as the helper's full scan (mask 0) runs the engine: all types,
# headers on block boundaries (-q). PhotoRec (Debian's testdisk) runs
# non-interactively on the whole image, every file type.
#
# usage: bench/recall.sh [scenario...]      (default: all six; needs root for
#                                            the exFAT volume, made with exfat-fuse)
# PICTAVO_CARVE=path picks the pictavo-carve build (default: build/src/carve/);
# PICTAVO_BASE=path measures an earlier build beside it, as "base".
# Everything lives under bench/work/recall/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
work="$here/work/recall"
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(fat32 exfat ext4 ext2 raw unaligned)
carve="${PICTAVO_CARVE:-$repo/build/src/carve/pictavo-carve}"
[ -x "$carve" ] || { echo "recall: no pictavo-carve at $carve (build first, or set PICTAVO_CARVE)" >&2; exit 1; }
base="${PICTAVO_BASE:-}"   # an earlier build, measured beside it in the same run
[ -z "$base" ] || [ -x "$base" ] || { echo "recall: no pictavo-carve at $base (PICTAVO_BASE)" >&2; exit 1; }
mkdir -p "$work"

# --- tools ---------------------------------------------------------------------
packages=(imagemagick ffmpeg webp libheif-examples libreoffice-writer-nogui libreoffice-calc-nogui
          libreoffice-impress-nogui testdisk exfatprogs exfat-fuse dosfstools mtools e2fsprogs zip
          libimage-exiftool-perl python3 bc gcc-mingw-w64-x86-64-win32 nsis)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "recall: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
convert=/usr/bin/convert   # Debian's ImageMagick, whatever else is on the PATH
ff="ffmpeg -hide_banner -loglevel error -y -nostdin"

# --- corpus --------------------------------------------------------------------
corpus="$work/corpus"
if [ ! -f "$corpus/.done-2" ]; then
  rm -rf "$corpus"; mkdir -p "$corpus/packages" "$corpus/made"
  echo "recall: collecting files from installed packages"
  # Files Debian packages installed, up to $2 of a type, spread over the sorted list;
  # $3 renames the suffix (jars and wheels are zip archives), $4 keeps only the files
  # a test of that name passes.
  cat /var/lib/dpkg/info/*.list | sort -u >"$work/package-files"
  take() {
    local ext="$1" count="$2" out_ext="${3:-$1}" keep="${4:-true}" n step
    grep -iE "\.$ext\$" "$work/package-files" | while read -r f; do
      [ -f "$f" ] && [ ! -L "$f" ] && s=$(stat -c %s "$f") && [ "$s" -ge 2048 ] && [ "$s" -le $((16 << 20)) ] &&
        "$keep" "$f" && echo "$f"
    done >"$work/found.$ext.$keep" || true
    n=$(wc -l <"$work/found.$ext.$keep")
    [ "$n" -gt 0 ] || return 0
    step=$(( (n + count - 1) / count ))
    awk -v s=$step 'NR % s == 1 || s == 1' "$work/found.$ext.$keep" | head -n "$count" | while read -r f; do
      cp "$f" "$corpus/packages/$(echo "${f%.*}" | cut -d/ -f3- | tr -c 'A-Za-z0-9_\n-' _ | tail -c 100).$out_ext"
    done
  }
  # Generated documentation often has no </html>: such pages are taken on their own.
  no_html_end() { ! grep -qi '</html>' "$1"; }
  has_html_end() { grep -qi '</html>' "$1"; }
  # Scripts are text by their first line.
  shebang() { head -c 2 "$1" | grep -q '^#!'; }
  for ext in jpg png gif bmp pdf wav svg zip ogg mp3 odt; do take $ext 16; done
  take html 24 html has_html_end
  take html 24 html no_html_end
  take xml 24; take c 24; take h 16; take jar 8 zip; take whl 12 zip
  take exe 16; take dll 24
  take json 24; take csv 8; take md 24 md; take txt 24; take ini 12; take conf 16
  take sh 12; take py 24 py shebang; take py 12; take pl 12
  for f in /usr/lib/gcc/x86_64-w64-mingw32/*-win32/*.dll; do    # the compiler's runtime, as shipped
    [ -f "$f" ] && cp "$f" "$corpus/packages/mingw-$(basename "$f")"
  done
  # Logs of this machine's package tools: real logs, of today's formats.
  for f in /var/log/dpkg.log /var/log/apt/history.log /var/log/apt/term.log /var/log/alternatives.log; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -ge 2048 ] && head -c $((4 << 20)) "$f" >"$corpus/packages/$(basename "${f%.*}")-machine.log"
  done

  echo "recall: making files with ImageMagick, exiftool, cwebp, heif-enc, ffmpeg, LibreOffice, SQLite"
  m="$corpus/made"
  for i in 1 2 3 4; do
    $convert -size $((900 + 300 * i))x$((700 + 200 * i)) -seed $i plasma:fractal -quality $((70 + 5 * i)) "$m/photo$i.jpg"
    $convert -size $((300 + 120 * i))x$((200 + 90 * i)) -seed $((10 + i)) plasma:fractal "$m/shot$i.png"
  done
  $convert -size 2400x1800 -seed 9 plasma:fractal +noise Gaussian -quality 92 "$m/camera.jpg"
  # As cameras write them: Exif first, with a thumbnail that is a JPEG of its own inside it.
  $convert -size 160x120 -seed 9 plasma:fractal -quality 75 "$work/thumb.jpg"
  for i in 1 2; do
    $convert -size $((1600 + 400 * i))x$((1200 + 300 * i)) -seed $((60 + i)) plasma:fractal -quality 90 "$m/exif$i.jpg"
    exiftool -q -overwrite_original -Make=Pictavo -Model="Card $i" -DateTimeOriginal="2026:12:18 10:0$i:00" \
      "-ThumbnailImage<=$work/thumb.jpg" "$m/exif$i.jpg"
  done
  $convert -size 2400x1600 -seed 8 plasma:fractal -depth 8 "$m/panorama.png"   # a PNG of several MB
  for i in 1 2; do
    $convert -size $((200 + 100 * i))x$((160 + 60 * i)) -seed $((20 + i)) plasma:fractal -colors 128 "$m/anim$i.gif"
    $convert -size $((400 + 200 * i))x$((300 + 100 * i)) -seed $((30 + i)) plasma:fractal -type TrueColor "BMP3:$m/scan$i.bmp"
    $convert -size $((500 + 100 * i))x400 -seed $((40 + i)) plasma:fractal -compress lzw "$m/page$i.tiff"
    $convert -size $((300 + 100 * i))x300 -seed $((50 + i)) plasma:fractal "$m/layers$i.psd"
    cwebp -quiet -q 80 "$m/shot$i.png" -o "$m/shot$i.webp"
    heif-enc -q 50 "$m/photo$i.jpg" -o "$m/photo$i.heic" >/dev/null
    heif-enc -q 40 "$m/photo$((i + 2)).jpg" -o "$m/photo$((i + 2)).avif" >/dev/null
  done
  $convert -size 2000x1500 -seed 7 plasma:fractal -type TrueColor "BMP3:$m/big.bmp"   # a BMP of 9 MB
  $ff -f lavfi -i testsrc=duration=4:size=640x480:rate=25 -c:v mjpeg -q:v 6 "$m/clip.avi"
  $ff -f lavfi -i testsrc=duration=4:size=640x360:rate=25 -c:v mpeg4 -q:v 5 -movflags faststart -f mov "$m/movie.mov"
  # As phones write them: the media data first, the index after it.
  $ff -f lavfi -i testsrc=duration=4:size=640x360:rate=25 -f lavfi -i sine=duration=4 -c:v mpeg4 -c:a aac -shortest -f mov "$m/phone.mov"
  $ff -f lavfi -i testsrc=duration=4:size=640x360:rate=25 -f lavfi -i sine=duration=4 -c:v mpeg4 -c:a aac -shortest "$m/phone.mp4"
  $ff -f lavfi -i testsrc=duration=4:size=640x360:rate=25 -c:v mpeg4 -movflags faststart "$m/web.mp4"
  $ff -f lavfi -i testsrc=duration=4:size=352x288:rate=25 -c:v mpeg1video -b:v 1500k -f mpeg "$m/video.mpg"
  $ff -f lavfi -i testsrc=duration=4:size=320x240:rate=25 -c:v wmv2 -b:v 800k -f asf "$m/video.wmv"
  $ff -f lavfi -i testsrc=duration=3:size=320x240:rate=25 -c:v mpeg4 -f matroska "$m/video.mkv"
  $ff -f lavfi -i testsrc=duration=3:size=320x240:rate=25 -c:v libvpx -b:v 500k -f webm "$m/video.webm"
  $ff -f lavfi -i testsrc=duration=3:size=176x144:rate=15 -c:v mpeg4 -f 3gp "$m/video.3gp"
  $ff -f lavfi -i sine=frequency=440:duration=5 -c:a libmp3lame -b:a 128k "$m/song.mp3"
  $ff -f lavfi -i sine=frequency=550:duration=5 -c:a aac "$m/voice.m4a"
  $ff -f lavfi -i sine=frequency=660:duration=5 -c:a flac "$m/tone.flac"
  $ff -f lavfi -i sine=frequency=770:duration=5 -c:a libvorbis "$m/tone.ogg"
  $ff -f lavfi -i sine=frequency=880:duration=5 -c:a libopus "$m/tone.opus"
  $ff -f lavfi -i sine=frequency=990:duration=3 -ac 2 -c:a pcm_s16le "$m/tone.wav"
  # More photos as cameras write them: sizes of today's sensors, Exif with the date
  # taken and a thumbnail, some with the orientation set.
  for i in 3 4 5 6 7 8; do
    $convert -size $((2000 + 350 * i))x$((1500 + 250 * i)) -seed $((70 + i)) plasma:fractal +noise Gaussian \
      -quality $((80 + i)) "$m/camera$i.jpg"
    exiftool -q -overwrite_original -Make=Pictavo -Model="Phone $i" -DateTimeOriginal="2025:0$i:1$i 1$i:2$i:3$i" \
      -Orientation#=$(( i % 2 ? 1 : 6 )) "-ThumbnailImage<=$work/thumb.jpg" "$m/camera$i.jpg"
  done
  # Netpbm pictures in each form, and one of them written as text.
  for form in ppm pgm pbm pam; do $convert "$m/shot2.png" "$m/shot2.$form"; done
  $convert "$m/shot1.png" -compress none "$m/plain.ppm"
  # Text of every day: a spreadsheet's CSV, a program's JSON, notes in Markdown.
  python3 - "$m" <<'PYEOF'
import csv, json, random, sys
m = sys.argv[1]
rnd = random.Random(5)
with open(f"{m}/expenses.csv", "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["date", "shop", "item", "amount"])
    for i in range(1500):
        w.writerow([f"2026-{1 + i % 12:02d}-{1 + i % 28:02d}", rnd.choice(["Bakery", "Market", "Kiosk, Ltd"]),
                    rnd.choice(["bread", "milk", "a \"good\" pen"]), f"{rnd.uniform(1, 90):.2f}"])
with open(f"{m}/settings.json", "w") as f:
    json.dump({"user": {"name": "Ana", "shortcuts": [{"key": f"F{i}", "action": f"open {i}"} for i in range(1, 13)]},
               "recent": [f"/home/ana/Pictures/IMG_{i:04d}.jpg" for i in range(400)]}, f, indent=2)
with open(f"{m}/notes.md", "w") as f:
    for i in range(120):
        f.write(f"## Day {i}\n\nWent to the lake with *the camera*; {rnd.randrange(10, 200)} pictures.\n\n")
PYEOF
  # Windows programs made with the cross compiler: with their symbol table and
  # stripped, a program and a library, and an installer that carries its payload after
  # its last section.
  mingw=x86_64-w64-mingw32-gcc
  printf '#include <stdio.h>\nint main(void) { puts("hello from a lost program"); return 0; }\n' >"$work/hello.c"
  printf '__declspec(dllexport) int add(int a, int b) { return a + b; }\n' >"$work/add.c"
  $mingw -O1 -o "$m/hello-symbols.exe" "$work/hello.c"
  $mingw -O1 -s -o "$m/hello-stripped.exe" "$work/hello.c"
  $mingw -O1 -g -o "$m/hello-debug.exe" "$work/hello.c"
  $mingw -O1 -shared -o "$m/add-symbols.dll" "$work/add.c"
  $mingw -O1 -shared -s -o "$m/add-stripped.dll" "$work/add.c"
  printf 'OutFile "%s"\nInstallDir "$TEMP\\lost"\nSection\nSetOutPath $INSTDIR\nFile "%s"\nSectionEnd\n' \
    "$m/setup.exe" "$m/shot1.png" >"$work/setup.nsi"
  makensis -V1 "$work/setup.nsi" >/dev/null
  # Office files from flat ODF sources, in one LibreOffice run.
  lo="$work/lo"; rm -rf "$lo"; mkdir -p "$lo/out"
  body=""; for i in $(seq 1 60); do body+="<text:p>Line $i of a letter that a person wrote and lost.</text:p>"; done
  cat >"$lo/letter.fodt" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>$body</office:text></office:body></office:document>
EOF
  rows=""; for i in $(seq 1 80); do rows+="<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"$i\"><text:p>$i</text:p></table:table-cell><table:table-cell office:value-type=\"float\" office:value=\"$((i * i))\"><text:p>$((i * i))</text:p></table:table-cell></table:table-row>"; done
  cat >"$lo/budget.fods" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet><table:table table:name="Budget">$rows</table:table></office:spreadsheet></office:body></office:document>
EOF
  pages=""; for i in 1 2 3 4 5; do pages+="<draw:page draw:name=\"page$i\"><draw:frame svg:x=\"2cm\" svg:y=\"2cm\" svg:width=\"20cm\" svg:height=\"3cm\"><draw:text-box><text:p>Slide $i of a talk</text:p></draw:text-box></draw:frame></draw:page>"; done
  cat >"$lo/talk.fodp" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body><office:presentation>$pages</office:presentation></office:body></office:document>
EOF
  export HOME="$lo"   # LibreOffice keeps its profile there, not in the user's
  soffice_run() { soffice --headless --norestore --convert-to "$1" --outdir "$lo/out" "${@:2}" >/dev/null 2>&1; }
  for fmt in odt docx doc rtf pdf epub; do soffice_run $fmt "$lo/letter.fodt"; done
  for fmt in ods xlsx xls; do soffice_run $fmt "$lo/budget.fods"; done
  for fmt in odp pptx ppt; do soffice_run $fmt "$lo/talk.fodp"; done
  cp "$lo"/out/* "$m/"
  python3 - "$m/notes.sqlite" <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("create table notes (id integer primary key, text text)")
db.executemany("insert into notes (text) values (?)", [("note %d " % i * 20,) for i in range(2000)])
db.commit()
EOF
  (cd "$work" && mkdir -p zipped && seq 1 5000 >zipped/numbers.txt && cp "$m/shot1.png" zipped/ &&
   rm -f "$m/archive.zip" && zip -q -X -r "$m/archive.zip" zipped)
  # One copy of each content only: the scores are by content.
  sha256sum $(find "$corpus" -type f | sort) | awk 'seen[$1]++ { print $2 }' | xargs -r rm -f
  touch "$corpus/.done-2"
fi
corpus_mib=$(( $(du -sm "$corpus" | cut -f1) + 1 ))
echo "recall: corpus of $(find "$corpus" -type f ! -name '.done*' | wc -l) files, $corpus_mib MiB"

# --- scenarios -------------------------------------------------------------------
image_mib=$(( corpus_mib * 2 + 64 ))
copy_into() {  # folder: every corpus file, in one flat folder
  find "$corpus" -type f ! -name '.done*' -print0 | sort -z | xargs -0 -I{} cp {} "$1/"
}
make_scenario() {
  local name="$1" image="$work/$1.img"
  [ -f "$image" ] && [ -f "$work/$1.manifest" ] && return 0
  rm -f "$image"
  case "$name" in
    fat32)
      # FAT32 needs 65525 clusters at least: 4 KiB ones, as cards use, on 320 MiB or more.
      truncate -s $(( image_mib > 320 ? image_mib : 320 ))M "$image"
      mkfs.vfat -F 32 -S 512 -s 8 -n CARD "$image" >/dev/null
      find "$corpus" -type f ! -name '.done*' -print0 | sort -z |
        xargs -0 sh -c 'mcopy -i "$0" -o -D o "$@" ::/' "$image"
      ;;
    exfat)
      [ "$(id -u)" -eq 0 ] || { echo "recall: exfat needs root (exfat-fuse on a loop device); skipped"; return 1; }
      truncate -s ${image_mib}M "$image"
      mkfs.exfat -c 128K "$image" >/dev/null   # as SDXC cards are formatted
      local dev mnt="$work/mnt"
      dev=$(losetup --find --show "$image")
      mkdir -p "$mnt"
      mount.exfat-fuse "$dev" "$mnt" >/dev/null 2>&1 || { losetup -d "$dev"; echo "recall: cannot mount exFAT here; skipped"; return 1; }
      copy_into "$mnt"; sync
      rm -f "$mnt"/*; sync
      umount "$mnt"; losetup -d "$dev"
      ;;
    ext4)
      local staged="$work/staged"
      rm -rf "$staged"; mkdir -p "$staged"; copy_into "$staged"
      mkfs.ext4 -q -b 4096 -E lazy_itable_init=0 -d "$staged" "$image" ${image_mib}M
      for f in "$staged"/*; do debugfs -w -R "rm /$(basename "$f")" "$image" >/dev/null 2>&1; done
      rm -rf "$staged"
      ;;
    ext2)
      # 1 KiB blocks, as small cards and old systems have: past a file's twelfth block
      # the block of pointers to the next 256 sits between its data blocks.
      local staged="$work/staged"
      rm -rf "$staged"; mkdir -p "$staged"; copy_into "$staged"
      mkfs.ext2 -q -b 1024 -d "$staged" "$image" ${image_mib}M
      for f in "$staged"/*; do debugfs -w -R "rm /$(basename "$f")" "$image" >/dev/null 2>&1; done
      rm -rf "$staged"
      python3 "$here/recall.py" manifest "$corpus" "$image" "$work/$name.manifest" ext2:1024 || { rm -f "$image"; return 1; }
      return 0
      ;;
    raw)
      python3 "$here/recall.py" raw "$corpus" "$image" "$image_mib" || return 1
      ;;
    unaligned)
      # Files embedded at any byte, as in an unaligned image or inside other data.
      python3 "$here/recall.py" unaligned "$corpus" "$image" "$image_mib" "$work/$name.manifest" || { rm -f "$image"; return 1; }
      return 0
      ;;
  esac
  if [ "$name" = fat32 ]; then
    # Formatted again, as a camera or a computer does: new tables, the data left.
    mkfs.vfat -F 32 -S 512 -s 8 -n CARD "$image" >/dev/null
  fi
  python3 "$here/recall.py" manifest "$corpus" "$image" "$work/$name.manifest" || { rm -f "$image"; return 1; }
}

now() { date +%s.%N; }
summary="$work/scores"
: >"$summary"
for name in "${scenarios[@]}"; do
  echo
  echo "== $name"
  make_scenario "$name" || continue
  image="$work/$name.img"
  cat "$image" >/dev/null   # both carvers read it from the page cache
  rm -rf "$work/$name.pictavo" "$work/$name.photorec" "$work/$name.base"
  # The unaligned files are the deep scan's: every byte, not only sector starts.
  mode=(-q); [ "$name" = unaligned ] && mode=()
  runs=(pictavo="$work/$name.pictavo")
  bt=""
  if [ -n "$base" ]; then
    tb=$(now)
    "$base" "${mode[@]}" -Q -i "$image" -o "$work/$name.base" >/dev/null 2>"$work/$name.base.err" || true
    bt=$(printf '%.3f' "$(echo "$(now) - $tb" | bc -l)")
    runs+=(base="$work/$name.base")
  fi
  t0=$(now)
  "$carve" "${mode[@]}" -Q -i "$image" -o "$work/$name.pictavo" >/dev/null 2>"$work/$name.pictavo.err" || true
  t1=$(now)
  mkdir -p "$work/$name.photorec"
  (cd "$work/$name.photorec" &&
   photorec /log /d "$work/$name.photorec/recup" /cmd "$image" partition_none,options,paranoid,fileopt,everything,enable,search >/dev/null 2>&1) || true
  t2=$(now)
  pt=$(printf '%.3f' "$(echo "$t1 - $t0" | bc -l)"); rt=$(printf '%.3f' "$(echo "$t2 - $t1" | bc -l)")
  printf 'time: pictavo-carve %.1f s, photorec %.1f s%s\n' "$pt" "$rt" "${bt:+, base $bt s}"
  echo "$name TIME {\"pictavo\": $pt, \"photorec\": $rt${bt:+, \"base\": $bt}}" >>"$summary"
  python3 "$here/recall.py" score "$work/$name.manifest" "${runs[@]}" photorec="$work/$name.photorec" |
    tee "$work/$name.score" | grep -v '^SCORE '
  sed -n "s/^SCORE /$name SCORE /p" "$work/$name.score" >>"$summary"
done
echo
echo "== all scenarios (pictavo-carve: $("$carve" -V 2>&1 | head -n1))"
python3 "$here/recall.py" summary "$summary"
