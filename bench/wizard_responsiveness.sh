#!/usr/bin/env bash
# The desktop program's responsiveness while a scan reports many found files:
# an image of N small PNG pictures (default 100000), one per 512-byte block, is
# scanned through the real wizard against the real helper under Xvfb, and the
# longest pause of the event loop is printed. Usage: bench/wizard_responsiveness.sh [N]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${PICTAVO_BUILD:-$repo/build}"
count="${1:-100000}"
work="$here/work"
mkdir -p "$work"
image="$work/many-pictures-$count.img"
if [ ! -f "$image" ]; then
  python3 - "$repo/scripts/sample/chart.png" "$image" "$count" <<'PY'
import sys
picture = open(sys.argv[1], "rb").read()
block = picture + b"\0" * (512 - len(picture))
with open(sys.argv[2], "wb") as out:
    for _ in range(int(sys.argv[3])):
        out.write(block)
PY
fi
"$repo/tests/window/run-under-xvfb.sh" "$build/bench/wizard_responsiveness_bench" "$image"
