#!/usr/bin/env bash
# Compresses and decompresses 5 GiB through pipes, past 2^32 stream positions,
# and checks that the data come back unchanged and that neither process grows
# with the amount of data.
#   stress.sh PATH-TO-TAMPXZ [BYTES]
set -euo pipefail
bin=$(realpath "$1")
bytes=${2:-$((5 * 1024 * 1024 * 1024))}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Text-like numbers: compressible, so the run is bound by the codec, not disk.
# seq ends by a broken pipe when head has enough, so pipefail is off here and
# the two tampxz statuses are checked one by one.
set +o pipefail
seq 1 2000000000 | head -c "$bytes" \
  | tee >(sha256sum > in.sum) >(wc -c > in.len) \
  | /usr/bin/time -f %M -o enc.rss "$bin" -1 -c \
  | tee >(wc -c > packed.len) \
  | /usr/bin/time -f %M -o dec.rss "$bin" -dc \
  | sha256sum > out.sum
codes=("${PIPESTATUS[@]}")
set -o pipefail
sleep 1  # let the process substitutions finish writing

in_len=$(cat in.len)
echo "input $in_len bytes, compressed $(cat packed.len) bytes"
echo "peak RSS: compressor $(cat enc.rss) KiB, decompressor $(cat dec.rss) KiB"
status=0
if [ "${codes[3]}" -ne 0 ] || [ "${codes[5]}" -ne 0 ]; then
  echo "FAIL: compressor exited ${codes[3]}, decompressor ${codes[5]}"; status=1
fi
if [ "$in_len" -ne "$bytes" ]; then echo "FAIL: fed $in_len bytes, wanted $bytes"; status=1; fi
if ! cmp -s in.sum out.sum; then echo "FAIL: output differs from input"; status=1; fi
# Preset 1 has a 1 MiB dictionary; both sides need a few MiB plus the
# dictionary and tables, whatever the length of the stream.
for side in enc dec; do
  if [ "$(cat $side.rss)" -gt $((96 * 1024)) ]; then
    echo "FAIL: $side peak RSS $(cat $side.rss) KiB exceeds 96 MiB"; status=1
  fi
done
[ $status -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
