#!/usr/bin/env bash
# Builds every fuzz target with clang and runs each for a short while.
# Usage: run.sh BUILD_DIR [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="${2:-20}"
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
status=0
for fuzzer in "$build"/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name="$(basename "$fuzzer")"
  corpus="$build/corpus-$name"
  mkdir -p "$corpus"
  # The extractors start from the committed files too, so the fuzzer begins inside real
  # structures (an index of pictures, large sectors, an archive after a program) that
  # random bytes seldom reach. Four control bytes first: no lead, nothing cut, the
  # type's own limit, no stamp, the data runs to the input's end.
  if [ "$name" = fuzz_extractors ]; then
    for f in "$here"/../fixtures/carve/*; do
      [ "$(stat -c %s "$f")" -le 102400 ] || continue
      seed="$corpus/seed-$(basename "$f")"
      [ -e "$seed" ] || { printf '\0\0\1\2'; cat "$f"; } >"$seed"
    done
  fi
  # The update file starts from a real one: a product list with a nested entry.
  if [ "$name" = fuzz_update_document ] && [ ! -e "$corpus/seed-update" ]; then
    printf '<?xml version="1.0"?><products><p name="Pictavo" version="3.2.12"/><g><a b="P" c="1.0"/></g></products>' \
      >"$corpus/seed-update"
  fi
  echo "== $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
       "$corpus" >"$build/$name.log" 2>&1; then
    tail -n 40 "$build/$name.log"
    status=1
  fi
done
exit $status
