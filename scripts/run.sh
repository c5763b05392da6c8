#!/usr/bin/env bash
# Builds the program and runs it. With arguments, runs tampxz with them;
# without, compresses and decompresses a sample file to show it working.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --minimal
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMPXZ_TESTS=OFF -DTAMPXZ_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target tampxz >/dev/null
bin=build/release/cmd/tampxz/tampxz
if [ $# -gt 0 ]; then
  exec "$bin" "$@"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp README.md "$tmp/sample.txt"
"$bin" -k "$tmp/sample.txt"
ls -l "$tmp"
packed=$(stat -c %s "$tmp/sample.txt.xz")
mv "$tmp/sample.txt" "$tmp/original.txt"
"$bin" -d "$tmp/sample.txt.xz"
cmp "$tmp/original.txt" "$tmp/sample.txt"
echo "compressed $(stat -c %s "$tmp/original.txt") bytes to $packed bytes and back: identical"
