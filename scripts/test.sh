#!/usr/bin/env bash
# Sets up the machine when needed, builds every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them all. Tests that need a window get a virtual display.
# Then fuzzes the stored-record reader and the WGSL reader for a short, bounded time.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

./scripts/setup.sh
cmake --preset asan >/dev/null
cmake --build --preset asan

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One run: a test that fails fails the run. (Tests that read a window's picture back start a
# virtual display of their own or run alone, so no other test's window can cover theirs.)
run_tests='ctest --preset asan -j "$(nproc)"'
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1920x1080x24" bash -c "$run_tests"
else
  bash -c "$run_tests"
fi

./scripts/fuzz.sh 20
