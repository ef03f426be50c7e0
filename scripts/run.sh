#!/usr/bin/env bash
# Sets up the machine when needed, builds the game optimised and runs it from the repository
# root (its working directory). Without a display it runs on a virtual one (Xvfb).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release

if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display found; starting the game on a virtual display (Xvfb)" >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" ./build/release/garden "$@"
fi
exec ./build/release/garden "$@"
