#!/bin/sh
# Resident memory of the game at start-up, on a virtual display (Xvfb, the software Vulkan
# driver where there is no GPU): a new generated 128 x 128 x 128 world (-n) and a flat 128^3
# soil plain with 1,000 plants (-t with bench/memory_plain.lua). Each run lasts SECONDS; the
# script samples /proc/PID/status twice a second and reports the peak (VmHWM) and the steady
# resident memory (the mean VmRSS over the run's last ten seconds), in MiB.
# Targets: the generated world at most 1 GB at its peak, the plain at most 1.5 GB.
#
#   bench/memory_bench.sh [BUILD_FOLDER] [SECONDS]
#
# Run from the repository's root after building the release preset (the folder defaults to
# build/release). The runs use a scratch working folder of their own (data/ linked, saves/ and
# tests/ fresh), so no save of the repository's is touched.
set -eu
build=$(cd "${1:-build/release}" && pwd)
seconds=${2:-40}
root=$(pwd)
[ -x "$build/garden" ] || { echo "no $build/garden: build the release preset first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$root/data" "$work/data"
[ -e "$root/.deps" ] && ln -s "$root/.deps" "$work/.deps"
mkdir "$work/tests" "$work/saves"
cp "$root/bench/memory_plain.lua" "$work/tests/memory_plain.lua"

# run NAME ARGS...: starts the game, samples it for $seconds seconds, stops it and prints a row.
run() {
  name=$1
  shift
  pidfile="$work/pid"
  rm -f "$pidfile"
  (cd "$work" && xvfb-run -a -s "-screen 0 1280x720x24" sh -c 'echo $$ > pid; exec "$0" "$@"' \
    "$build/garden" "$@" >"$work/$name.log" 2>&1) &
  runner=$!
  while [ ! -s "$pidfile" ]; do sleep 0.1; done
  pid=$(cat "$pidfile")
  samples="$work/$name.rss"
  : >"$samples"
  ticks=$((seconds * 2))
  t=0
  while [ $t -lt $ticks ] && [ -r "/proc/$pid/status" ]; do
    awk -v t="$t" '/^VmRSS/ {rss = $2} /^VmHWM/ {hwm = $2} END {print t, rss, hwm}' "/proc/$pid/status" >>"$samples" || true
    sleep 0.5
    t=$((t + 1))
  done
  # The largest mappings at the end, to see how the memory divides: the heap arenas, and the
  # buffers the software Vulkan driver maps for the renderer (anonymous mappings of their size).
  if [ -r "/proc/$pid/smaps" ]; then
    awk '/^[0-9a-f]+-[0-9a-f]+ / {split($1, r, "-"); name = $6 == "" ? "[anon]" : $6; size = $1}
         /^Rss:/ {if ($2 > 20480) printf "    %-28s rss %6.0f MiB  %s\n", size, $2 / 1024, name}' \
      "/proc/$pid/smaps" | sort -k3 -n -r | head -n 12 >"$work/$name.maps"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  awk -v name="$name" -v last=$((ticks - 20)) '
    {hwm = $3 > hwm ? $3 : hwm; if ($1 >= last) {sum += $2; n++}}
    END {printf "%-10s peak %7.0f MiB   steady %7.0f MiB\n", name, hwm / 1024, n ? sum / n / 1024 : 0}' "$samples"
  [ -s "$work/$name.maps" ] && { echo "  largest mappings (over 20 MiB resident):"; cat "$work/$name.maps"; }
}

run generated -n memory_bench
run plain -t memory_plain
