// Both writers driven to their output allowance with the costliest
// operation the model allows: whatever is coded must decode, through our
// readers and through xz.
#include <gtest/gtest.h>

#include <algorithm>

#include "internal/xio/bytes.h"
#include "lzma/reader.h"
#include "lzma/reader2.h"
#include "lzma/writer.h"
#include "lzma/writer2.h"
#include "tests/lzma/lzma2_testutil.h"
#include "tests/lzma/worstops.h"
#include "tests/lzma/xz_peer.h"

namespace lzma {
namespace {

using namespace lzma::testing;

constexpr Properties props{3, 0, 0};
constexpr int32_t dictCap = 1 << 17;
constexpr size_t fill = 100000;

Bytes lzma2Of(const opScript& s, xio::Error* err) {
  Writer2Config c;
  c.Properties = props;
  c.DictCap = dictCap;
  xio::BytesBuffer out;
  auto w = c.NewWriter2(&out, std::make_unique<scriptMatcher>(&s));
  EXPECT_FALSE(w.err);
  *err = w.value->Write(s.data).err;
  if (!*err) *err = w.value->Close();
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

// The end of the chunk in which the costly match would be coded, in data
// positions.
int64_t chunkEndAfter(const Bytes& lzma2, int64_t at) {
  int64_t end = 0;
  for (const chunkHeader& h : chunksOf(lzma2)) {
    if (h.ctype == cEOS) break;
    if (end > at) return end;
    end += int64_t(h.uncompressed) + 1;
  }
  return end;
}

TEST(WorstCase, TheCostlyMatchNeedsMoreThanTheOldMargin) {
  // Its cost: the output with it minus the output without it, with the
  // allowance that the flush and rounding leave.
  opScript s = worstCaseScript(fill, 0);
  auto bytesUpTo = [&](int64_t end) {
    WriterConfig c;
    c.Properties = props;
    c.DictCap = dictCap;
    xio::BytesBuffer out;
    auto w = c.NewWriter(&out, std::make_unique<scriptMatcher>(&s));
    EXPECT_FALSE(w.value->Write(std::span(s.data).first(size_t(end))).err);
    EXPECT_FALSE(w.value->Close());
    return int64_t(out.Len());
  };
  int64_t cost = bytesUpTo(s.worstAt + s.worstLen) - bytesUpTo(s.worstAt);
  EXPECT_GE(cost, 17) << "one operation emits more bytes than 16";
  EXPECT_LE(cost, maxOpBytes + 1);
}

TEST(WorstCase, Writer2AtItsChunkAllowance) {
  // Padding moves the costly match across the end of a 64 KiB chunk, one
  // byte at a time: find the smallest padding that pushes it out of the
  // chunk in which the training starts, then try every padding around it.
  xio::Error err;
  auto pushedOut = [&](size_t pad) {
    opScript s = worstCaseScript(fill, pad);
    Bytes out = lzma2Of(s, &err);
    EXPECT_FALSE(err) << err.message();
    return chunkEndAfter(out, int64_t(fill + pad)) <= s.worstAt;
  };
  size_t hi = 0;
  while (!pushedOut(hi)) {
    hi += 2000;
    ASSERT_LT(hi, 70000u) << "the padding does not reach the end of a chunk";
  }
  size_t lo = hi - 2000;
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    (pushedOut(mid) ? hi : lo) = mid;
  }
  int endsAtIt = 0;
  for (size_t pad = hi - 24; pad <= hi + 2; pad++) {
    opScript s = worstCaseScript(fill, pad);
    Bytes out = lzma2Of(s, &err);
    ASSERT_FALSE(err) << pad << ": " << err.message();
    endsAtIt += chunkEndAfter(out, s.worstAt - 1) == s.worstAt;
    xio::BytesReader src(out);
    auto r = Reader2Config{dictCap}.NewReader2(&src);
    ASSERT_FALSE(r.err);
    Decoded d = readAll(*r.value, 65536);
    ASSERT_FALSE(d.err) << pad << ": " << d.err.message();
    ASSERT_EQ(d.data, s.data) << pad;
    if (xzpeer::available()) {
      Bytes back;
      ASSERT_TRUE(xzpeer::decompress(out, &back, "--format=raw --lzma2=dict=128KiB,lc=3,lp=0,pb=0")) << pad;
      ASSERT_EQ(back, s.data) << pad;
    }
  }
  EXPECT_GT(endsAtIt, 0) << "some chunk ends right before the costly match";
}

TEST(WorstCase, WriterWithAnAllowance) {
  // The classic writer over a sink with an allowance: wherever the
  // allowance ends, the stream that was written ends with its marker and
  // decodes to a prefix of the data.
  opScript s = worstCaseScript(fill, 0);
  auto write = [&](int64_t allowance, Bytes* out) {
    WriterConfig c;
    c.Properties = props;
    c.DictCap = dictCap;
    xio::BytesBuffer buf;
    LimitedByteWriter lbw(&buf, allowance);
    auto w = c.NewWriter(&lbw, std::make_unique<scriptMatcher>(&s));
    EXPECT_FALSE(w.err);
    xio::Error err = w.value->Write(s.data).err;
    xio::Error cerr = w.value->Close();
    EXPECT_TRUE(!err || err == ErrLimit) << err.message();
    if (err) {
      EXPECT_EQ(cerr, ErrLimit) << "Close reports data it could not code";
    }
    *out = Bytes(buf.Bytes().begin(), buf.Bytes().end());
  };
  auto codedPast = [&](int64_t allowance) {
    Bytes out;
    write(allowance, &out);
    xio::BytesReader src(out);
    Decoded d = readAll(*ReaderConfig{}.NewReader(&src).value, 65536);
    return int64_t(d.data.size()) > s.worstAt;
  };
  int64_t lo = 0, hi = 1 << 20;
  while (hi - lo > 1) {
    int64_t mid = (lo + hi) / 2;
    (codedPast(mid) ? hi : lo) = mid;
  }
  for (int64_t allowance = hi - 4; allowance <= hi + maxOpBytes + maxMarkerBytes; allowance++) {
    Bytes out;
    write(allowance, &out);
    ASSERT_LE(int64_t(out.size()), allowance);
    xio::BytesReader src(out);
    auto r = ReaderConfig{}.NewReader(&src);
    ASSERT_FALSE(r.err) << allowance;
    Decoded d = readAll(*r.value, 65536);
    ASSERT_FALSE(d.err) << allowance << ": " << d.err.message();
    ASSERT_TRUE(r.value->EOSMarker());
    ASSERT_LE(d.data.size(), s.data.size());
    ASSERT_TRUE(std::equal(d.data.begin(), d.data.end(), s.data.begin())) << allowance;
    if (xzpeer::available()) {
      Bytes back;
      ASSERT_TRUE(xzpeer::decompress(out, &back)) << allowance;
      ASSERT_EQ(back, d.data) << allowance;
    }
  }
}

}  // namespace
}  // namespace lzma
