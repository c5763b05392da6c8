// A stream of tiny LZMA2 chunks that each bring new properties costs no
// more CPU per input byte than ordinary data: the coder state is reset in
// place, with no allocation per chunk. The two are timed in one run and
// compared as a ratio with a wide margin, so a loaded machine does not
// matter; what the test catches is a per-chunk cost that grows with the
// coder tables (an allocation or a full table rebuild per chunk).
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>

#include "internal/xio/bytes.h"
#include "lzma/header2.h"
#include "lzma/reader2.h"
#include "tests/lzma/opwriter.h"
#include "tests/robust/robust_util.h"

namespace robust {
namespace {

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The best CPU time of a few decodings of lzma2, which must give want.
double decodeSeconds(const Bytes& lzma2, const Bytes& want) {
  double best = 1e9;
  for (int run = 0; run < 5; run++) {
    xio::BytesReader src(lzma2);
    double t0 = cpuSeconds();
    auto r = lzma::Reader2Config{}.NewReader2(&src);
    EXPECT_FALSE(r.err);
    Bytes out;
    out.reserve(want.size());
    xio::Error err = readAll(*r.value, &out);
    best = std::min(best, cpuSeconds() - t0);
    EXPECT_FALSE(err) << err.message();
    EXPECT_TRUE(out == want);
  }
  return best;
}

// Chunks of two literals each; every chunk but the first is LRN with other
// properties, the largest literal table (lc + lp = 4) every other time.
Bytes tinyChunks(int chunks, Bytes* data) {
  const lzma::Properties props[] = {{4, 0, 2}, {0, 4, 4}, {2, 2, 0}, {1, 0, 1}};
  lzma::opWriter w(props[0]);
  Bytes out;
  uint32_t x = 7;
  for (int i = 0; i < chunks; i++) {
    for (int k = 0; k < 2; k++) {
      x = x * 1103515245 + 12345;
      w.literal(uint8_t(x >> 24));
    }
    lzma::Properties p = props[i % 4];
    Bytes packed = w.finishAndReset(props[(i + 1) % 4]);
    lzma::chunkHeader h{i == 0 ? lzma::cLRND : lzma::cLRN, 1, uint16_t(packed.size() - 1), p};
    Bytes hb = h.MarshalBinary().value;
    out.insert(out.end(), hb.begin(), hb.end());
    out.insert(out.end(), packed.begin(), packed.end());
  }
  out.push_back(0x00);
  *data = w.data();
  return out;
}

TEST(ChunkCost, NewPropertiesInEveryTinyChunk) {
  Bytes tinyData;
  Bytes tiny = tinyChunks(40000, &tinyData);
  // Ordinary data: text with matches and literals, about as much input.
  Bytes text;
  for (int i = 0; text.size() < (4u << 20); i++) {
    std::string line = "record " + std::to_string(i * 7919 % 100003) + " holds value " +
                       std::to_string(i * 31 % 977) + "\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  lzma::Writer2Config c;
  xio::BytesBuffer o;
  auto w2 = c.NewWriter2(&o);
  ASSERT_FALSE(w2.err);
  ASSERT_FALSE(xio::WriteAll(*w2.value, text));
  ASSERT_FALSE(w2.value->Close());
  Bytes ordinary(o.Bytes().begin(), o.Bytes().end());

  double tinyPerByte = decodeSeconds(tiny, tinyData) / double(tiny.size());
  double ordinaryPerByte = decodeSeconds(ordinary, text) / double(ordinary.size());
  double ratio = tinyPerByte / ordinaryPerByte;
  std::printf("per input byte: tiny chunks %.1f ns, ordinary data %.1f ns, ratio %.2f\n",
              tinyPerByte * 1e9, ordinaryPerByte * 1e9, ratio);
  EXPECT_LT(ratio, 3.0);
}

}  // namespace
}  // namespace robust
