#!/usr/bin/env bash
# Builds the project twice (optimised, and with address/undefined/float
# sanitizers) and runs the whole test suite of each through CTest, then
# fuzzes the room-model file parser for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
status=0
for cfg in release asan; do
  dir=build/$cfg
  san=OFF
  [ "$cfg" = asan ] && san=ON
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DAXO_SANITIZE=$san -DAXO_BUILD_BENCH=$([ "$cfg" = release ] && echo ON || echo OFF) >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $cfg"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 || status=1
done
# A bounded fuzz run of the ZPC file parser (hostile room-model files).
bash scripts/fuzz.sh "${AXO_FUZZ_SECONDS:-60}" || status=1
exit $status
