#!/usr/bin/env bash
# Kills a saving process a thousand times (or $1 times) at random moments and checks after each
# kill that the save loads whole, the old one or the new one. Uses the asan build's game tests;
# build them first: cmake --build --preset asan --target game_state_test
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-1000}"
binary=build/asan/game/test/game_state_test
if [[ ! -x "$binary" ]]; then
  echo "missing $binary: build the asan preset's game_state_test first" >&2
  exit 1
fi
GARDEN_SAVE_CRASH_RUNS="$runs" "$binary" --gtest_filter='SaveCrash.*'
