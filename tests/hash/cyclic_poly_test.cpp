/*
 * Checks a rolling hash over a byte window against independent calculations of the same value. The
 * table test fixes some entries and the bit balance of the rest, and the rolling tests then build
 * their expected hashes from that table. Each byte contributes its table value rotated by its
 * distance from the newest byte, and the contributions are combined with XOR, so the result may
 * depend only on the bytes still in the window.
 */
#include "internal/hash/cyclic_poly.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <vector>

namespace {

using hash::CyclicPoly;
using hash::ror;

TEST(HashTable, FixedEntriesDistinctAndMixed) {
  EXPECT_EQ(hash::hash[0], 0x2E4FC3F904065142u);
  EXPECT_EQ(hash::hash[1], 0xC790984CFBC99527u);
  EXPECT_EQ(hash::hash[2], 0x879F95EB8C62F187u);
  EXPECT_EQ(hash::hash[3], 0x3B61BE86B5021EF2u);
  EXPECT_EQ(hash::hash[255], 0x94CA92A17118E2D2u);
  std::set<uint64_t> seen(std::begin(hash::hash), std::end(hash::hash));
  EXPECT_EQ(seen.size(), 256u);
  // Every bit position is set in roughly half of the values.
  for (int bit = 0; bit < 64; bit++) {
    int ones = 0;
    for (uint64_t v : hash::hash) ones += (v >> bit) & 1;
    // With 256 entries the expected count is 128, and the bounds allow 32 either way.
    EXPECT_GT(ones, 96) << "bit " << bit;
    EXPECT_LT(ones, 160) << "bit " << bit;
  }
  // Entries 0 to 3 and 255 are compared exactly above, so only the others need the bit-count
  // range.
  for (int i = 4; i < 255; i++) {
    int pc = std::popcount(hash::hash[i]);
    EXPECT_GE(pc, 20) << "entry " << i;
    EXPECT_LE(pc, 44) << "entry " << i;
  }
}

// The hash of a full window as the sum of rotated table values.
uint64_t windowHash(const std::vector<uint8_t>& w) {
  uint64_t h = 0;
  size_t n = w.size();
  // The newest byte is not rotated, and the oldest is rotated by n - 1.
  for (size_t k = 0; k < n; k++) h ^= ror(hash::hash[w[k]], static_cast<unsigned>(n - 1 - k));
  return h;
}

TEST(CyclicPoly, FreshWindowOfFour) {
  auto r = hash::NewCyclicPoly(4);
  EXPECT_EQ(r->Len(), 4);
  uint64_t h = 0;
  for (int b : {0, 1, 2, 3}) h = r->RollByte(b);
  EXPECT_EQ(h, ror(hash::hash[0], 3) ^ ror(hash::hash[1], 2) ^ ror(hash::hash[2], 1) ^
                   hash::hash[3]);
}

TEST(CyclicPoly, HashDependsOnlyOnTheWindow) {
  for (int32_t n : {1, 2, 3, 4, 7, 64}) {
    CyclicPoly r(n);
    std::vector<uint8_t> stream;
    // A fixed seed makes the stream the same on every run, so a failing position can be
    // reproduced.
    uint32_t x = 12345;
    for (int i = 0; i < 500; i++) {
      x = x * 1103515245 + 12345;
      stream.push_back(static_cast<uint8_t>(x >> 16));
    }
    for (size_t i = 0; i < stream.size(); i++) {
      uint64_t h = r.RollByte(stream[i]);
      // Until n bytes have arrived the window is just the bytes so far. For n = 4, i = 2 starts at
      // 0 and i = 5 starts at 2.
      size_t from = i + 1 >= static_cast<size_t>(n) ? i + 1 - n : 0;
      std::vector<uint8_t> w(stream.begin() + from, stream.begin() + i + 1);
      ASSERT_EQ(h, windowHash(w)) << "n " << n << " at " << i;
      if (w.size() == static_cast<size_t>(n)) {
        ASSERT_EQ(h, hash::WindowHash(w)) << "n " << n << " at " << i;
        if (n == 4) {
          // The oldest byte goes into the top bits: 1, 2, 3, 4 become 0x01020304.
          uint32_t word = uint32_t{w[0]} << 24 | uint32_t{w[1]} << 16 | uint32_t{w[2]} << 8 | w[3];
          ASSERT_EQ(h, hash::WindowHash4(word)) << "at " << i;
        }
      }
    }
  }
}

TEST(CyclicPoly, SameWordSameHashAfterOtherBytes) {
  CyclicPoly a(4), b(4);
  uint64_t ha = 0, hb = 0;
  // The last four values are the codes of 'a' to 'd', so the first three must have left the window
  // without a trace.
  for (int c : {9, 200, 17, 97, 98, 99, 100}) ha = a.RollByte(c);
  for (int c : {'a', 'b', 'c', 'd'}) hb = b.RollByte(c);
  EXPECT_EQ(ha, hb);
  uint64_t hc = 0;
  for (int c : {'a', 'b', 'c', 'e'}) hc = b.RollByte(c);
  EXPECT_NE(hc, hb);
}

TEST(CyclicPolyDeathTest, NonPositiveWindow) {
  EXPECT_DEATH(hash::NewCyclicPoly(0), "argument n must be positive");
}

}  // namespace
