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
