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
  # An archive member starts from real office documents and archives.
  if [ "$name" = fuzz_zip_member ]; then
    for f in "$here"/../fixtures/carve/*.docx "$here"/../fixtures/carve/*.odt "$here"/../fixtures/carve/*.zip; do
      [ -e "$corpus/seed-$(basename "$f")" ] || cp "$f" "$corpus/seed-$(basename "$f")"
    done
  fi
  # The update file starts from a real one: a product list with a nested entry.
  if [ "$name" = fuzz_update_document ] && [ ! -e "$corpus/seed-update" ]; then
    printf '<?xml version="1.0"?><products><p name="Pictavo" version="3.2.12"/><g><a b="P" c="1.0"/></g></products>' \
      >"$corpus/seed-update"
  fi
  # The file-system layer starts from small volumes the real tools made.
  if [ "$name" = fuzz_fs_listing ] && [ ! -e "$corpus/seed-fat12" ]; then
    export PATH="$PATH:/usr/sbin:/sbin"
    seeds="$build/fs-seeds"; mkdir -p "$seeds"
    truncate -s 256K "$seeds/fat12" && mkfs.vfat -n SEED "$seeds/fat12" >/dev/null 2>&1 &&
      printf 'seed' >"$seeds/a.txt" && MTOOLS_SKIP_CHECK=1 mcopy -i "$seeds/fat12" "$seeds/a.txt" ::/a.txt &&
      MTOOLS_SKIP_CHECK=1 mdel -i "$seeds/fat12" ::/a.txt && cp "$seeds/fat12" "$corpus/seed-fat12" || true
    truncate -s 256K "$seeds/ext2" && mkfs.ext2 -q -F -b 1024 -N 16 "$seeds/ext2" >/dev/null 2>&1 &&
      cp "$seeds/ext2" "$corpus/seed-ext2" || true
    truncate -s 1M "$seeds/mbr" && printf 'start=8, type=c\n' | sfdisk -q "$seeds/mbr" >/dev/null 2>&1 &&
      cp "$seeds/mbr" "$corpus/seed-mbr" || true
  fi
  echo "== $name for ${seconds}s"
  # The file-system library asks for whatever a hostile superblock makes it think it
  # needs; the real child's memory limit makes such an allocation fail, and so does
  # this run's (allocations over 256 MiB return null: its inputs are at most 1 MiB).
  limits=(-rss_limit_mb=2048)
  asan="${ASAN_OPTIONS:-}"
  if [ "$name" = fuzz_fs_listing ]; then
    # On a hostile volume the library may read for minutes inside one call (one fuzz
    # input took 68 s in an ext2 directory's metadata); in the helper the child's
    # wall-time limit ends that.
    # Here each input runs in a child of the fuzzer: a slow one is passed over, a crash
    # still fails the run.
    # The fuzzer's own exit status then is that of its last child, 70 when that child
    # was passed over as slow: the run fails on a crash, a leak or running out of
    # memory, told by what it wrote, never on a slow input.
    limits=(-rss_limit_mb=3072 -malloc_limit_mb=1000000 -timeout=15 -fork=1 -ignore_timeouts=1)
    asan="${asan:+$asan:}allocator_may_return_null=1:max_allocation_size_mb=256"
  fi
  # Crashes and slow inputs are kept beside the log, never in the source tree.
  rc=0
  ASAN_OPTIONS="$asan" "$fuzzer" -max_total_time="$seconds" "${limits[@]}" -print_final_stats=0 \
    -artifact_prefix="$build/$name-" "$corpus" >"$build/$name.log" 2>&1 || rc=$?
  if [ "$rc" -eq 70 ] && [ "$name" = fuzz_fs_listing ] &&
     ! grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer: (deadly signal|out-of-memory|fuzz target exited))|runtime error:' \
       "$build/$name.log"; then
    rc=0
  fi
  if [ "$rc" -ne 0 ]; then
    tail -n 40 "$build/$name.log"
    status=1
  fi
done
exit $status
