#!/usr/bin/env bash
# Builds and tests the project in three configurations through CTest, then
# fuzzes every fuzz target for a bounded time:
#   release  optimised (Release: -O3, NDEBUG), any compiler warning an error,
#            every test, the benchmarks built;
#   asan     address, undefined-behaviour and float sanitizers with assertions
#            compiled in (RelWithDebInfo without NDEBUG), every test, so the
#            death tests and the runtime asserts run;
#   tsan     thread sanitizer, assertions in, the tests selected below.
# AXO_FUZZ_SECONDS sets the fuzzing time per target (default 60), AXO_JOBS
# the number of parallel jobs (default: all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=${AXO_JOBS:-$(nproc)}  # parallel build and test jobs
status=0

# Tests run under the thread sanitizer: every test of the platform,
# framework, host and technology folders (speaker, headphone/tech), and any
# test anywhere whose suite or test name contains "Thread" (for example
# TEST(FooThreads, ...) or TEST(Foo, CreatedFromManyThreads)). A test that
# creates or drives objects from several threads is included by naming it
# so.
tsan_tests='^(platform|framework|host|speaker|headphone_tech)/|Thread'

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_config() {  # name, ctest filter (empty: all), cmake options...
  local cfg=$1 filter=$2
  shift 2
  local dir=build/$cfg
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $cfg"
  local args=(--test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600)
  [ -n "$filter" ] && args+=(-R "$filter")
  ctest "${args[@]}" || status=1
}

run_config release "" -DCMAKE_BUILD_TYPE=Release -DAXO_BUILD_TESTS=ON -DAXO_BUILD_BENCH=ON -DAXO_WARNINGS_AS_ERRORS=ON
run_config asan "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAXO_BUILD_TESTS=ON -DAXO_SANITIZE=ON -DAXO_BUILD_BENCH=OFF
run_config tsan "$tsan_tests" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAXO_BUILD_TESTS=ON -DAXO_TSAN=ON -DAXO_BUILD_BENCH=OFF

# A bounded run of every fuzz target (hostile room-model files).
bash scripts/fuzz.sh "${AXO_FUZZ_SECONDS:-60}" || status=1
exit $status
