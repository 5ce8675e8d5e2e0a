#!/usr/bin/env bash
# Builds the ZPC parser fuzz target with clang's libFuzzer (address and
# undefined-behaviour sanitizers) and runs it for a bounded time from a
# fixed seed corpus. Usage: scripts/fuzz.sh [SECONDS] (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
out=build/fuzz
mkdir -p "$out/corpus" "$out/work"
CXX=${FUZZ_CXX:-clang++-14}
flags=(-std=c++20 -O1 -g -ffp-contract=off -I. -Iinclude -Itests)
"$CXX" "${flags[@]}" -o "$out/zpc_seeds" tests/fuzz/zpc_seeds.cpp headphone/engine/zph_zpc.cpp
"$out/zpc_seeds" "$out/corpus"
"$CXX" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -o "$out/zpc_fuzz" tests/fuzz/zpc_fuzz.cpp headphone/engine/zph_zpc.cpp
rm -rf "$out/work" && mkdir -p "$out/work"
echo "== fuzz: ZPC parser for ${secs}s"
"$out/zpc_fuzz" -seed=1 -max_total_time="$secs" -print_final_stats=1 "$out/work" "$out/corpus" 2>"$out/fuzz.log" || {
  tail -n 60 "$out/fuzz.log"
  echo "fuzz: the ZPC parser fuzz target found a failure (log: $out/fuzz.log)"
  exit 1
}
grep -E 'stat::number_of_executed_units|Done' "$out/fuzz.log" | tail -n 2
