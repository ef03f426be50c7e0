#!/usr/bin/env bash
# Builds the fuzz targets of the stored-record reader and of texture-file decoding with clang and
# libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs each for a bounded
# time. It builds apart from CMake: the rest of the project needs a newer standard library than
# clang 14 can use.
#   scripts/fuzz.sh [seconds]     (default 20 each; the corpora are kept in build/fuzz/)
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

# Texture files: PNG decoding and the conversion to 8-bit RGBA.
mkdir -p "$out/png_corpus" "$out/png_seeds"
clang++ "${flags[@]}" -DPNG_FUZZ_SEEDS -fsanitize=address,undefined \
  app/test/png_fuzz.cpp app/render/image.cpp -o "$out/png_fuzz_seeds"
"$out/png_fuzz_seeds" "$out/png_seeds"

clang++ "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  app/test/png_fuzz.cpp app/render/image.cpp -o "$out/png_fuzz"

"$out/png_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/png_" -print_final_stats=1 "$out/png_corpus" "$out/png_seeds"
