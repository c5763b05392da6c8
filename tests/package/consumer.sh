#!/bin/bash
# consumer.sh BUILD_DIR CONSUMER_SRC CXX [FLAGS]: installs BUILD_DIR into a
# temporary prefix, checks what was installed, and builds and runs the
# consumer project against it with CMake's find_package. The consumer sets
# no C++ standard; the exported targets must bring it.
set -euo pipefail
build=$1 src=$2 cxx=$3 flags=${4:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tampxz_package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }
lib=$(dirname "$(find "$prefix" -name libtampxz_xz.a | head -1)")
[ -n "$lib" ] && [ -d "$lib" ] || fail "libtampxz_xz.a is not installed"

# Every installed library is named after the project; none could shadow a
# system library such as liblzma.
for name in xio xlog hash lzma xz; do
  [ -f "$lib/libtampxz_$name.a" ] || fail "libtampxz_$name.a is not installed"
done
others=$(cd "$lib" && ls -- *.a | grep -v '^libtampxz_' || true)
[ -z "$others" ] || fail "libraries not named after the project: $others"

# Only the public interface's headers: the umbrella headers are there, the
# headers of the matchers, the command and the option parser are not.
inc=$prefix/include/tampxz
for h in lzma/lzma.h xz/xz.h lzma/preset.h xz/preset.h; do
  [ -f "$inc/$h" ] || fail "public header $h is not installed"
done
for h in lzma/hashtable.h lzma/bintree.h internal/gflag/flag.h internal/xio/fd.h xz/bits.h cmd/tampxz/options.h; do
  [ ! -e "$inc/$h" ] || fail "internal header $h is installed"
done

cmake -S "$src" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >"$tmp/configure.log" 2>&1 \
  || { cat "$tmp/configure.log"; fail "configuring the consumer"; }
cmake --build "$tmp/build" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "building the consumer"; }
"$tmp/build/consumer" || fail "the consumer program"
echo "package: installed libraries, headers and CMake package work for an outside project"
