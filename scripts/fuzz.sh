#!/usr/bin/env bash
# Builds the fuzz targets of the stored-record reader, of the shaders' WGSL reader, of the GLB
# and OBJ model readers and of the settings reader with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time. It builds apart from CMake: the
# rest of the project needs a newer standard library than clang 14 can use.
#   scripts/fuzz.sh [seconds]     (default 20 each; corpora are kept in build/fuzz/)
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

# The WGSL reader of shader reflection, seeded with the game's shaders where there are any.
mkdir -p "$out/wgsl_corpus" "$out/wgsl_seeds"
find data/shaders -name '*.wgsl' -exec cp {} "$out/wgsl_seeds/" \; 2>/dev/null || true
printf '@group(0) @binding(1) var<storage, read_write> d: array<u32>;\n@compute @workgroup_size(1) fn main() {}\n' \
  >"$out/wgsl_seeds/seed.wgsl"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  app/test/wgsl_fuzz.cpp app/render/wgsl_parser.cpp app/render/wgsl_reflection.cpp app/render/shader_builder.cpp \
  base/files.cpp base/unicode.cpp -licuuc -o "$out/wgsl_fuzz"
"$out/wgsl_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 \
  -dict=app/test/wgsl.dict -artifact_prefix="$out/wgsl_" -print_final_stats=1 "$out/wgsl_corpus" "$out/wgsl_seeds"

# The model readers (GLB and OBJ): seeded with the shipped terrain models and a small OBJ file.
mkdir -p "$out/model_corpus" "$out/model_seeds"
cp data/models/*.glb "$out/model_seeds/"
printf 'o leaf\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nf 1/1/1 2/2/1 3/3/1\n' \
  > "$out/model_seeds/leaf.obj"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  mesh/test/model_fuzz.cpp mesh/gltf.cpp mesh/obj.cpp mesh/model_file.cpp mesh/geometry.cpp mesh/passes.cpp \
  base/files.cpp base/unicode.cpp -ltinygltf -lfmt -licuuc -o "$out/model_fuzz"
"$out/model_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/model_" -print_final_stats=1 "$out/model_corpus" "$out/model_seeds"

# The settings reader, seeded with a settings file that uses every kind of key; half the time of
# the others, as its reader is the well-fuzzed record-notation reader under another type.
mkdir -p "$out/settings_corpus" "$out/settings_seeds"
printf '(volume: 0.5, mouse_speed: 1.0, fullscreen: false, debug_mode: false, fov: 60.0, invert_mouse_y: false,\r\n invert_scroll: false, gi_update_speed: 2.0, key_bindings: (left: Keyboard(Code(KeyA)), right: Keyboard(Code(KeyD)),\r\n up: Keyboard(Code(KeyW)), down: Keyboard(Code(KeyS)), sprint: Keyboard(Code(ShiftLeft)), crawl: Keyboard(Code(ControlLeft)),\r\n jump: Keyboard(Code(Space)), select: (Keyboard(Code(Digit1)), Keyboard(Code(Digit2)), Keyboard(Code(Digit3)),\r\n Keyboard(Code(Digit4)), Keyboard(Code(Digit5)), Keyboard(Code(Digit6)), Keyboard(Code(Digit7)), Keyboard(Code(Digit8)),\r\n Keyboard(Code(Digit9)), Keyboard(Code(Digit0))), use_item: Mouse(Right), use_world: Mouse(Other(8)),\r\n drop: Keyboard(Unidentified(Xkb(191))), inventory: Keyboard(Unidentified(Unidentified)),\r\n run_simulation: Keyboard(Unidentified(Windows(86))),),)' >"$out/settings_seeds/config.txt"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  app/test/settings_fuzz.cpp base/notation.cpp base/unicode.cpp -licuuc -o "$out/settings_fuzz"
"$out/settings_fuzz" -max_total_time="$(( (seconds + 1) / 2 ))" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/settings_" -print_final_stats=1 "$out/settings_corpus" "$out/settings_seeds"
