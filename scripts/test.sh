#!/usr/bin/env bash
# Builds and runs every test twice: a Release build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; the threaded tests also
# run under ThreadSanitizer; then fuzzes. Tests labelled "stress" are left
# out; run them with: ctest --test-dir build/release -L stress
# Each build sets every option it relies on, so a cache left by another
# command (run.sh builds elsewhere anyway) cannot turn the tests off. Every
# build is made with -Werror: a warning fails it.
#
# It prints a line per build and per test suite, every failure in full, each
# skipped test with its reason, and a closing line that counts the tests of
# all builds, a build that fails counting as one failure:
# "all: N passed, N failed, N skipped". Everything the builds and tests print
# goes to build/test.log, whose path it prints first.
#   TAMPXZ_TEST_BUILDS   the builds to run (default "release asan tsan")
#   TAMPXZ_TEST_REGEX    only the tests whose names match (ctest -R)
#   TAMPXZ_FUZZ_SECONDS  seconds per fuzz target (default 30; 0 skips fuzzing)
#   TAMPXZ_JOBS          parallel build jobs and tests (default: the cores)
#   TAMPXZ_TEST_VERBOSE  1 prints everything as it happens, as the log has it
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test || exit 1

jobs=${TAMPXZ_JOBS:-$(nproc)}
verbose=${TAMPXZ_TEST_VERBOSE:-0}
mkdir -p build
log=$PWD/build/test.log
: >"$log"
echo "test.sh: the full log is in $log"
passed=0
failed=0
skipped=0
status=0
options=(-DTAMPXZ_TESTS=ON -DTAMPXZ_FUZZ=OFF -DTAMPXZ_WERROR=ON)

# logged CMD...: runs CMD with its output in the log, and on the terminal
# too when verbose.
logged() {
  if [ "$verbose" = 1 ]; then
    "$@" 2>&1 | tee -a "$log"
    return "${PIPESTATUS[0]}"
  fi
  "$@" >>"$log" 2>&1
}

# build NAME DIR TARGET... -- CMAKE-OPTION...: configures and builds (every
# target when none is named). A failed step is shown in full.
build() {
  local name=$1 dir=$2; shift 2
  local targets=()
  while [ "$1" != -- ]; do targets+=(--target "$1"); shift; done
  shift
  local from start=$SECONDS
  from=$(wc -l <"$log")
  if ! logged cmake -S . -B "$dir" -G Ninja "${options[@]}" "$@" ||
     ! logged cmake --build "$dir" -j "$jobs" "${targets[@]}"; then
    if [ "$verbose" != 1 ]; then
      # From the first failed step (ninja's FAILED, CMake's error) on.
      tail -n +"$((from + 1))" "$log" | awk '/^FAILED:|CMake Error/{on = 1} on' | head -n 300
    fi
    echo "build $name: FAILED (the full log is in $log)"
    # Its tests cannot run: the build counts as one failure.
    failed=$((failed + 1))
    status=1
    return 1
  fi
  echo "build $name: ok ($((SECONDS - start)) s)"
}

