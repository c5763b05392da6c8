/*
 * Exercises the ring buffer beneath the dictionaries: partial writes when it is full, order across
 * the wrap, discarding, and match lengths measured against bytes already read. Reading moves the
 * rear but leaves the bytes in the array, and matchLen relies on that when it looks back from the
 * rear.
 */
#include "lzma/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/xio/bytes.h"

namespace lzma {
namespace {

buffer make(int64_t cap) {
  xio::Result<buffer> r = newBuffer(cap);
  EXPECT_FALSE(r.err);
  return std::move(r.value);
}

// The span only views the string. A temporary made from a literal lives until the end of the full
// expression, so the result may be passed to a call but not stored.
std::span<const uint8_t> bytes(const std::string& s) { return xio::AsBytes(s); }

// Asks for n bytes and returns those available; a short read must not be an error.
std::string readAll(buffer& b, size_t n) {
  std::string s(n, '\0');
  xio::IOResult r = b.Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), n));
  EXPECT_FALSE(r.err);
  s.resize(r.n);
  return s;
}

TEST(Buffer, FillsUpAndRefusesMore) {
  buffer b = make(5);
  EXPECT_EQ(b.Cap(), 5);
  EXPECT_EQ(b.Available(), 5);
  xio::IOResult r = b.Write(bytes("abcdefg"));
  EXPECT_EQ(r.n, 5u);
  EXPECT_EQ(r.err, ErrNoSpace);
  EXPECT_EQ(b.Buffered(), 5);
  EXPECT_EQ(b.Available(), 0);
  r = b.Write(bytes("x"));
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err, ErrNoSpace);
  EXPECT_EQ(b.WriteByte('x'), ErrNoSpace);
  EXPECT_EQ(readAll(b, 10), "abcde");
  EXPECT_EQ(readAll(b, 10), "");  // empty ring: 0, no error
}

TEST(Buffer, WrapsAroundInOrder) {
  buffer b = make(8);
  for (int round = 0; round < 20; round++) {
    std::string in;
    // With the '!' each round stores 4 to 8 bytes, so every fifth one fills the ring exactly, and
    // the start shifts from round to round.
    for (int i = 0; i < 3 + round % 5; i++) in += static_cast<char>('a' + (round + i) % 26);
    ASSERT_FALSE(b.Write(bytes(in)).err);
    ASSERT_FALSE(b.WriteByte('!'));
    std::string peek(16, '\0');
    xio::IOResult p = b.Peek(std::span<uint8_t>(reinterpret_cast<uint8_t*>(peek.data()), 16));
    peek.resize(p.n);
    EXPECT_EQ(peek, in + "!");
    EXPECT_EQ(readAll(b, 16), in + "!") << round;
    EXPECT_EQ(b.Buffered(), 0);
    EXPECT_EQ(b.Available(), 8);
  }
}

TEST(Buffer, Discard) {
  buffer b = make(8);
  ASSERT_FALSE(b.Write(bytes("abcdef")).err);
  xio::IOResult r = b.Discard(-1);
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err.message(), "buffer.Discard: negative argument");
  r = b.Discard(2);
  EXPECT_EQ(r.n, 2u);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(b.Buffered(), 4);
  // Asking for too much still drops the four bytes left, and reports the shortfall.
  r = b.Discard(9);
  EXPECT_EQ(r.n, 4u);
  EXPECT_EQ(r.err.message(), "buffer.Discard: discarded less bytes then requested");
  EXPECT_EQ(b.Buffered(), 0);
}

TEST(Buffer, MatchLenAcrossTheEndAndIntoTheLookahead) {
  buffer b = make(8);  // array of 9
  ASSERT_FALSE(b.Write(bytes("0123456")).err);
  EXPECT_EQ(readAll(b, 7), "0123456");
  ASSERT_FALSE(b.Write(bytes("abcd")).err);  // indices 7, 8, 0, 1
  EXPECT_EQ(readAll(b, 2), "ab");            // rear at 0, lookahead "cd"
  // The candidate starts at index 6, crosses the array end and runs on
  // into the lookahead.
  EXPECT_EQ(b.matchLen(3, bytes("6abcdz")), 5);
  EXPECT_EQ(b.matchLen(3, bytes("6ax")), 2);
  // Distance 1 from rear 0 is index 8: 'b' there and 'c' at index 0 match, then 'd' differs from
  // 'x'.
  EXPECT_EQ(b.matchLen(1, bytes("bcx")), 2);
  EXPECT_EQ(b.matchLen(1, bytes("bd")), 1);
  // A run of equal bytes matches in full at distance 1.
  buffer r = make(16);
  ASSERT_FALSE(r.Write(bytes("aaaaaaaaaa")).err);
  // One byte has to be behind the rear before distance 1 can refer to it.
  readAll(r, 1);
  EXPECT_EQ(r.matchLen(1, bytes("aaaaaaaaa")), 9);
  // The count stops at the first difference or at the end of the shorter span.
  EXPECT_EQ(prefixLen(bytes("abc"), bytes("abd")), 2);
  EXPECT_EQ(prefixLen(bytes("ab"), bytes("abc")), 2);
}

TEST(Buffer, LargeRingCostsNoMemoryUntilTouched) {
  // 2 GiB, zero-filled lazily; reading both ends must see zeros.
  xio::Result<buffer> r = newBuffer((int64_t{1} << 31) - 1);
  ASSERT_FALSE(r.err) << r.err.c_str();
  buffer& b = r.value;
  EXPECT_EQ(b.data[0], 0);
  EXPECT_EQ(b.data[b.data.size() - 1], 0);
  EXPECT_TRUE(newBuffer(-1).err);
}

}  // namespace
}  // namespace lzma
