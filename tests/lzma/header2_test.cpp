/*
 * Checks the LZMA2 chunk headers, the order in which chunk types may follow each other, and the
 * one-byte code for dictionary capacities. Headers are marshalled and read back, and also compared
 * with fixed bytes, so that an error made alike in both directions still shows. The state tests
 * step next through a full table of states and types.
 */
#include "lzma/header2.h"

#include <gtest/gtest.h>

#include "internal/xio/bytes.h"

namespace lzma {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ChunkHeader, RoundTripEveryType) {
  const Properties p{3, 0, 2};
  const chunkHeader cases[] = {
      {cEOS, 0, 0, {}},
      {cUD, 0xFFFF, 0, {}},
      {cU, 2, 0, {}},
      {cL, 0x1FFFFF, 0xFFFF, {}},
      {cLR, 0x10000, 7, {}},
      {cLRN, 0, 0, p},
      {cLRND, 0x1FFFFF, 0xFFFF, p},
  };
  // The sizes are the stored field values, which LZMA2 defines as one less than the real sizes, so
  // 0 is valid. 0x1FFFFF fills the 21-bit field and 0xFFFF the 16-bit one.
  for (const chunkHeader& h : cases) {
    xio::Result<Bytes> m = h.MarshalBinary();
    ASSERT_FALSE(m.err) << h.String();
    EXPECT_EQ(int(m.value.size()), headerLen(h.ctype));
    xio::BytesReader r(m.value);
    xio::Result<chunkHeader> g = readChunkHeader(r);
    ASSERT_FALSE(g.err) << h.String();
    EXPECT_EQ(g.value.String(), h.String());
  }
}

TEST(ChunkHeader, KnownBytes) {
  struct Case {
    Bytes in;
    std::string text;
  };
  // In 0x9F 0x12 0x34 the low five bits of the control byte come on top: 0x1F1234 = 2036276.
  // Properties are packed as (PB * 5 + LP) * 9 + LC, so 0x5D = 93 = (2 * 5 + 0) * 9 + 3.
  const Case cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5D}, "LRND 2097151 65535 LC 3 LP 0 PB 2"},
      {{0xE0, 0x00, 0x00, 0x00, 0x00, 0x5D}, "LRND 0 0 LC 3 LP 0 PB 2"},
      {{0x9F, 0x12, 0x34, 0x00, 0x01}, "L 2036276 1 LC 0 LP 0 PB 0"},
      {{0xA0, 0x00, 0x01, 0x00, 0x02}, "LR 1 2 LC 0 LP 0 PB 0"},
      {{0x01, 0x00, 0x02}, "UD 2 0 LC 0 LP 0 PB 0"},
      {{0x00}, "EOS 0 0 LC 0 LP 0 PB 0"},
  };
  for (const Case& c : cases) {
    chunkHeader h;
    ASSERT_FALSE(h.UnmarshalBinary(c.in)) << c.text;
    EXPECT_EQ(h.String(), c.text);
  }
}

TEST(ChunkHeader, DecodeErrors) {
  struct Case {
    Bytes in;
    std::string want;
  };
  // Lengths must fit exactly: 0x80 needs five bytes and 0x01 needs three. Code 225 is one past the
  // largest, (4 * 5 + 4) * 9 + 8 = 224.
  const Case cases[] = {
      {{}, "no data"},
      {{0x03}, "lzma: unsupported chunk header byte"},
      {{0x7F, 0, 0}, "lzma: unsupported chunk header byte"},
      {{0x80, 0, 0}, "incomplete data"},
      {{0x01, 0, 0, 0}, "invalid data length"},
      {{0xC0, 0, 0, 0, 0, 225}, "lzma: invalid properties code"},
  };
  for (const Case& c : cases) {
    chunkHeader h;
    EXPECT_EQ(h.UnmarshalBinary(c.in).message(), c.want);
  }
  chunkHeader bad{cLRND, 0, 0, {9, 0, 0}};
  EXPECT_EQ(bad.MarshalBinary().err.message(), "lzma: lc out of range");
  chunkHeader badType{chunkType(7), 0, 0, {}};
  EXPECT_EQ(badType.MarshalBinary().err.message(), "invalid chunk type");
  EXPECT_EQ(String(chunkType(7)), "unknown");
}

