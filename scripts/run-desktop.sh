#!/usr/bin/env bash
# Runs the desktop program from the build tree against the real helper on a
# private socket, with the sample memory card made by the demo's script ready
# to be opened as a disk image. Needs a display (or run it under xvfb-run).
# Expects the project built in ${PICTAVO_BUILD:-build}.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${PICTAVO_BUILD:-build}"
case "$build" in /*) ;; *) build="$top/$build" ;; esac
app="$build/bin/Pictavo"
helper="$build/src/bridge/PictavoHelper"
for program in "$app" "$helper"; do
  [ -x "$program" ] || { echo "run-desktop: $program is not built (run scripts/setup.sh)" >&2; exit 1; }
done

run="$(mktemp -d "${TMPDIR:-/tmp}/pictavo-desktop-XXXXXX")"
chmod 0755 "$run"
helper_pid=""
cleanup() {
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

card="$run/card.img"
"$top/scripts/make_sample_card.sh" "$card" >/dev/null
echo "Sample card: $card (open it with the disk-image link of the drive page)"

# The helper works as root; its environment policy grants root always and
# another user through their group, as in the demo.
socket="$run/helper.socket"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" systemd-socket-activate -l "$socket" --fdname=Listener \
  -E PICTAVO_AUTHORIZATION=environment -E "PICTAVO_ALLOWED_GROUP=$(id -g)" "$helper" \
  >"$run/helper.out" 2>"$run/helper.err" &
helper_pid=$!
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { echo "run-desktop: the helper's socket did not appear" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || sudo chmod 0666 "$socket"

PICTAVO_SOCKET="$socket" PICTAVO_DATA_DIR="$build/share/pictavo" "$app"
