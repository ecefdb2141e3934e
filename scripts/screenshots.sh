#!/usr/bin/env bash
# Takes the README's pictures of the real desktop program: Pictavo runs under
# Xvfb against the real helper on a private socket (started the way the
# service manager would), once per interface language, and the main window is
# photographed; in English also the hover and pressed toolbar buttons and the
# about dialog, opened through the menu with real pointer events; then the
# wizard's pages in English and German, taken by its own tests.
#   scripts/screenshots.sh [OUTPUT_FOLDER]   (default docs/screenshots)
# Expects the project built in ${PICTAVO_BUILD:-build}.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${PICTAVO_BUILD:-build}"
case "$build" in /*) ;; *) build="$top/$build" ;; esac
out="${1:-$top/docs/screenshots}"
mkdir -p "$out"

app="$build/bin/Pictavo"
helper="$build/src/bridge/PictavoHelper"
grab="$build/tests/window/pictavo-screen-grab"
data="$build/share/pictavo"
for program in "$app" "$helper" "$grab"; do
  [ -x "$program" ] || { echo "screenshots: $program is not built" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "screenshots: Xvfb is missing (package xvfb)" >&2; exit 1; }
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

run="$(mktemp -d "${TMPDIR:-/tmp}/pictavo-shots-XXXXXX")"
chmod 0755 "$run"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
exec 3<> "$run/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$run/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$run/display")"

title="Pictavo Photo Recovery"
# One start of the program with the saved language number; the rest of the
# arguments are the grab tool's actions and output.
shoot() {
  local language="$1"; shift
  local home="$run/home-$language" socket="$run/helper-$language.socket"
  mkdir -p "$home/data/org.pictavo.Pictavo"
  printf '%s' "$language" >"$home/data/org.pictavo.Pictavo/language.txt"
  "${as_root[@]}" systemd-socket-activate -l "$socket" --fdname=Listener \
    -E PICTAVO_AUTHORIZATION=environment -E "PICTAVO_ALLOWED_GROUP=$(id -g)" "$helper" \
    >"$run/helper-$language.out" 2>&1 &
  local helper_pid=$!
  for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
  [ "$(id -u)" -eq 0 ] || sudo chmod 0666 "$socket"
  HOME="$home" XDG_DATA_HOME="$home/data" PICTAVO_SOCKET="$socket" PICTAVO_DATA_DIR="$data" \
    "$app" >"$run/app-$language.out" 2>&1 &
  local app_pid=$!
  "$grab" --title "$title" --timeout 60 "$@"
  # A kill closes the window the ordinary way (its temporary folder goes too).
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  # The helper ends with its client; one that never had a client (the program
  # showed no window) would wait for one for ever, so it gets ten seconds.
  for _ in $(seq 100); do kill -0 "$helper_pid" 2>/dev/null || break; sleep 0.1; done
  "${as_root[@]}" kill "$helper_pid" 2>/dev/null || true
  wait "$helper_pid" 2>/dev/null || true
}

# Language numbers as the program stores them.
declare -A numbers=([en]=58 [de]=89 [fr]=80 [it]=110 [ja]=112 [zh_CN]=46 [zh_TW]=47)
for lang in en de fr it ja zh_CN zh_TW; do
  echo "== main window, $lang"
  shoot "${numbers[$lang]}" --out "$out/main-$lang.png"
done

# Points are in the window: the menu bar is about 25 pixels high above the
# toolbar band, whose Home and Help icons sit at its right end (right-aligned
# once labelled) with the default skin.
echo "== toolbar hover and pressed (en)"
shoot 58 --hover 677,48 --out "$out/toolbar-hover-en.png"
shoot 58 --press 733,48 --out "$out/toolbar-pressed-en.png"
echo "== deep scan ticked on the type page (en)"
# The check box under the cards: 38,336 on the page, below the menu bar and the band.
shoot 58 --click 47,443 --out "$out/deep-scan-en.png"
echo "== about dialog (en)"
# Help menu, then its last entry (About); the dialog is photographed on the screen.
shoot 58 --click 20,12 --click 80,166 --out "$out/about-en.png" --screen
echo "== Help menu with the Language entries (de)"
shoot 89 --click 20,12 --hover 80,62 --out "$out/menu-de.png" --screen

# The wizard's pages, photographed by its own test run: the real main frame
# against the real helper and the sample card, driven by real pointer events.
wizard="$build/tests/window/window_wizard_tests"
# Every page, the recovery of a large file and a larger window in English and
# German; in English also the scan's summary, the reconnect message after a lost helper, the type page
# driven by keyboard, a deleted folder's files in the Folders view with the
# folder they went to, and the thumbnail grid.
if [ -x "$wizard" ]; then
  for language in 58 89; do
    echo "== wizard pages ($language)"
    filter='Wizard.FromTheTypePage*:LongScan.PauseResume*:LargeCopy.TheBarMoves*:Wizard.ALargerWindow*'
    [ "$language" = 58 ] && filter="$filter:Wizard.TheScanSays*:LongScan.Reconnect*:Keyboard.*:FoldersView.*:Wizard.TheThumbnailGrid*"
    PICTAVO_SHOT_DIR="$out" PICTAVO_SHOT_LANGUAGE="$language" "$top/tests/window/run-under-xvfb.sh" "$wizard" \
      --gtest_filter="$filter" >"$run/wizard-$language.out" 2>&1 ||
      { cat "$run/wizard-$language.out" >&2; exit 1; }
  done
fi
echo "Pictures in $out"
