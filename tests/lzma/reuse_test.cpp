// Codec objects made one after another reuse the memory of earlier ones
// (dictionary rings, match-finder tables): the bytes they write and read must
// be exactly those of objects made on fresh memory.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "internal/xio/bytes.h"
#include "lzma/reader.h"
#include "lzma/tablealloc.h"
#include "lzma/writer.h"
#include "tests/resident.h"

namespace lzma {
namespace {

using bytes = std::vector<uint8_t>;

bytes text(size_t n, uint32_t seed) {
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "42 ", "zeta "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += words[rng() % 7];
  s.resize(n);
  return bytes(s.begin(), s.end());
}

bytes noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

bytes compress(const bytes& data, int32_t dictCap) {
  WriterConfig cfg;
  cfg.DictCap = dictCap;
  xio::BytesBuffer out;
  auto w = cfg.NewWriter(&out);
  EXPECT_FALSE(w.err);
  EXPECT_FALSE(xio::WriteAll(*w.value, data));
  EXPECT_FALSE(w.value->Close());
  auto b = out.Bytes();
  return bytes(b.begin(), b.end());
}

bytes decompress(const bytes& lz, int64_t dictCap) {
  xio::BytesReader src(lz);
  ReaderConfig cfg;
  cfg.DictCap = dictCap;
  auto r = cfg.NewReader(&src);
  EXPECT_FALSE(r.err);
  bytes out;
  uint8_t buf[4096];
  for (;;) {
    auto n = r.value->Read(buf);
    out.insert(out.end(), buf, buf + n.n);
    if (n.err) {
      EXPECT_EQ(n.err, xio::ErrEOF);
      break;
    }
  }
  return out;
}

TEST(Reuse, SameBytesAsOnFreshMemory) {
  constexpr int32_t cap = 1 << 20;
  // Small inputs (whose tables are cleaned and reused), one that fills a
  // good part of the table, and one beyond the dictionary's capacity.
  const std::vector<bytes> inputs = {
      text(0, 1), text(3, 2), text(17, 3), text(2000, 4), text(150000, 5), noise(70000, 6),
      text(cap + 300000, 7), text(1999, 8),
  };
  FreeCachedMemory();
  std::vector<bytes> fresh;
  for (const bytes& in : inputs) {
    fresh.push_back(compress(in, cap));
    FreeCachedMemory();
  }
  // Every input after every other one, on reused memory, twice around.
  for (int round = 0; round < 2; round++) {
    for (size_t i = 0; i < inputs.size(); i++) {
      EXPECT_EQ(compress(inputs[i], cap), fresh[i]) << "input " << i << " round " << round;
      EXPECT_EQ(decompress(fresh[i], cap), inputs[i]) << "input " << i << " round " << round;
      // A smaller decoder dictionary of another size in between.
      EXPECT_EQ(decompress(fresh[(i + 3) % inputs.size()], 0).size(), inputs[(i + 3) % inputs.size()].size());
    }
  }
}

// Rings given back are kept for a ring of the same size, but a ring of a new
// size makes room by dropping kept ones, so that rings of earlier inputs do
// not pile up: rings of 32, 16 and 8 MiB, each written in full, one after
// another, take the memory of the largest.
TEST(Reuse, RingsOfEarlierSizesDoNotPileUp) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "resident memory is not meaningful under AddressSanitizer";
#endif
  FreeCachedMemory();
  const int64_t before = residentBytes();
  const uint8_t* first = nullptr;
  for (int64_t mib : {32, 16, 8, 8}) {
    xio::Result<buffer> b = takeRing(mib << 20);
    ASSERT_FALSE(b.err) << b.err.message();
    if (mib == 8 && first == nullptr) {
      first = b.value.data.data();
    } else if (mib == 8) {
      EXPECT_EQ(b.value.data.data(), first) << "a ring of the same size is reused";
    }
    std::memset(b.value.data.data(), 1, size_t(b.value.len()));
    recycleRing(std::move(b.value));
  }
  EXPECT_LT(residentBytes() - before, int64_t{40} << 20);
  FreeCachedMemory();
}

}  // namespace
}  // namespace lzma
