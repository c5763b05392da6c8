#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a given time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# Seeds come from fuzz/seeds/<target>/ and, for the decoders, the conformance
# files in ../shared when they exist; the working corpus grows in
# build/fuzz/corpus/<target>. A finding stops the run with a non-zero status
# and leaves the crashing input in build/fuzz/findings/. TAMPXZ_JOBS sets the
# parallel build jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
shift || true

scripts/deps.sh fuzz || exit 1
jobs=${TAMPXZ_JOBS:-$(nproc)}
# FUZZ_NO_BUILD=1 runs the targets already built (for several runs at once).
if [ -z "${FUZZ_NO_BUILD:-}" ]; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAMPXZ_FUZZ=ON -DTAMPXZ_TESTS=OFF -DTAMPXZ_BENCH=OFF -DTAMPXZ_WERROR=ON >/dev/null
  cmake --build build/fuzz -j "$jobs" >/dev/null
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

shared=../shared/conformance
mkdir -p build/fuzz/findings
status=0
for t in "${targets[@]}"; do
  corpus=build/fuzz/corpus/$t
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$t" ] && cp -n fuzz/seeds/"$t"/* "$corpus"/ 2>/dev/null || true
  # The small fixtures of the codec tests make good seeds too.
  case $t in
    fuzz_lzma_reader|fuzz_detect) cp -n tests/lzma/fixtures/*.lzma "$corpus"/ 2>/dev/null || true ;;
  esac
  case $t in
    fuzz_xz_reader|fuzz_parallel_reader|fuzz_seekable_reader|fuzz_detect) cp -n tests/xz/fixtures/*.xz tests/lzma/fixtures/*.xz "$corpus"/ 2>/dev/null || true ;;
  esac
  case $t in
    fuzz_xz_reader|fuzz_parallel_reader|fuzz_seekable_reader|fuzz_detect) [ -d "$shared" ] && cp -n "$shared"/*.xz "$shared"/*.lzma "$corpus"/ 2>/dev/null || true ;;
    fuzz_lzma_reader) [ -d "$shared" ] && cp -n "$shared"/*.lzma "$corpus"/ 2>/dev/null || true ;;
  esac
  command -v python3 >/dev/null && python3 fuzz/make_seeds.py "$t" "$corpus"
  # Multi-block files whose headers state their sizes, written by the
  # threaded writer.
  if { [ "$t" = fuzz_parallel_reader ] || [ "$t" = fuzz_seekable_reader ]; } && [ -x build/fuzz/cmd/tampxz/tampxz ]; then
    for b in 100 1000; do
      head -c 5000 README.md | build/fuzz/cmd/tampxz/tampxz -T 2 --block-size=$b -c >"$corpus/threads-$b.xz" || true
    done
  fi
  log=build/fuzz/$t.log
  echo "== $t for ${secs}s"
  if ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
     build/fuzz/fuzz/"$t" "$corpus" -max_total_time="$secs" -timeout=20 -rss_limit_mb=2048 \
       -malloc_limit_mb=2048 -artifact_prefix=build/fuzz/findings/"$t"- -print_final_stats=1 >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    echo "   $runs executions, no finding"
  else
    echo "   FINDING: see $log and build/fuzz/findings/" >&2
    tail -40 "$log" >&2
    status=1
  fi
done
exit $status
