#!/usr/bin/env bash
# Builds the fuzz target of the stored-record reader with clang and libFuzzer (AddressSanitizer
# and UndefinedBehaviorSanitizer on) and runs it for a bounded time. It builds apart from CMake:
# the rest of the project needs a newer standard library than clang 14 can use.
#   scripts/fuzz.sh [seconds]     (default 20; the corpus is kept in build/fuzz/corpus)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-20}
out=build/fuzz
mkdir -p "$out/corpus" "$out/seeds"

sources=(base/cbor.cpp base/cbor_io.cpp base/random.cpp base/unicode.cpp)
flags=(-std=c++2b -g -O1 -ffp-contract=off -I"$root" -include base/test/fuzz_compat.hpp -Wall -Wextra)

clang++ "${flags[@]}" -DCBOR_FUZZ_SEEDS -fsanitize=address,undefined \
  base/test/cbor_fuzz.cpp "${sources[@]}" -licuuc -o "$out/cbor_fuzz_seeds"
"$out/cbor_fuzz_seeds" "$out/seeds"

clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  base/test/cbor_fuzz.cpp "${sources[@]}" -licuuc -o "$out/cbor_fuzz"

"$out/cbor_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus" "$out/seeds"

# The save readers: the entity rows text and the resources file. Their objects build in
# parallel (through ccache when present), then each target runs for a third of the time.
save_seconds=$(( seconds / 2 > 5 ? seconds / 2 : 5 ))
cxx=clang++
command -v ccache >/dev/null && cxx="ccache clang++"
obj=$out/obj
mkdir -p "$obj" "$out/rows_corpus" "$out/resources_corpus"
rows_sources=(game/test/entity_rows_fuzz.cpp game/ecs.cpp base/notation.cpp base/unicode.cpp)
resources_sources=(game/test/resources_fuzz.cpp game/save_load/saveload/resources.cpp game/ecs.cpp game/water2.cpp
  game/terrain_data.cpp base/cbor.cpp base/cbor_io.cpp base/unicode.cpp base/files.cpp base/types.cpp
  base/notation.cpp libvirid/garden.cpp libvirid/params.cpp libvirid/plant/species.cpp)
object() { echo "$obj/$(echo "$1" | tr / _).o"; }
export cxx obj
printf '%s\n' "${rows_sources[@]}" "${resources_sources[@]}" | sort -u | \
  xargs -P 3 -I{} sh -c '$cxx '"${flags[*]}"' -fsanitize=fuzzer-no-link,address,undefined \
    -fno-sanitize-recover=undefined -c {} -o "$obj/$(echo {} | tr / _).o"'
link() {
  local target=$1; shift
  local objects=()
  for s in "$@"; do objects+=("$(object "$s")"); done
  clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" -licuuc -lfmt -o "$out/$target"
}
link rows_fuzz "${rows_sources[@]}"
link resources_fuzz "${resources_sources[@]}"
printf '{\r\n    4294967296: {\r\n        Base: (\r\n            name: "a",\r\n            transform: (1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 3.5, 2.0, -1.25, 1.0),\r\n        ),\r\n        Pipe: (start: 4294967296, end: 8589934593, form: Box((x: 1, y: 2, z: 3)), items: [None, Some("a")], counts: {"x": 1}),\r\n        WaterSpawner: (),\r\n        Ladder: (),\r\n        Shrinker: (3),\r\n    },\r\n}' \
  > "$out/rows_corpus/seed"
for target in rows_fuzz resources_fuzz; do
  "$out/$target" -max_total_time="$save_seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/$target-" -print_final_stats=1 "$out/${target%_fuzz}_corpus"
done
