#!/usr/bin/env bash
# Builds and runs every test twice: a Release build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; the threaded tests also
# run under ThreadSanitizer; then fuzzes. Tests labelled "stress" are left
# out; run them with: ctest --test-dir build/release -L stress
# Each build sets every option it relies on, so a cache left by another
# command (run.sh builds elsewhere anyway) cannot turn the tests off.
# The closing line counts the tests of all builds: passed, failed, skipped;
# each skipped test is listed with its reason before it.
#   TAMPXZ_TEST_BUILDS   the builds to run (default "release asan tsan")
#   TAMPXZ_TEST_REGEX    only the tests whose names match (ctest -R)
#   TAMPXZ_FUZZ_SECONDS  seconds per fuzz target (default 30; 0 skips fuzzing)
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh || exit 1

jobs=$(nproc)
passed=0
failed=0
skipped=0
status=0
options=(-DTAMPXZ_TESTS=ON -DTAMPXZ_FUZZ=OFF)

# build DIR TARGET... -- CMAKE-OPTION...: configures and builds (every target
# when none is named).
build() {
  local dir=$1; shift
  local targets=()
  while [ "$1" != -- ]; do targets+=(--target "$1"); shift; done
  shift
  if ! cmake -S . -B "$dir" -G Ninja "${options[@]}" "$@" >/dev/null ||
     ! cmake --build "$dir" -j "$jobs" "${targets[@]}"; then
    echo "build in $dir failed" >&2
    status=1
    return 1
  fi
}

# check DIR [REGEX]: runs the tests (those matching REGEX) and counts them.
check() {
  local dir=$1 regex=${2:-${TAMPXZ_TEST_REGEX:-}}
  local filter=()
  [ -n "$regex" ] && filter=(-R "$regex")
  ctest --test-dir "$dir" -LE stress "${filter[@]}" -j "$jobs" --output-on-failure --timeout 600 |
    tee "$dir/ctest.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  local total nfailed nskipped
  total=$(grep -o 'tests failed out of [0-9]*' "$dir/ctest.log" | grep -o '[0-9]*$')
  nfailed=$(grep -o '[0-9]* tests failed out of' "$dir/ctest.log" | grep -o '^[0-9]*')
  nskipped=$(grep -c '(Skipped)$' "$dir/ctest.log")
  # Why each one was skipped: the line after the test's "Skipped" report.
  awk '/^[0-9]+\/[0-9]+ Test: /{name=$3} /: Skipped$/{getline reason; print "skipped " name ": " reason}' \
    "$dir/Testing/Temporary/LastTest.log"
  passed=$((passed + ${total:-0} - ${nfailed:-0} - nskipped))
  failed=$((failed + ${nfailed:-0}))
  skipped=$((skipped + nskipped))
}

builds=" ${TAMPXZ_TEST_BUILDS:-release asan tsan} "
if [[ $builds == *" release "* ]]; then
  echo "== Release build"
  build build/release -- -DCMAKE_BUILD_TYPE=Release -DTAMPXZ_SANITIZE=OFF -DTAMPXZ_TSAN=OFF \
    -DTAMPXZ_BENCH=ON && check build/release
fi
if [[ $builds == *" asan "* ]]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
  build build/asan -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMPXZ_SANITIZE=ON -DTAMPXZ_TSAN=OFF \
    -DTAMPXZ_BENCH=OFF &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      check build/asan
fi
if [[ $builds == *" tsan "* ]]; then
  echo "== ThreadSanitizer build of the threaded tests"
  build build/tsan threads_tests tampxz -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMPXZ_SANITIZE=OFF \
    -DTAMPXZ_TSAN=ON -DTAMPXZ_BENCH=OFF &&
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 check build/tsan '^(Parallel[A-Za-z]*|Threads)\.'
fi
fuzz_seconds=${TAMPXZ_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" != 0 ]; then
  echo "== Fuzz smoke: each libFuzzer target for $fuzz_seconds seconds"
  scripts/fuzz.sh "$fuzz_seconds" || status=1
fi
echo "all: $passed passed, $failed failed, $skipped skipped"
exit $status
