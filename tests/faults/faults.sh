#!/usr/bin/env bash
# Faults of the command, end to end: a full output device, failed operands
# that must keep their input, interruption during a long compression, and a
# compressed input cut in the middle.
#   faults.sh PATH-TO-TAMPXZ
set -u
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
passed=0

check() {  # check DESCRIPTION CONDITION...
  local what=$1; shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}

no_temp_files() { ! ls ./*.compress ./*.decompress >/dev/null 2>&1; }

# A text-like input large enough to take a while and small enough to be quick.
seq 1 200000 > small.txt

# Output to a full device.
if [ -w /dev/full ]; then
  "$bin" -c small.txt > /dev/full 2> err.txt
  rc=$?
  check "-c into /dev/full exits 1" [ $rc -eq 1 ]
  check "-c into /dev/full says why" grep -qi "no space" err.txt
  check "-c into /dev/full keeps the input" [ -f small.txt ]
fi

# A compressed input cut in the middle: exit 1, no output file, input kept.
"$bin" -k small.txt
size=$(stat -c %s small.txt.xz)
head -c $((size / 2)) small.txt.xz > cut.xz
"$bin" -d cut.xz 2> err.txt
rc=$?
check "a cut .xz input exits 1" [ $rc -eq 1 ]
check "a cut .xz input gives no output file" [ ! -e cut ]
check "a cut .xz input is kept" [ -f cut.xz ]
check "a cut .xz input leaves no temporary file" no_temp_files
check "a cut .xz input is reported" [ -s err.txt ]

"$bin" -k -F lzma small.txt
size=$(stat -c %s small.txt.lzma)
head -c $((size / 2)) small.txt.lzma > cut.lzma
"$bin" -d cut.lzma 2> err.txt
rc=$?
check "a cut .lzma input exits 1" [ $rc -eq 1 ]
check "a cut .lzma input gives no output file" [ ! -e cut ]
check "a cut .lzma input is kept" [ -f cut.lzma ]

# A damaged input (one byte of the data flipped) fails the same way.
cp small.txt.xz flipped.xz
printf '\xff' | dd of=flipped.xz bs=1 seek=$((size / 3)) conv=notrunc 2>/dev/null
"$bin" -d flipped.xz 2>/dev/null
rc=$?
check "a damaged .xz input exits 1" [ $rc -eq 1 ]
check "a damaged .xz input is kept" [ -f flipped.xz ]
check "a damaged .xz input gives no output file" [ ! -e flipped ]
check "a damaged .xz input leaves no temporary file" no_temp_files

# Several operands, one failing: the others are processed, the failing one's
# input stays, the exit status is 1.
cp small.txt a.txt
cp small.txt b.txt
"$bin" a.txt missing.txt b.txt 2>/dev/null
rc=$?
check "a failing operand among others exits 1" [ $rc -eq 1 ]
check "the operands around a failing one are compressed" test -f a.txt.xz -a -f b.txt.xz

# Interruption during a long compression into a file: the temporary file is
# removed, the input stays, the status is 7. The input is incompressible and
# large, compressed at the slowest preset, so the copy is still running when
# the signal arrives.
head -c $((192 * 1024 * 1024)) /dev/urandom > big.bin
for sig in INT PIPE; do
  "$bin" -9 -k big.bin 2>/dev/null &
  pid=$!
  for _ in $(seq 100); do
    [ -e big.bin.xz.compress ] && break
    sleep 0.05
  done
  sleep 0.3
  kill -s $sig $pid
  wait $pid
  rc=$?
  check "SIG$sig during compression exits 7 (got $rc)" [ $rc -eq 7 ]
  check "SIG$sig during compression removes the temporary file" [ ! -e big.bin.xz.compress ]
  check "SIG$sig during compression leaves no target" [ ! -e big.bin.xz ]
  check "SIG$sig during compression keeps the input" [ -f big.bin ]
done

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
