#!/usr/bin/env bash
# Builds the fuzz targets of the stored-record reader and of the shaders' WGSL reader with clang
# and libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs each for a bounded
# time. It builds apart from CMake: the rest of the project needs a newer standard library than
# clang 14 can use.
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
