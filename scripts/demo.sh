#!/usr/bin/env bash
# The main job on a built-in sample: makes a small memory-card image (sample
# pictures, media and documents on a FAT file system that is then formatted
# again), starts the helper on a private socket the way the service manager
# would, lets pictavo-cli scan the card and recover everything, and checks each
# recovered file against its original.
# Expects the project built in ${PICTAVO_BUILD:-build}.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${PICTAVO_BUILD:-build}"
case "$build" in /*) ;; *) build="$top/$build" ;; esac

helper="$build/src/bridge/PictavoHelper"
cli="$build/src/cli/pictavo-cli"
for program in "$helper" "$cli"; do
  [ -x "$program" ] || { echo "demo: $program is not built (run scripts/setup.sh)" >&2; exit 1; }
done
activate="$(command -v systemd-socket-activate || true)"
[ -n "$activate" ] || { echo "demo: systemd-socket-activate is missing (package systemd)" >&2; exit 1; }

demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
run="$(mktemp -d "${TMPDIR:-/tmp}/pictavo-demo-XXXXXX")"
helper_pid=""
cleanup() {
  if [ -n "$helper_pid" ] && kill -0 "$helper_pid" 2>/dev/null; then
    kill "$helper_pid" 2>/dev/null || true
    wait "$helper_pid" 2>/dev/null || true
  fi
  rm -rf "$run"
}
trap cleanup EXIT

echo "== Making the sample memory card"
card="$demo/card.img"
"$top/scripts/make_sample_card.sh" "$card" >/dev/null
samples="$top/scripts/sample"
echo "   $(ls "$samples" | grep -vc README) files put on an 8 MB FAT card, then the card was formatted again"

echo "== Starting the helper on a private socket"
socket="$run/helper.socket"
# The helper works as root (it opens the card and creates the copies as the
# client). Its environment policy grants root always, another user through
# their group; that user's client must be able to reach the socket.
policy=(-E PICTAVO_AUTHORIZATION=environment)
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "demo: the helper must run as root: run the demo as root or install sudo" >&2; exit 1; }
  policy+=(-E "PICTAVO_ALLOWED_GROUP=$(id -g)")
  chmod 0755 "$run"
  as_root=(sudo)
  echo "   (the helper runs as root: sudo may ask for your password)"
fi
"${as_root[@]}" "$activate" -l "$socket" --fdname=Listener "${policy[@]}" "$helper" \
  >"$run/helper.out" 2>"$run/helper.err" &
helper_pid=$!
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { echo "demo: the helper's socket did not appear" >&2; cat "$run/helper.err" >&2; exit 1; }
# The activator makes the socket as its own user's, mode 0644; the service
# manager's socket is 0666, and the helper checks who connects.
if [ "$(id -u)" -ne 0 ]; then sudo chmod 0666 "$socket"; fi

echo "== Scanning and recovering with pictavo-cli"
out="$demo/recovered"
status=0
PICTAVO_SOCKET="$socket" "$cli" recover --image "$card" --out "$out" || status=$?
if [ "$status" -ne 0 ]; then
  echo "demo: pictavo-cli ended with status $status" >&2
  sed 's/^/   helper: /' "$run/helper.err" >&2 || true
  exit 1
fi

echo "== Recovered files"
(cd "$out" && find . -type f | sed 's|^\./||' | sort | while read -r f; do
  printf '   %-22s %8d bytes\n' "$f" "$(stat -c %s "$f")"
done)

echo "== Checking against the originals (sha256)"
declare -A found
while read -r sum path; do found[$sum]="${path#"$out"/}"; done < <(find "$out" -type f -exec sha256sum {} +)
missing=0
for original in "$samples"/*; do
  name="$(basename "$original")"
  [ "$name" = README.md ] && continue
  sum="$(sha256sum "$original" | cut -d' ' -f1)"
  if [ -n "${found[$sum]:-}" ]; then
    printf '   OK       %-12s = %s\n' "$name" "${found[$sum]}"
  else
    printf '   MISSING  %-12s\n' "$name"
    missing=$((missing + 1))
  fi
done
if [ "$missing" -ne 0 ]; then
  echo "demo: $missing original(s) not recovered byte-exact" >&2
  exit 1
fi
echo "== Every original was recovered byte-exact into $out"
