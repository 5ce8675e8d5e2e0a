#!/usr/bin/env bash
# Builds the library and the host program, then runs the host program on
# the library: it lists the technologies and their parameters. Extra
# arguments go to the host program (see --help). Build output goes to
# standard error, so standard output carries only the host program's text.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh >&2
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >&2
cmake --build build/release -j "$(nproc)" --target axotech axohost >&2
if [ $# -eq 0 ]; then set -- list; fi
exec build/release/tools/axohost --library build/release/libaxotech.so "$@"
