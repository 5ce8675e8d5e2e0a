#!/usr/bin/env bash
# Builds the library and the tools, then runs the main job (scripts/main_job.sh:
# both technologies listed, a test signal rendered through each, levels
# printed). With arguments, runs the host program with them instead (see
# --help). Build output goes to standard error, so standard output carries
# only the programs' text.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh >&2
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >&2
cmake --build build/release -j "$(nproc)" --target axotech axohost zpcwrite >&2
if [ $# -eq 0 ]; then
  exec bash scripts/main_job.sh build/release
fi
exec build/release/tools/axohost --library build/release/libaxotech.so "$@"
