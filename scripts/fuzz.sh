#!/usr/bin/env bash
# Builds every fuzz target of tests/fuzz with clang's libFuzzer (address and
# undefined-behaviour sanitizers, the real folder libraries) and runs each
# for a bounded time from its seed corpus (written by <name>_seeds when the
# target has one). Usage: scripts/fuzz.sh [SECONDS per target] (default 60).
# A new target is a new tests/fuzz/<name>_fuzz.cpp (and <name>_seeds.cpp);
# this script finds it.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
dir=build/fuzz
CC=${FUZZ_CC:-clang-14} CXX=${FUZZ_CXX:-clang++-14} \
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAXO_FUZZ=ON -DAXO_BUILD_BENCH=OFF >/dev/null
names=()
targets=()
for f in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$f" _fuzz.cpp)
  names+=("$name")
  targets+=("${name}_fuzz")
  [ -f "tests/fuzz/${name}_seeds.cpp" ] && targets+=("${name}_seeds")
done
cmake --build "$dir" -j "${AXO_JOBS:-$(nproc)}" --target "${targets[@]}"
status=0
for name in "${names[@]}"; do
  bin=$dir/tests/fuzz
  corpus=$dir/corpus/$name
  work=$dir/work/$name
  log=$dir/$name.log
  rm -rf "$corpus" "$work" && mkdir -p "$corpus" "$work"
  [ -x "$bin/${name}_seeds" ] && "$bin/${name}_seeds" "$corpus"
  echo "== fuzz: $name for ${secs}s"
  if "$bin/${name}_fuzz" -seed=1 -max_total_time="$secs" -print_final_stats=1 "$work" "$corpus" 2>"$log"; then
    grep -E 'stat::number_of_executed_units|Done' "$log" | tail -n 2
  else
    tail -n 60 "$log"
    echo "fuzz: $name found a failure (log: $log)"
    status=1
  fi
done
exit $status
