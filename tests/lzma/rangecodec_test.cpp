/*
 * Tests range coding from single probability steps up to whole streams. Encoders write to a memory
 * buffer, directly or through a writer with a byte allowance, and Close must run before a stream
 * is decoded because it pushes out what the encoder still holds. Decoders start from those bytes
 * or from hand-made ones, and a successful start takes five bytes. The carry test sets the
 * encoder's fields directly to reach its case at once.
 */
#include "lzma/rangecodec.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "internal/xio/bytes.h"
#include "lzma/bytewriter.h"
#include "lzma/directcodec.h"
#include "lzma/treecodecs.h"

namespace lzma {
namespace {

std::vector<uint8_t> bytesOf(const xio::BytesBuffer& b) {
  auto s = b.Bytes();
  return {s.begin(), s.end()};
}

TEST(Prob, AdaptsFromOneHalf) {
  prob p;
  EXPECT_EQ(p.p, 1024);
  prob zero = p, one = p;
  // Each step moves by 1/32 of the distance to the limit: 1024 + (2048 - 1024) / 32 = 1056 after a
  // 0 bit, and 1024 - 1024 / 32 = 992 after a 1 bit.
  zero.inc();
  one.dec();
  EXPECT_EQ(zero.p, 1056);
  EXPECT_EQ(one.p, 992);
}

TEST(RangeEncoder, EmptyStreamIsFiveZeroBytesAndDecodesAtEnd) {
  xio::BytesBuffer out;
  rangeEncoder e = newRangeEncoder(&out);
  ASSERT_FALSE(e.Close());
  EXPECT_EQ(bytesOf(out), std::vector<uint8_t>(5, 0));

  xio::BytesReader in(out.Bytes());
  xio::Result<rangeDecoder> d = newRangeDecoder(&in);
  ASSERT_FALSE(d.err) << d.err.c_str();
  EXPECT_EQ(d.value.code, 0u);
  EXPECT_TRUE(d.value.possiblyAtEnd());
  EXPECT_EQ(in.Len(), 0u);
}

TEST(RangeEncoder, CarryIncrementsCacheAndZeroesPendingBytes) {
  xio::BytesBuffer out;
  rangeEncoder e = newRangeEncoder(&out);
  e.cache = 0x12;
  e.cacheLen = 3;  // 0x12 FF FF pending
  // Bit 32 is the carry. It turns the cached 0x12 into 0x13 and the two pending FF bytes into 00.
  // The top byte of the low 32 bits, 0x00, becomes the new cache, and the rest moves up eight bits
  // to 0x34567800.
  e.low = (uint64_t{1} << 32) | 0x00345678;
  ASSERT_FALSE(e.shiftLow());
  EXPECT_EQ(bytesOf(out), (std::vector<uint8_t>{0x13, 0x00, 0x00}));
  EXPECT_EQ(e.cache, 0x00);
  EXPECT_EQ(e.cacheLen, 1);
  EXPECT_EQ(e.low, uint64_t{0x34567800});

  // A top byte of 0xFF without carry is held back.
  e.low = 0xFF000000;
  // A later carry could still turn this byte into 0x00 and raise the cached one, so only cacheLen
  // grows and the output stays at three bytes.
  ASSERT_FALSE(e.shiftLow());
  EXPECT_EQ(e.cacheLen, 2);
  EXPECT_EQ(out.Len(), 3u);
}

// A sink whose every write fails.
class failingWriter : public xio::ByteWriter {
 public:
  xio::IOResult Write(std::span<const uint8_t>) override { return {0, err}; }
  xio::Error err = xio::Error::New("disk full");

