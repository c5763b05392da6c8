#!/usr/bin/env bash
# A newcomer's first hour, in a fresh clone of the committed tree:
#   readme.sh SOURCE-DIR
# 1. Configure, build and install with GoogleTest and Google Benchmark hidden
#    from CMake: it must work, say in one line that the tests are left out,
#    and install the program.
# 2. Every command of the README's ```sh blocks, in order, as written: each
#    top-level section in its own shell from the clone's top folder, HOME a
#    fresh folder (so ~/.local is this test's). A few are shortened or left
#    out, and it says so: test.sh runs the Release build of a few suites,
#    fuzz.sh runs each target for a second, the corpus benchmarks and the
#    stress test (this test is one) are left out.
# 3. The README's table of packages is what scripts/deps.sh installs, and
#    the commands leave the clone as it was.
set -u
src=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passed=0
check() {  # check DESCRIPTION CONDITION...
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}
clone=$work/clone
git clone -q "$src" "$clone" || exit 1
export HOME=$work/home
mkdir -p "$HOME"
export TAMPXZ_JOBS=${TAMPXZ_JOBS:-4}

# 1. Installing without test or benchmark libraries.
cmake -S "$clone" -B "$work/plain" -G Ninja -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work/plain.log" 2>&1
check "configures without GoogleTest and Google Benchmark" [ $? -eq 0 ]
check "says in one line that the tests are not built" \
  [ "$(grep -c 'GoogleTest not found: the tests are not built' "$work/plain.log")" -eq 1 ]
cmake --build "$work/plain" -j "$TAMPXZ_JOBS" >>"$work/plain.log" 2>&1 &&
  cmake --install "$work/plain" --prefix "$work/plain-prefix" >>"$work/plain.log" 2>&1
check "builds and installs without them" [ $? -eq 0 ]
check "installs the program" [ -x "$work/plain-prefix/bin/tampxz" ]
check "builds no test program" [ -z "$(find "$work/plain/tests" -type f -name '*_tests' 2>/dev/null)" ]
if [ $failures -ne 0 ]; then tail -n 30 "$work/plain.log" >&2; fi

# 2. The README's commands. Each line of a ```sh block becomes a command of
# its section's script; lines left out are named with the reason.
mkdir "$work/sections"
awk -v dir="$work/sections" '
  /^## / { section++ }
  /^```sh$/ { inblock = 1; next }
  /^```/ { inblock = 0; next }
  inblock && NF > 0 && $1 !~ /^#/ { print > (dir "/" sprintf("%02d", section) ".cmds") }
' "$clone/README.md"
ran=0
for cmds in "$work/sections"/*.cmds; do
  script=${cmds%.cmds}.sh
  {
    echo 'set -euo pipefail'
    while IFS= read -r line; do
      run=$line why=""
      case $line in
        *"ctest --test-dir build/release -L stress"*) why="the stress tests, this one among them" ;;
        build/release/bench/bench_lzma_*|build/release/bench/bench_filter_*|bench/small_files.py*|\
        "python3 bench/xz_cmd.py"*|"python3 bench/threads.py"*|"python3 bench/filters.py"*|"python3 bench/front.py"*)
          why="a benchmark over ../shared/corpus, minutes long" ;;
        scripts/fuzz.sh*) run=$(sed -E 's/fuzz\.sh [0-9]+/fuzz.sh 1/' <<<"$line") ;;
      esac
      if [ -n "$why" ]; then
        printf 'echo %q\n' "left out: $line ($why)"
        continue
      fi
      [ "$run" != "$line" ] && printf 'echo %q\n' "shortened: $line -> $run"
      printf 'echo %q\n' "+ $run"
      echo "$run"
      ran=$((ran + 1))
    done <"$cmds"
  } >"$script"
done
echo "running the README's commands"
for script in "$work/sections"/*.sh; do
  (cd "$clone" &&
   TAMPXZ_TEST_BUILDS=release TAMPXZ_FUZZ_SECONDS=0 TAMPXZ_TEST_REGEX='^(SHA256|Checks|Streams)\.' \
     bash "$script") >"$script.log" 2>&1
  rc=$?
  cat "$script.log"
  check "the README's commands of section $(basename "$script" .sh) (status $rc)" [ $rc -eq 0 ]
done
check "found the README's commands ($ran)" [ $ran -ge 20 ]
all=$(cat "$work"/sections/*.log)
check "run.sh made and restored LICENSE" cmp -s "$clone/LICENSE" "$src/LICENSE"
check "test.sh closed with its summary" grep -q '^all: [1-9][0-9]* passed, 0 failed, [0-9]* skipped$' <<<"$all"
check "the example program was built against the installed package" [ -x "$clone/buffers" ]
check "the commands under Using it wrote their files" \
  bash -c 'cd "$1" && [ -f notes.txt.xz ] && [ -f notes.txt.lzma ] && [ -f both.txz ] && [ -f prog.xz ] && [ -f audio.raw.xz ]' \
  _ "$HOME/tampxz-try"
rm -f "$clone/buffers"
check "the commands left the clone as it was" [ -z "$(git -C "$clone" status --porcelain)" ]

# 3. The README's package table against scripts/deps.sh.
for cmd in run test fuzz; do
  want=$("$clone/scripts/deps.sh" --list $cmd | tr ' ' '\n' | sort -u)
  case $cmd in
    run) row=$(grep '^| `scripts/run.sh`' "$clone/README.md") ;;
    test) row=$(grep '^| `scripts/test.sh`' "$clone/README.md"); row="$row $(grep '^| `scripts/run.sh`' "$clone/README.md")" ;;
    fuzz) row=$(grep '^| `scripts/fuzz.sh`' "$clone/README.md"); row="$row $(grep '^| `scripts/run.sh`' "$clone/README.md")" ;;
  esac
  got=$(sed 's/|[^|]*|\([^|]*\)|/\1/g' <<<"$row" | tr ' ' '\n' | grep -E '^[a-z0-9][a-z0-9.+-]*$' |
        grep -vxE 'those|and|of|installing' | sort -u)
  check "the README names the packages deps.sh installs for $cmd" [ "$want" = "$got" ]
  [ "$want" = "$got" ] || diff <(echo "$want") <(echo "$got") >&2
done

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
