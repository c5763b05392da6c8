#!/usr/bin/env bash
# scripts/run.sh and then scripts/test.sh in a fresh clone of the committed
# tree, as the README orders them on a new machine:
#   fresh_clone.sh SOURCE-DIR
# run.sh must resolve its operands against the caller's directory, and must
# not leave a build that makes test.sh find no tests; test.sh's closing line
# must count skipped tests as skipped and give each one's reason. The clone
# has no shared folder beside it, so the tests that need one skip.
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

git clone -q "$src" "$work/clone" || exit 1
mkdir "$work/caller"
cd "$work/caller"
printf 'some text\n%.0s' $(seq 100) > notes.txt
"$work/clone/scripts/run.sh" -k notes.txt
check "run.sh compresses an operand of the caller's directory" [ -f notes.txt.xz ]
check "run.sh keeps the caller's file with -k" [ -f notes.txt ]
check "run.sh wrote nothing into the clone" [ ! -e "$work/clone/notes.txt.xz" ]
"$work/clone/scripts/run.sh" -dc notes.txt.xz > back.txt
check "run.sh decompresses to standard output" cmp -s notes.txt back.txt

TAMPXZ_TEST_BUILDS=release TAMPXZ_FUZZ_SECONDS=0 TAMPXZ_TEST_REGEX='Reader\.Conformance|Parse\.' \
  "$work/clone/scripts/test.sh" > test.log 2>&1
rc=$?
check "test.sh passes (status $rc)" [ $rc -eq 0 ]
check "test.sh found tests after run.sh" grep -q '^release: [1-9][0-9]* passed' test.log
check "test.sh names the file with the full log" grep -q '^test.sh: the full log is in .*/build/test.log$' test.log
check "the full log has ctest's own summary" grep -q 'tests failed out of [1-9]' "$work/clone/build/test.log"
last=$(tail -n 1 test.log)
check "test.sh closes with passed, failed and skipped counts ($last)" \
  bash -c '[[ "$1" =~ ^all:\ [1-9][0-9]*\ passed,\ 0\ failed,\ [1-9][0-9]*\ skipped$ ]]' _ "$last"
check "test.sh names why a test was skipped" grep -q '^skipped Reader.Conformance: no .*EXPECTED.tsv' test.log

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
