#!/usr/bin/env bash
# Builds every fuzz target with clang and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer
# on) and runs each for a bounded time: the stored-record reader, the shaders' WGSL reader and the
# GLB and OBJ model readers for the given seconds; texture-file decoding, the settings reader and
# the save readers for half of them; the .vox and record-notation readers for a quarter of them
# (at least 5). It builds apart from CMake: the rest of the project needs a newer standard library
# than clang 14 can use.
#   scripts/fuzz.sh [seconds]     (default 20; corpora are kept in build/fuzz/)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-20}
out=build/fuzz
mkdir -p "$out/corpus" "$out/seeds"

sources=(base/cbor.cpp base/cbor_io.cpp base/pages.cpp base/random.cpp base/unicode.cpp)
flags=(-std=c++2b -g -O1 -ffp-contract=off -I"$root" -include base/test/fuzz_compat.hpp -Wall -Wextra)

# The .vox and record-notation targets build in the background while the others build and run.
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  base/test/vox_fuzz.cpp base/vox.cpp base/files.cpp base/pages.cpp base/unicode.cpp -licuuc -o "$out/vox_fuzz" &
vox_build=$!
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  libvirid/test/notation_fuzz.cpp base/notation.cpp base/unicode.cpp -licuuc -o "$out/notation_fuzz" &
notation_build=$!

clang++ "${flags[@]}" -DCBOR_FUZZ_SEEDS -fsanitize=address,undefined \
  base/test/cbor_fuzz.cpp "${sources[@]}" -licuuc -o "$out/cbor_fuzz_seeds"
"$out/cbor_fuzz_seeds" "$out/seeds"

clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  base/test/cbor_fuzz.cpp "${sources[@]}" -licuuc -o "$out/cbor_fuzz"

"$out/cbor_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus" "$out/seeds"

# The WGSL reader of shader reflection, seeded with the game's shaders where there are any.
mkdir -p "$out/wgsl_corpus" "$out/wgsl_seeds"
find data/shaders -name '*.wgsl' -exec cp {} "$out/wgsl_seeds/" \; 2>/dev/null || true
printf '@group(0) @binding(1) var<storage, read_write> d: array<u32>;\n@compute @workgroup_size(1) fn main() {}\n' \
  >"$out/wgsl_seeds/seed.wgsl"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  app/test/wgsl_fuzz.cpp app/render/wgsl_parser.cpp app/render/wgsl_reflection.cpp app/render/shader_builder.cpp \
  base/files.cpp base/pages.cpp base/unicode.cpp -licuuc -o "$out/wgsl_fuzz"
"$out/wgsl_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
  -dict=app/test/wgsl.dict -artifact_prefix="$out/wgsl_" -print_final_stats=1 "$out/wgsl_corpus" "$out/wgsl_seeds"