 protected:
  xio::Error WriteByteSlow(uint8_t) override { return err; }
};

TEST(LimitedByteWriter, StopsAtTheAllowance) {
  xio::BytesBuffer out;
  LimitedByteWriter w(&out, 0);
  EXPECT_EQ(w.WriteByte(1), ErrLimit);
  EXPECT_EQ(w.N, 0);
  EXPECT_EQ(out.Len(), 0u);

  w.N = 2;
  const uint8_t data[] = {1, 2, 3};
  // Three bytes against an allowance of two: the part that fits is written and counted in n, and
  // the error reports the rest.
  xio::IOResult r = w.Write(data);
  EXPECT_EQ(r.n, 2u);
  EXPECT_EQ(r.err, ErrLimit);
  EXPECT_EQ(bytesOf(out), (std::vector<uint8_t>{1, 2}));

  // A failing sink's error comes back and the allowance stays.
  failingWriter bad;
  LimitedByteWriter fw(&bad, 100);
  EXPECT_EQ(fw.WriteByte(7), bad.err);
  EXPECT_EQ(fw.N, 100);
  rangeEncoder e = newRangeEncoder(&fw);
  EXPECT_EQ(e.Close(), bad.err);
}

TEST(RangeEncoder, CloseNeedsFiveBytesOfAllowance) {
  // The encoder holds back five bytes of the allowance and stops with ErrLimit when only those are
  // left. From 10, the five closing bytes bring N down to 5. From 9, four bytes go out and the
  // fifth is refused, which also leaves 5.
  struct Case {
    int64_t n;
    bool ok;
    int64_t nAfter;
  } cases[] = {{10, true, 5}, {9, false, 5}};
  for (const Case& c : cases) {
    xio::BytesBuffer out;
    LimitedByteWriter lw(&out, c.n);
    rangeEncoder e = newRangeEncoder(&lw);
    EXPECT_EQ(e.lbw, &lw);
    EXPECT_EQ(e.Available(), c.n - 5);
    xio::Error err = e.Close();
    if (c.ok) {
      EXPECT_FALSE(err) << c.n;
    } else {
      EXPECT_EQ(err, ErrLimit) << c.n;
    }
    EXPECT_EQ(lw.N, c.nAfter) << c.n;
  }
}

TEST(RangeDecoder, RejectsBadStarts) {
  // The first byte must be zero and the next four, most significant first, form the code, which
  // must be below the initial range of 0xFFFFFFFF. Four FF bytes equal that range and fail.
  struct Case {
    std::vector<uint8_t> in;
    const char* msg;
  } cases[] = {
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "newRangeDecoder: d.code >= d.nrange"},
      {{0x01, 0x00, 0x00, 0x00, 0x00}, "newRangeDecoder: first byte not zero"},
      {{0x00, 0x00, 0x00}, "EOF"},
      {{}, "EOF"},
  };
  for (const Case& c : cases) {
    xio::BytesReader in(c.in);
    xio::Result<rangeDecoder> d = newRangeDecoder(&in);
    ASSERT_TRUE(d.err);
    EXPECT_EQ(d.err.message(), c.msg);
  }
  const uint8_t two[] = {0, 1};
  xio::BytesReader in(two);
  EXPECT_EQ(newRangeDecoder(&in).err, xio::ErrEOF);  // passed up unchanged
}

// Bits coded with adaptive probabilities, direct bits and both tree orders
// come back as they went in, and the decoder ends on the encoder's last byte.
TEST(RangeCoder, RoundTripOfRandomSymbols) {
  std::mt19937 rng(7);
  struct Sym {
    int kind;  // 0 adaptive bit, 1 direct bits, 2 tree, 3 reverse tree
    int bits;
    uint32_t v;
  };
  std::vector<Sym> syms;
  for (int i = 0; i < 20000; i++) {
    int kind = static_cast<int>(rng() % 4);
    int bits = kind == 0 ? 1 : 1 + static_cast<int>(rng() % 8);
    // Skewed values so that probabilities move away from one half.
    uint32_t v = (rng() % 4 == 0) ? rng() : rng() & 1;
    syms.push_back({kind, bits, v});
  }
  // Coding a symbol changes the probabilities it uses, so encoder and decoder each need their own
  // model, built alike and stepped through the same symbols in the same order.
  auto makeModel = [] {
    struct Model {
      std::vector<prob> p = std::vector<prob>(4);
      std::vector<treeCodec> t;
      std::vector<treeReverseCodec> r;
    } m;
    for (int b = 1; b <= 8; b++) {
      m.t.push_back(makeTreeCodec(b));
      m.r.push_back(makeTreeReverseCodec(b));
    }
    return m;
  };

  xio::BytesBuffer out;
  rangeEncoder e = newRangeEncoder(&out);
  auto em = makeModel();
  for (const Sym& s : syms) {
    xio::Error err;
    switch (s.kind) {
      // The top two bits of v choose one of the four probabilities while its lowest bit is the one
      // coded. The decoder can make the same choice because the test still has v.
      case 0: err = e.EncodeBit(s.v, em.p[s.v >> 30]); break;
      case 1: err = directCodec{static_cast<uint8_t>(s.bits)}.Encode(e, s.v); break;
      case 2: err = em.t[s.bits - 1].Encode(e, s.v); break;
      case 3: err = em.r[s.bits - 1].Encode(s.v, e); break;
    }
    ASSERT_FALSE(err);
  }
  ASSERT_FALSE(e.Close());

  xio::BytesReader in(out.Bytes());
  xio::Result<rangeDecoder> rd = newRangeDecoder(&in);
  ASSERT_FALSE(rd.err);
  rangeDecoder d = rd.value;
  auto dm = makeModel();
  for (size_t i = 0; i < syms.size(); i++) {
    const Sym& s = syms[i];
    xio::Result<uint32_t> got;
    switch (s.kind) {
      case 0: got = d.DecodeBit(dm.p[s.v >> 30]); break;
      case 1: got = directCodec{static_cast<uint8_t>(s.bits)}.Decode(d); break;
      case 2: got = dm.t[s.bits - 1].Decode(d); break;
      case 3: got = dm.r[s.bits - 1].Decode(d); break;
    }
    ASSERT_FALSE(got.err) << i;
    // Values may have more bits than are coded, and only the low ones come back: with 3 bits the
    // mask is 7, so 45 is expected as 5.
    uint32_t mask = s.kind == 0 ? 1 : (1u << s.bits) - 1;
    ASSERT_EQ(got.value, s.v & mask) << "symbol " << i << " kind " << s.kind;
  }
  EXPECT_EQ(in.Len(), 0u);
  EXPECT_TRUE(d.possiblyAtEnd());
}

TEST(RangeDecoder, ReadErrorsComeBackFromTheCodecs) {
  // Five bytes give a decoder whose first normalisation needs more input.
  const std::vector<uint8_t> in5 = {0, 0x12, 0x34, 0x56, 0x78};
  xio::BytesReader in(in5);
  rangeDecoder d = newRangeDecoder(&in).value;
  treeCodec t = makeTreeCodec(8);
  // Starting from 1 makes the final check for 0 show that the failed decode set the value.
  xio::Result<uint32_t> r{1, xio::Error()};
  // Creating the decoder used up all five bytes, so decoding goes on until the shrinking range
  // needs another one. The limit of 100 keeps a missing error from looping forever.
  for (int i = 0; i < 100 && !r.err; i++) r = t.Decode(d);
  EXPECT_EQ(r.err, xio::ErrEOF);
  EXPECT_EQ(r.value, 0u);
}

}  // namespace
}  // namespace lzma
