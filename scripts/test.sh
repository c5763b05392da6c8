#!/usr/bin/env bash
# Builds and runs every test twice: a Release build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; the threaded tests also
# run under ThreadSanitizer. Tests labelled "stress"
# are left out; run them with: ctest --test-dir build/release -L stress
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
passed=0
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -LE stress -j "$jobs" --output-on-failure --timeout 600 | tee "$dir/ctest.log"
  local n
  n=$(grep -o 'tests failed out of [0-9]*' "$dir/ctest.log" | grep -o '[0-9]*$')
  passed=$((passed + ${n:-0}))
}

echo "== Release build"
run build/release -DCMAKE_BUILD_TYPE=Release
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMPXZ_SANITIZE=ON -DTAMPXZ_BENCH=OFF
echo "== ThreadSanitizer build of the threaded tests"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMPXZ_TSAN=ON -DTAMPXZ_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target threads_tests tampxz
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -R '^(Parallel[A-Za-z]*|Threads)\.' -j "$jobs" --output-on-failure --timeout 600 |
  tee build/tsan/ctest.log
n=$(grep -o 'tests failed out of [0-9]*' build/tsan/ctest.log | grep -o '[0-9]*$')
passed=$((passed + ${n:-0}))
echo "== Fuzz smoke: each libFuzzer target for ${TAMPXZ_FUZZ_SECONDS:-30} seconds"
scripts/fuzz.sh "${TAMPXZ_FUZZ_SECONDS:-30}"
echo "all: $passed passed, 0 failed"
