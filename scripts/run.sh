#!/usr/bin/env bash
# Builds the program and runs it. With arguments, runs tampxz with them in the
# directory run.sh was started from, so file names mean what they mean there;
# without, compresses and decompresses a sample file to show it working.
# It builds in its own folder, build/run, with every option it relies on set,
# so it neither depends on nor changes the test builds.
#   TAMPXZ_JOBS   parallel build jobs (default: the number of cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" run
jobs=${TAMPXZ_JOBS:-$(nproc)}
cmake -S "$root" -B "$root/build/run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAMPXZ_TESTS=OFF \
  -DTAMPXZ_BENCH=OFF -DTAMPXZ_SANITIZE=OFF -DTAMPXZ_FUZZ=OFF >/dev/null
cmake --build "$root/build/run" -j "$jobs" --target tampxz >/dev/null
bin=$root/build/run/cmd/tampxz/tampxz
if [ $# -gt 0 ]; then
  exec "$bin" "$@"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$root/README.md" "$tmp/sample.txt"
"$bin" -k "$tmp/sample.txt"
ls -l "$tmp"
packed=$(stat -c %s "$tmp/sample.txt.xz")
mv "$tmp/sample.txt" "$tmp/original.txt"
"$bin" -d "$tmp/sample.txt.xz"
cmp "$tmp/original.txt" "$tmp/sample.txt"
echo "compressed $(stat -c %s "$tmp/original.txt") bytes to $packed bytes and back: identical"