TEST(ChunkHeader, ReadStopsAtEnd) {
  const Bytes lrnd = {0xE0, 0x00, 0x00, 0x00, 0x00, 0x5D};
  // The rest of the header is read in one go: a source that ends right after
  // the control byte reports the plain end, one that ends later a short read.
  for (size_t n = 0; n < lrnd.size(); n++) {
    xio::BytesReader r(std::span<const uint8_t>(lrnd).first(n));
    EXPECT_EQ(readChunkHeader(r).err, n <= 1 ? xio::ErrEOF : xio::ErrUnexpectedEOF) << n;
  }
}

TEST(ChunkState, TransitionTable) {
  // One row per state: the next state for EOS, UD, U, L, LR, LRN, LRND; 0 is
  // an error that leaves the state as it was.
  struct Row {
    chunkState from;
    uint8_t to[7];
  };
  // A stream must open with a dictionary reset or the end. After UD there are still no properties,
  // so L and LR are refused until LRN or LRND brings them.
  const Row rows[] = {
      {start, {stop, afterReset, 0, 0, 0, 0, afterLZMA}},
      {afterReset, {stop, afterReset, afterReset, 0, 0, afterLZMA, afterLZMA}},
      {afterLZMA, {stop, afterReset, afterStored, afterLZMA, afterLZMA, afterLZMA, afterLZMA}},
      {afterStored, {stop, afterReset, afterStored, afterLZMA, afterLZMA, afterLZMA, afterLZMA}},
      {stop, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    for (int t = 0; t <= 7; t++) {
      // next changes its argument, so each step works on a copy.
      chunkState s = row.from;
      xio::Error err = next(s, chunkType(t));
      // Type 7 has no column and must fail in each state.
      uint8_t want = t < 7 ? row.to[t] : 0;
      if (want == 0) {
        EXPECT_EQ(err, errChunkType) << char(row.from) << t;
        EXPECT_EQ(s, row.from);
      } else {
        EXPECT_FALSE(err) << char(row.from) << t;
        EXPECT_EQ(s, chunkState(want)) << char(row.from) << t;
      }
    }
  }
  chunkState corrupt = chunkState('X');
  EXPECT_EQ(next(corrupt, cEOS), errState);
}

TEST(DictCap, Codes) {
  const std::pair<uint8_t, int64_t> decoded[] = {
      {0, 4096},       {1, 6144},        {2, 8192},        {22, 8388608},
      {37, 0x60000000}, {38, 0x80000000}, {39, 0xC0000000}, {40, 0xFFFFFFFF},
  };
  // Codes below 40 mean (2 + c % 2) << (c / 2 + 11): code 1 is 3 << 11 = 6144. Code 40 breaks the
  // pattern with 0xFFFFFFFF.
  for (auto [c, want] : decoded) {
    xio::Result<int64_t> d = DecodeDictCap(c);
    ASSERT_FALSE(d.err);
    EXPECT_EQ(d.value, want) << int(c);
    EXPECT_EQ(EncodeDictCap(want), c) << want;
  }
  EXPECT_TRUE(DecodeDictCap(41).err);
  const std::pair<int64_t, uint8_t> encoded[] = {
      {-5, 0}, {0, 0}, {4097, 1}, {8388609, 23}, {5 << 20, 21}, {0xC0000001, 40}, {0xFFFFFFFF, 40},
  };
  // Encoding rounds up to the first capacity that is large enough: 4097 needs 6144, code 1, and 5
  // << 20 needs 6 << 20, code 21. Values below 4096, even negative ones, give code 0.
  for (auto [n, want] : encoded) EXPECT_EQ(EncodeDictCap(n), want) << n;
}

}  // namespace
}  // namespace lzma
