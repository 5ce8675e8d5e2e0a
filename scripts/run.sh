#!/usr/bin/env bash
# Builds the library and the tools, then runs the main job (scripts/main_job.sh:
# both technologies listed, a test signal rendered through each, levels
# printed). With arguments, runs the host program with them instead (see
# --help), in the caller's folder, so relative file names are the caller's.
# Build output goes to standard error, so standard output carries only the
# programs' text.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/release
bash "$repo/scripts/deps.sh" main >&2
# The main job needs neither the tests nor the benchmarks; a build folder
# that scripts/test.sh configured keeps them.
opts=(-DCMAKE_BUILD_TYPE=Release)
grep -q '^AXO_BUILD_TESTS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null || opts+=(-DAXO_BUILD_TESTS=OFF -DAXO_BUILD_BENCH=OFF)
cmake -S "$repo" -B "$build" "${opts[@]}" >&2
cmake --build "$build" -j "$(nproc)" --target axotech axohost zpcwrite >&2
if [ $# -eq 0 ]; then
  exec bash "$repo/scripts/main_job.sh" "$build"
fi
exec "$build/tools/axohost" --library "$build/libaxotech.so" "$@"
