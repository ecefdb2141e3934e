#!/bin/sh
# ThreadSanitizer over the client layer and the wizard: a build folder of its
# own (build-tsan, or $1) with -fsanitize=thread, then the client-layer tests,
# the client against the real helper (and pictavo-cli), the router under a
# stream of events and the wizard under Xvfb. Ends with status 0 only when
# every test passed and the sanitizer reported nothing.
set -u
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$source_dir/build-tsan}"
flags=-fsanitize=thread
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags" >/dev/null || exit 1
cmake --build "$build" -j6 --target domain_unit_tests domain_helper_tests window_router_tests \
  window_wizard_tests PictavoHelper pictavo-cli pictavo_data >/dev/null || exit 1

TSAN_OPTIONS="halt_on_error=0 exitcode=66 suppressions=$source_dir/tests/sanitizers/tsan.supp"
export TSAN_OPTIONS
xvfb="$source_dir/tests/window/run-under-xvfb.sh"
status=0
for run in "tests/domain ./domain_unit_tests" "tests/domain ./domain_helper_tests" \
           "tests/window $xvfb ./window_router_tests" "tests/window $xvfb ./window_wizard_tests"; do
  set -- $run
  dir="$1"; shift
  log="$build/tsan-$(basename "$(echo "$@" | awk '{print $NF}')").log"
  (cd "$build/$dir" && timeout 1200 "$@" >"$log" 2>&1)
  code=$?
  reports=$(grep -c 'WARNING: ThreadSanitizer' "$log")
  echo "$(echo "$@" | awk '{print $NF}'): status $code, $reports sanitizer reports ($log)"
  [ "$code" -eq 0 ] && [ "$reports" -eq 0 ] || status=1
done
exit $status
