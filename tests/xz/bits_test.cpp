/*
 * Pins down the helpers of xz/bits.h by writing values, reading them back and comparing against
 * hand-built bytes. The uvarint tests cover the writer's shortest form, the limit of 64 bits and
 * the reader's errors. The last test covers padding to four bytes and the zero check that goes
 * with it.
 */
#include "xz/bits.h"

#include <gtest/gtest.h>

#include <vector>

#include "internal/xio/bytes.h"
#include "xz/format.h"

namespace xz {
namespace {

TEST(Uvarint, RoundTripsWithShortestForm) {
  struct Case {
    uint64_t x;
    int len;
  };
  // A byte carries seven bits, so the lengths change at 2^7 and 2^14. Nine bytes hold 63 bits,
  // which is why 1 << 63 already needs ten.
  const Case cases[] = {{0, 1},       {1, 1},        {127, 1},   {128, 2},
                        {16383, 2},   {16384, 3},    {1ULL << 63, 10},
                        {~0ULL, 10}};
  for (const Case& c : cases) {
    uint8_t buf[10];
    int n = putUvarint(buf, c.x);
    EXPECT_EQ(n, c.len) << c.x;
    xio::BytesReader r(std::span<const uint8_t>(buf, size_t(n)));
    UvarintResult u = readUvarint(r);
    EXPECT_FALSE(u.err) << c.x;
    EXPECT_EQ(u.value, c.x);
    EXPECT_EQ(u.n, n);
  }
}

TEST(Uvarint, MaxValueBytesAndOverflow) {
  std::vector<uint8_t> max(9, 0xFF);
  max.push_back(0x01);
  uint8_t buf[10];
  ASSERT_EQ(putUvarint(buf, ~0ULL), 10);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 10), max);

  struct Case {
    std::vector<uint8_t> in;
    xio::Error want;
  };
  // Nine bytes fill bits 0 to 62, so the tenth may add just bit 63; 0x02 there would be bit 64.
  std::vector<uint8_t> tenthTwo(9, 0xFF);
  tenthTwo.push_back(0x02);
  std::vector<uint8_t> eleven(10, 0x80);
  eleven.push_back(0x00);
  const Case cases[] = {
      {tenthTwo, errOverflowU64},
      {eleven, errOverflowU64},
      {{}, xio::ErrEOF},
      {{0x80, 0x80}, xio::ErrEOF},  // source errors pass through unchanged
  };
  for (const Case& c : cases) {
    xio::BytesReader r(c.in);
    EXPECT_EQ(readUvarint(r).err, c.want) << c.in.size();
  }
}

TEST(Uvarint, AcceptsNonMinimalForm) {
  // The first byte carries zero bits and a continuation flag, so n must count both bytes although
  // the value is 0.
  const uint8_t in[] = {0x80, 0x00};
  xio::BytesReader r(in);
  UvarintResult u = readUvarint(r);
  EXPECT_FALSE(u.err);
  EXPECT_EQ(u.value, 0u);
  EXPECT_EQ(u.n, 2);
}

TEST(Bits, PadLenAndAllZeros) {
  const int64_t lens[] = {0, 1, 2, 3, 4, 5, 1021};
  const int want[] = {0, 3, 2, 1, 0, 3, 3};
  for (size_t i = 0; i < std::size(lens); i++) EXPECT_EQ(padLen(lens[i]), want[i]) << lens[i];
  const uint8_t z[] = {0, 0, 0}, nz[] = {0, 1, 0};
  EXPECT_TRUE(allZeros({}));
  EXPECT_TRUE(allZeros(z));
  EXPECT_FALSE(allZeros(nz));
}

}  // namespace
}  // namespace xz
