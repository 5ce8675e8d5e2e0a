#!/usr/bin/env bash
# Builds the library and the host program, then runs the host program on
# the library: it lists the technologies and their parameters. Extra
# arguments go to the host program (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target axotech axohost
if [ $# -eq 0 ]; then set -- list; fi
exec build/release/tools/axohost --library build/release/libaxotech.so "$@"
