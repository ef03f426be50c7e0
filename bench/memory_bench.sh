#!/bin/sh
# Resident memory of the game at start-up, on a virtual display (Xvfb, the software Vulkan
# driver where there is no GPU): a new generated 128 x 128 x 128 world (-n) and a flat plain
# over the whole 128^3 world, four voxels of soil on concrete, with 1,000 plants (-t with
# bench/memory_plain.lua). Each run lasts SECONDS; the script samples /proc/PID/status twice a
# second and reports the peak (VmHWM) and the steady resident memory (the mean VmRSS over the
# run's last ten seconds), in MiB.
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
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$build/garden" ] || { echo "no $build/garden: build the release preset first" >&2; exit 1; }
work=$(mktemp -d)
# MEMORY_BENCH_KEEP=FOLDER keeps each run's log and last smaps there.
trap '[ -n "${MEMORY_BENCH_KEEP:-}" ] && cp "$work"/*.log "$work"/*.smaps "$MEMORY_BENCH_KEEP"/; rm -rf "$work"' EXIT
ln -s "$root/data" "$work/data"
[ -e "$root/.deps" ] && ln -s "$root/.deps" "$work/.deps"
mkdir "$work/tests" "$work/saves"
cp "$here/memory_plain.lua" "$work/tests/memory_plain.lua"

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
  # Then the resident memory by kind: the driver's device memory (memfd), files (libraries),
  # the heap, other anonymous mappings.
  if [ -r "/proc/$pid/smaps" ]; then
    cp "/proc/$pid/smaps" "$work/$name.smaps" 2>/dev/null || true
    awk '/^[0-9a-f]+-[0-9a-f]+ / {name = $6 == "" ? "[anon]" : $6}
         /^Size:/ {size = $2}
         /^Rss:/ {if ($2 > 20480) printf "    rss %6.0f MiB  size %6.0f MiB  %s\n", $2 / 1024, size / 1024, name}' \
      "$work/$name.smaps" | sort -k2 -n -r | head -n 16 >"$work/$name.maps"
    awk '/^[0-9a-f]+-[0-9a-f]+ / {name = $6 == "" ? "[anon]" : $6
                                  kind = name ~ /^\/memfd:/ ? "driver" : name ~ /^\// ? "files" : name}
         /^Rss:/ {total[kind] += $2}
         END {for (k in total) if (total[k] > 1024) printf "    all %-12s rss %6.0f MiB\n", k, total[k] / 1024}' \
      "$work/$name.smaps" | sort -k4 -n -r >>"$work/$name.maps"
  fi
  kill "$pid" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  awk -v name="$name" -v last=$((ticks - 20)) '
    {hwm = $3 > hwm ? $3 : hwm; if ($1 >= last) {sum += $2; n++}}
    END {printf "%-10s peak %7.0f MiB   steady %7.0f MiB\n", name, hwm / 1024, n ? sum / n / 1024 : 0}' "$samples"
  [ -s "$work/$name.maps" ] && { echo "  mappings over 20 MiB resident, then resident memory by kind:"; cat "$work/$name.maps"; }
}

run generated -n memory_bench
run plain -t memory_plain
