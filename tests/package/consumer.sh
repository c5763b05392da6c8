#!/bin/bash
# consumer.sh BUILD_DIR SOURCE_DIR CXX [FLAGS]: installs BUILD_DIR into a
# temporary prefix, checks what was installed, builds and runs the consumer
# project (tests/package/consumer) against it with CMake's find_package, and
# builds and runs examples/buffers.cpp with pkg-config's flags alone. Neither
# sets a C++ standard; the exported targets and tampxz.pc must bring it.
set -euo pipefail
build=$1 src=$2/tests/package/consumer examples=$2/examples cxx=$3 flags=${4:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tampxz_package.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }
xzlib=$(find "$prefix" -name libtampxz_xz.a | head -1)
[ -n "$xzlib" ] || fail "libtampxz_xz.a is not installed"
lib=$(dirname "$xzlib")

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

# The manual page, with a link for every invocation name in bin/.
man1=$prefix/share/man/man1
[ -f "$man1/tampxz.1" ] || fail "share/man/man1/tampxz.1 is not installed"
for link in "$prefix"/bin/*; do
  [ -L "$link" ] || continue
  name=$(basename "$link")
  [ "$(readlink "$man1/$name.1" || true)" = tampxz.1 ] || fail "no manual page link $name.1 -> tampxz.1"
done
[ -n "$(find "$prefix/bin" -type l)" ] || fail "no invocation-name links in bin/"

cmake -S "$src" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >"$tmp/configure.log" 2>&1 \
  || { cat "$tmp/configure.log"; fail "configuring the consumer"; }
cmake --build "$tmp/build" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "building the consumer"; }
"$tmp/build/consumer" || fail "the consumer program"
# pkg-config: the example program built with nothing but the flags of
# tampxz.pc.
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH=$lib/pkgconfig
  pc=$(pkg-config --cflags --libs tampxz) || fail "pkg-config does not know tampxz"
  # shellcheck disable=SC2086  # the flags are words
  "$cxx" $flags -o "$tmp/buffers" "$examples/buffers.cpp" $pc >"$tmp/pc.log" 2>&1 \
    || { cat "$tmp/pc.log"; fail "building examples/buffers.cpp with: $pc"; }
  "$tmp/buffers" "$examples/buffers.cpp" 9 || fail "examples/buffers"
  # The file can move with the tree: its paths are relative to its place.
  mv "$prefix" "$tmp/moved"
  PKG_CONFIG_PATH=$tmp/moved/${lib#"$prefix"/}/pkgconfig pkg-config --cflags tampxz | grep -q -- "-I$tmp/moved/" \
    || fail "tampxz.pc does not follow the moved tree"
else
  echo "SKIP pkg-config part: pkg-config is not installed (Debian package pkgconf)"
fi
echo "package: installed libraries, headers and CMake package work for an outside project"
