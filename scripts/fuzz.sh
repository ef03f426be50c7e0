#!/usr/bin/env bash
# Builds the fuzz targets of the stored-record reader, the shaders' WGSL reader and the settings
# reader with clang and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs
# each for a bounded time. It builds apart from CMake: the rest of the project needs a newer
# standard library than clang 14 can use.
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


# The settings reader, seeded with a settings file that uses every kind of key.
mkdir -p "$out/settings_corpus" "$out/settings_seeds"
printf '(volume: 0.5, mouse_speed: 1.0, fullscreen: false, debug_mode: false, fov: 60.0, invert_mouse_y: false,\r\n invert_scroll: false, gi_update_speed: 2.0, key_bindings: (left: Keyboard(Code(KeyA)), right: Keyboard(Code(KeyD)),\r\n up: Keyboard(Code(KeyW)), down: Keyboard(Code(KeyS)), sprint: Keyboard(Code(ShiftLeft)), crawl: Keyboard(Code(ControlLeft)),\r\n jump: Keyboard(Code(Space)), select: (Keyboard(Code(Digit1)), Keyboard(Code(Digit2)), Keyboard(Code(Digit3)),\r\n Keyboard(Code(Digit4)), Keyboard(Code(Digit5)), Keyboard(Code(Digit6)), Keyboard(Code(Digit7)), Keyboard(Code(Digit8)),\r\n Keyboard(Code(Digit9)), Keyboard(Code(Digit0))), use_item: Mouse(Right), use_world: Mouse(Other(8)),\r\n drop: Keyboard(Unidentified(Xkb(191))), inventory: Keyboard(Unidentified(Unidentified)),\r\n run_simulation: Keyboard(Unidentified(Windows(86))),),)' >"$out/settings_seeds/config.txt"
clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  app/test/settings_fuzz.cpp base/notation.cpp base/unicode.cpp -licuuc -o "$out/settings_fuzz"
"$out/settings_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/settings_" -print_final_stats=1 "$out/settings_corpus" "$out/settings_seeds"