# The model readers (GLB and OBJ): seeded with the shipped terrain models and a small OBJ file.
mkdir -p "$out/model_corpus" "$out/model_seeds"
cp data/models/*.glb "$out/model_seeds/"
printf 'o leaf\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1\n' \
  > "$out/model_seeds/leaf.obj"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  mesh/test/model_fuzz.cpp mesh/gltf.cpp mesh/obj.cpp mesh/model_file.cpp mesh/geometry.cpp mesh/passes.cpp \
  base/files.cpp base/pages.cpp base/unicode.cpp base/profiler.cpp base/thread_name.cpp -ltinygltf -lfmt -licuuc -o "$out/model_fuzz"
"$out/model_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/model_" -print_final_stats=1 "$out/model_corpus" "$out/model_seeds"

short=$(( seconds / 4 > 5 ? seconds / 4 : 5 ))

# The .vox reader, seeded with two small well-formed files and one that goxel wrote.
mkdir -p "$out/vox_corpus" "$out/vox_seeds"
python3 - "$out/vox_seeds" <<'PY'
import struct, sys
def chunk(i, content, children=b''):
    return i + struct.pack('<II', len(content), len(children)) + content + children
def vox(models, palette):
    body = b''
    for size, voxels in models:
        body += chunk(b'SIZE', struct.pack('<III', *size))
        body += chunk(b'XYZI', struct.pack('<I', len(voxels)) + b''.join(bytes(v) for v in voxels))
    if palette:
        body += chunk(b'RGBA', bytes(range(256)) * 4)
    body += chunk(b'nTRN', bytes(8))
    return b'VOX ' + struct.pack('<I', 150) + chunk(b'MAIN', b'', body)
open(sys.argv[1] + '/a.vox', 'wb').write(vox([((4, 4, 4), [(1, 2, 3, 1), (0, 0, 0, 14)])], True))
open(sys.argv[1] + '/b.vox', 'wb').write(vox([((2, 3, 1), [(1, 2, 0, 3)]), ((1, 1, 1), [])], False))
PY
cp base/test/data/goxel_export.vox "$out/vox_seeds/"
wait "$vox_build"
"$out/vox_fuzz" -max_total_time="$short" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 "$out/vox_corpus" "$out/vox_seeds"

# The record-notation reader through the species, moss and string-table types, seeded with the
# program's own data files.
mkdir -p "$out/notation_corpus" "$out/notation_seeds"
cp data/species/*.ron data/moss/*.ron data/strings.ron "$out/notation_seeds/"
wait "$notation_build"
"$out/notation_fuzz" -max_total_time="$short" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/" -print_final_stats=1 "$out/notation_corpus" "$out/notation_seeds"
# The save readers: the entity rows text and the resources file. Their objects build in
# parallel (through ccache when present), then each target runs for a third of the time.
save_seconds=$(( seconds / 2 > 5 ? seconds / 2 : 5 ))
cxx=clang++
command -v ccache >/dev/null && cxx="ccache clang++"
obj=$out/obj
mkdir -p "$obj" "$out/rows_corpus" "$out/resources_corpus"
rows_sources=(game/test/entity_rows_fuzz.cpp game/ecs.cpp base/notation.cpp base/unicode.cpp)
resources_sources=(game/test/resources_fuzz.cpp game/save_load/saveload/resources.cpp game/ecs.cpp game/water2.cpp
  game/terrain_data.cpp base/cbor.cpp base/cbor_io.cpp base/pages.cpp base/unicode.cpp base/files.cpp base/types.cpp
  base/notation.cpp base/random.cpp libvirid/garden.cpp libvirid/params.cpp libvirid/params/branch_type_picker.cpp
  libvirid/params/expression.cpp libvirid/plant/species.cpp libvirid/garden_values.cpp base/profiler.cpp base/thread_name.cpp
  game/material.cpp)
object() { echo "$obj/$(echo "$1" | tr / _).o"; }
export cxx obj
printf '%s\n' "${rows_sources[@]}" "${resources_sources[@]}" | sort -u | \
  xargs -P 3 -I{} sh -c '$cxx '"${flags[*]}"' -fsanitize=fuzzer-no-link,address,undefined \
    -fno-sanitize-recover=undefined -c {} -o "$obj/$(echo {} | tr / _).o"'
link() {
  local target=$1; shift
  local objects=()
  for s in "$@"; do objects+=("$(object "$s")"); done
  clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" -licuuc -lfmt -ltbb -o "$out/$target"
}
link rows_fuzz "${rows_sources[@]}"
link resources_fuzz "${resources_sources[@]}"
# Both start from a small real save of the game (a grown garden, moss, entities of every kind, a
# converter, a ladder and a block in flight), kept in game/test/data/save_seed; the resources file
# needs room for its terrain.
mkdir -p "$out/rows_seeds" "$out/resources_seeds"
cp game/test/data/save_seed/data "$out/rows_seeds/save"
cp game/test/data/save_seed/resources.cbor "$out/resources_seeds/save"
for target in rows_fuzz resources_fuzz; do
  "$out/$target" -max_total_time="$save_seconds" -max_len=262144 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$out/$target-" -print_final_stats=1 "$out/${target%_fuzz}_corpus" "$out/${target%_fuzz}_seeds"
done

# Texture files: PNG decoding and the conversion to 8-bit RGBA, for half the time (its input space
# is small and the three targets together stay within three minutes).
mkdir -p "$out/png_corpus" "$out/png_seeds"
clang++ "${flags[@]}" -DPNG_FUZZ_SEEDS -fsanitize=address,undefined \
  app/test/png_fuzz.cpp app/render/image.cpp -o "$out/png_fuzz_seeds"
"$out/png_fuzz_seeds" "$out/png_seeds"

clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  app/test/png_fuzz.cpp app/render/image.cpp -o "$out/png_fuzz"

"$out/png_fuzz" -max_total_time="$(( (seconds + 1) / 2 ))" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/png_" -print_final_stats=1 "$out/png_corpus" "$out/png_seeds"

# The settings reader, seeded with a settings file that uses every kind of key; half the time of
# the others, as its reader is the well-fuzzed record-notation reader under another type.
mkdir -p "$out/settings_corpus" "$out/settings_seeds"
printf '(volume: 0.5, mouse_speed: 1.0, fullscreen: false, debug_mode: false, fov: 60.0, invert_mouse_y: false,\r\n invert_scroll: false, gi_update_speed: 2.0, key_bindings: (left: Keyboard(Code(KeyA)), right: Keyboard(Code(KeyD)),\r\n up: Keyboard(Code(KeyW)), down: Keyboard(Code(KeyS)), sprint: Keyboard(Code(ShiftLeft)), crawl: Keyboard(Code(ControlLeft)),\r\n jump: Keyboard(Code(Space)), select: (Keyboard(Code(Digit1)), Keyboard(Code(Digit2)), Keyboard(Code(Digit3)),\r\n Keyboard(Code(Digit4)), Keyboard(Code(Digit5)), Keyboard(Code(Digit6)), Keyboard(Code(Digit7)), Keyboard(Code(Digit8)),\r\n Keyboard(Code(Digit9)), Keyboard(Code(Digit0))), use_item: Mouse(Right), use_world: Mouse(Other(8)),\r\n drop: Keyboard(Unidentified(Xkb(191))), inventory: Keyboard(Unidentified(Unidentified)),\r\n run_simulation: Keyboard(Unidentified(Windows(86))),),)' >"$out/settings_seeds/config.txt"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  app/test/settings_fuzz.cpp app/settings.cpp base/notation.cpp base/unicode.cpp base/files.cpp base/pages.cpp \
  base/log.cpp -licuuc -lfmt -lspdlog -o "$out/settings_fuzz"
"$out/settings_fuzz" -max_total_time="$(( (seconds + 1) / 2 ))" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/settings_" -print_final_stats=1 "$out/settings_corpus" "$out/settings_seeds"
