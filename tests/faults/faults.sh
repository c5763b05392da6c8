#!/usr/bin/env bash
# Faults of the command, end to end: a full output device, a file size limit,
# failed operands that must keep their input, interruption during a long
# compression and while a compression finishes (with and without threads),
# ignored signals, and a compressed input cut in the middle.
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
if [ ! -w /dev/full ]; then
  echo "skipped: -c into /dev/full: no writable /dev/full here"
else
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
check "a cut .xz input is reported with its name" grep -qx "tampxz: cut.xz: unexpected EOF" err.txt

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

# A file size limit reached while compressing or decompressing: the write
# fails, the temporary file is removed and the input stays.
mv small.txt small.orig
for args in "-dk small.txt.xz" "-k small.orig"; do
  (ulimit -f 64; exec "$bin" $args) 2> err.txt
  rc=$?
  check "a file size limit ($args) exits 1" [ $rc -eq 1 ]
  check "a file size limit ($args) is reported" grep -q "File too large" err.txt
  check "a file size limit ($args) leaves no temporary file" no_temp_files
done
mv small.orig small.txt

# Interruption during a long compression into a file: the temporary file is
# removed, the input stays, the status is 7. The input is incompressible and
# large, compressed at the slowest preset, so the copy is still running when
# the signal arrives. A background job of a script ignores SIGINT, so env
# gives it back its default action.
# Waits until FILE exists or process PID has ended, for up to 30 s: on a
# loaded machine the program may take seconds to reach its first file, and a
# fixed wait would then signal it before it watches for signals.
appear() {
  for _ in $(seq 3000); do
    [ -e "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || return 0
    sleep 0.01
  done
}

head -c $((192 * 1024 * 1024)) /dev/urandom > big.bin
for sig in INT PIPE TERM HUP; do
  env --default-signal=INT "$bin" -9 -k big.bin 2>/dev/null &
  pid=$!
  appear big.bin.xz.compress $pid
  sleep 0.3
  kill -s $sig $pid
  wait $pid
  rc=$?
  check "SIG$sig during compression exits 7 (got $rc)" [ $rc -eq 7 ]
  check "SIG$sig during compression removes the temporary file" [ ! -e big.bin.xz.compress ]
  check "SIG$sig during compression leaves no target" [ ! -e big.bin.xz ]
  check "SIG$sig during compression keeps the input" [ -f big.bin ]
done

# A SIGINT at any moment of a 7 MB compression, also while the compressor
# finishes after the input ended: the run completes, or it ends with status 7
# leaving the input and either no output or a complete one.
seq 1 1000000 > seven.txt
sum=$(cksum < seven.txt)
# The delays count from the temporary file's creation, when the run has begun.
for delay in 0 0.1 0.2 0.3 0.4 0.5 0.6 0.8 1.0 1.3 1.6 2.0; do
  rm -f seven.txt.xz
  env --default-signal=INT "$bin" -k seven.txt 2>/dev/null &
  pid=$!
  appear seven.txt.xz.compress $pid
  sleep $delay
  kill -s INT $pid 2>/dev/null
  wait $pid
  rc=$?
  [ $rc -eq 0 ] || check "SIGINT after ${delay}s exits 7 (got $rc)" [ $rc -eq 7 ]
  # A signal after the rename finds the output complete and makes it durable.
  if [ -e seven.txt.xz ]; then
    check "SIGINT after ${delay}s: a complete output" [ "$("$bin" -dc seven.txt.xz | cksum)" = "$sum" ]
  else
    check "SIGINT after ${delay}s: no output only with status 7" [ $rc -eq 7 ]
  fi
  check "SIGINT after ${delay}s leaves no temporary file" no_temp_files
  check "SIGINT after ${delay}s keeps the input" [ "$(cksum < seven.txt)" = "$sum" ]
done

# An external SIGPIPE or SIGTERM at any moment of a compression in place, with
# and without threads: status 0 or 7, never the signal's own; no temporary
# file; either the input stays intact and there is no output, or the output
# is complete and the input is gone (an interrupt after the rename finishes
# the batch).
for opts in "-T1" "-T4 --block-size=1MiB"; do
  for sig in PIPE TERM; do
    for delay in 0 0.2 0.5 0.9 1.4; do
      rm -f seven.txt.xz
      cp seven.txt victim.txt
      env --default-signal=INT "$bin" $opts victim.txt 2>/dev/null &
      pid=$!
      appear victim.txt.xz.compress $pid
      sleep $delay
      kill -s $sig $pid 2>/dev/null
      wait $pid
      rc=$?
      what="SIG$sig after ${delay}s with $opts"
      check "$what exits 0 or 7 (got $rc)" [ $rc -eq 0 -o $rc -eq 7 ]
      check "$what leaves no temporary file" no_temp_files
      if [ -e victim.txt.xz ]; then
        check "$what: a complete output" [ "$("$bin" -dc victim.txt.xz | cksum)" = "$sum" ]
        check "$what: the input is gone with the output in place" [ ! -e victim.txt ]
      else
        check "$what: the input kept intact" [ "$(cksum < victim.txt)" = "$sum" ]
        check "$what: no output only with status 7" [ $rc -eq 7 ]
      fi
      rm -f victim.txt victim.txt.xz
    done
  done
done

# A signal ignored when the program starts (nohup, a background job) stays
# ignored: the run completes.
rm -f seven.txt.xz
env --ignore-signal=INT,HUP "$bin" -k seven.txt 2>/dev/null &
pid=$!
sleep 0.2
kill -s INT $pid
kill -s HUP $pid
wait $pid
rc=$?
check "ignored SIGINT and SIGHUP: the run completes (got $rc)" [ $rc -eq 0 ]
check "ignored SIGINT and SIGHUP: a complete output" [ "$("$bin" -dc seven.txt.xz | cksum)" = "$sum" ]

echo "$passed passed, $failures failed"
[ $failures -eq 0 ]