# check NAME DIR [REGEX]: runs the tests (those matching REGEX), prints a line
# per suite, each failure's output and each skip's reason, and counts them.
check() {
  local name=$1 dir=$2 regex=${3:-${TAMPXZ_TEST_REGEX:-}}
  local filter=()
  [ -n "$regex" ] && filter=(-R "$regex")
  local ctest=(ctest --test-dir "$dir" -LE stress "${filter[@]}" -j "$jobs" --output-on-failure --timeout 600)
  local rc
  if [ "$verbose" = 1 ]; then
    "${ctest[@]}" 2>&1 | tee "$dir/ctest.log" | tee -a "$log"
    rc=${PIPESTATUS[0]}
  else
    "${ctest[@]}" >"$dir/ctest.log" 2>&1
    rc=$?
    cat "$dir/ctest.log" >>"$log"
  fi
  [ "$rc" -eq 0 ] || status=1
  local total nfailed nskipped
  total=$(grep -o 'tests failed out of [0-9]*' "$dir/ctest.log" | grep -o '[0-9]*$')
  nfailed=$(grep -o '[0-9]* tests failed out of' "$dir/ctest.log" | grep -o '^[0-9]*')
  nskipped=$(grep -c '(Skipped)$' "$dir/ctest.log")
  if [ -z "$total" ]; then
    echo "$name: ctest ran no tests or did not finish (the full log is in $log)"
    failed=$((failed + 1))
    status=1
  fi
  # A line per suite (the part of a test's name before the dot).
  [ "$verbose" = 1 ] || awk '
    match($0, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /) {
      rest = substr($0, RLENGTH + 1); split(rest, f, " "); test = f[1]
      suite = test; sub(/\..*/, "", suite)
      if (!(suite in seen)) { seen[suite] = 1; order[++n] = suite }
      if (rest ~ /\*\*\*Skipped/) s[suite]++
      else if (rest ~ / Passed /) p[suite]++
      else x[suite]++
    }
    END {
      for (i = 1; i <= n; i++) {
        k = order[i]; line = sprintf("  %s %s: %d passed", build, k, p[k])
        if (x[k]) line = line sprintf(", %d failed", x[k])
        if (s[k]) line = line sprintf(", %d skipped", s[k])
        print line
      }
    }' build="$name" "$dir/ctest.log" | sort
  # Each failure in full, as the test printed it.
  local t
  for t in $(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (\(Failed\|Timeout\|SEGFAULT\|Subprocess aborted\|Child aborted\|Exception\|Not Run\).*$/\1/p' \
               "$dir/ctest.log"); do
    echo "---- FAILED in $name: $t"
    awk -v t="$t" '$0 ~ "^[0-9]+/[0-9]+ Test: " && $3 == t {on = 1} on {print} on && /^<end of output>$/ {exit}' \
      "$dir/Testing/Temporary/LastTest.log"
  done
  # Why each one was skipped: the line after the test's "Skipped" report.
  awk '/^[0-9]+\/[0-9]+ Test: /{name=$3} /: Skipped$/{getline reason; print "skipped " name ": " reason}' \
    "$dir/Testing/Temporary/LastTest.log"
  passed=$((passed + ${total:-0} - ${nfailed:-0} - nskipped))
  failed=$((failed + ${nfailed:-0}))
  skipped=$((skipped + nskipped))
  echo "$name: $((${total:-0} - ${nfailed:-0} - nskipped)) passed, ${nfailed:-0} failed, $nskipped skipped"
}

builds=" ${TAMPXZ_TEST_BUILDS:-release asan tsan} "
if [[ $builds == *" release "* ]]; then
  echo "== Release build"
  build release build/release -- -DCMAKE_BUILD_TYPE=Release -DTAMPXZ_SANITIZE=OFF -DTAMPXZ_TSAN=OFF \
    -DTAMPXZ_BENCH=ON && check release build/release
fi
if [[ $builds == *" asan "* ]]; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
  build asan build/asan -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMPXZ_SANITIZE=ON -DTAMPXZ_TSAN=OFF \
    -DTAMPXZ_BENCH=OFF &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      check asan build/asan
fi
if [[ $builds == *" tsan "* ]]; then
  echo "== ThreadSanitizer build of the threaded tests"
  build tsan build/tsan threads_tests tampxz -- -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMPXZ_SANITIZE=OFF \
    -DTAMPXZ_TSAN=ON -DTAMPXZ_BENCH=OFF &&
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 check tsan build/tsan '^(Parallel[A-Za-z]*|Threads)\.'
fi
fuzz_seconds=${TAMPXZ_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" != 0 ]; then
  echo "== Fuzz smoke: each libFuzzer target for $fuzz_seconds seconds"
  # fuzz.sh prints two lines per target and a finding in full.
  scripts/fuzz.sh "$fuzz_seconds" 2>&1 | tee -a "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
fi
echo "all: $passed passed, $failed failed, $skipped skipped"
exit $status
