// The fast parser of the low -e levels and its hash-chain finder: the finder
// against a brute-force search, and round trips of the parser's output
// through our readers and xz in both formats, over chunk boundaries, a
// ring that wraps and hostile shapes of data.
#include "lzma/lazy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "internal/xio/bytes.h"
#include "lzma/hcfinder.h"
#include "lzma/reader.h"
#include "lzma/writer.h"
#include "tests/lzma/lzma2_testutil.h"
#include "tests/lzma/xz_peer.h"

namespace lzma {
namespace {

using namespace lzma::testing;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes repeat(const std::string& pattern, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(pattern[i % pattern.size()]);
  return b;
}

// The decimal numbers from 1 on, one a line, as `seq` writes them: each line
// repeats most of the one before at a distance that changes only with the
// number of digits, which is what the repeat distances are for.
Bytes counter(size_t n) {
  std::string s;
  for (int i = 1; s.size() < n; i++) s += std::to_string(i) + "\n";
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Lines of an access log: the same fields in the same places, with values
// that change from line to line.
Bytes accessLog(size_t n) {
  std::string s;
  uint32_t x = 99;
  for (int i = 0; s.size() < n; i++) {
    x = x * 1103515245 + 12345;
    char line[160];
    std::snprintf(line, sizeof line,
                  "10.0.%u.%u - - [02/Jan/2027:10:%02d:%02d +0000] \"GET /api/v1/items/%u HTTP/1.1\" %d %u\n",
                  (x >> 8) % 4, (x >> 12) % 200, (i / 60) % 60, i % 60, (x >> 16) % 5000,
                  (x >> 20) % 10 == 0 ? 404 : 200, 200 + (x >> 4) % 3000);
    s += line;
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// ---- finder ----

// With a depth beyond any chain, the finder's match at every position is the
// longest match of four bytes or more within the dictionary, or a real
// match of two or three bytes; the input is several dictionaries long, over
// a small alphabet, so the chains and the buckets fill and the positions
// that fall out of the dictionary must not be reported.
TEST(HashChains, FindsTheLongestMatchAtEveryPosition) {
  constexpr int32_t cap = 4096;
  Bytes data = randomData(5 * cap, 41);
  for (auto& b : data) b = static_cast<uint8_t>('a' + b % 3);
  for (int32_t depth : {4, 16, 1 << 20}) {
    auto f = hcFinder::make(cap, depth, maxMatchLen);
    ASSERT_FALSE(f.err) << f.err.message();
    ringView r{data.data(), static_cast<int64_t>(data.size())};
    int64_t end = static_cast<int64_t>(data.size());
    for (int64_t pos = 0; pos + 4 <= end; pos++) {
      uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(end - pos, maxMatchLen));
      uint32_t dictLen = static_cast<uint32_t>(std::min<int64_t>(pos, cap));
      matchPair m = f.value->Find(r, pos, end, limit, dictLen);
      uint32_t longest = 0;
      for (uint32_t d = 1; d <= dictLen; d++) {
        uint32_t n = 0;
        while (n < limit && data[static_cast<size_t>(pos + n)] == data[static_cast<size_t>(pos - d + n)]) n++;
        longest = std::max(longest, n);
      }
      if (m.len > 0) {
        ASSERT_GE(m.len, static_cast<uint32_t>(minMatchLen));
        ASSERT_TRUE(m.dist >= 1 && m.dist <= dictLen) << "pos " << pos << " dist " << m.dist;
        for (uint32_t k = 0; k < m.len; k++) {
          ASSERT_EQ(data[static_cast<size_t>(pos + k)], data[static_cast<size_t>(pos - m.dist + k)])
              << "pos " << pos << ": not a match";
        }
      }
      ASSERT_LE(m.len, longest);
      if (depth == 1 << 20 && longest >= 4) {
        ASSERT_EQ(m.len, longest) << "pos " << pos;
      }
    }
  }
}

// ---- parser ----

struct Options {
  MatchAlgorithm ma{MatchAlgorithm::Lazy, 8, 64};
  int32_t dictCap = 1 << 16;
  int32_t bufSize = 0;
  size_t piece = 65536;  // bytes per Write call
};

// Compresses data in both formats and checks that our readers and xz give
// it back; returns the LZMA2 size.
size_t roundTrip(const Bytes& data, const Options& o, const std::string& what) {
  WriterConfig wc;
  wc.DictCap = o.dictCap;
  wc.BufSize = o.bufSize;
  wc.Matcher = o.ma;
  Bytes lz = writeLzma(wc, data, o.piece);
  EXPECT_TRUE(readLzma(lz) == data) << what << ": .lzma through our reader";
  Bytes viaXz;
  if (xzpeer::available()) {
    EXPECT_TRUE(xzpeer::decompress(lz, &viaXz) && viaXz == data) << what << ": .lzma through xz";
  }
  Writer2Config c2;
  c2.DictCap = o.dictCap;
  c2.BufSize = o.bufSize;
  c2.Matcher = o.ma;
  Bytes lz2 = writeLzma2(c2, data, o.piece);
  EXPECT_TRUE(readLzma2(lz2, o.dictCap) == data) << what << ": LZMA2 through our reader";
  if (xzpeer::available()) {
    EXPECT_TRUE(xzpeer::decompressLZMA2(lz2, static_cast<uint32_t>(o.dictCap), &viaXz) && viaXz == data)
        << what << ": LZMA2 through xz";
  }
  return lz2.size();
}

TEST(Lazy, HostileShapes) {
  constexpr int32_t cap = 1 << 16;
  Bytes block = randomData(3000, 21);
  // A block repeated at exactly the largest distance the dictionary allows,
  // and one a byte further, which must not be matched.
  Bytes farthest = concat({block, randomData(cap - block.size(), 22), block});
  Bytes tooFar = concat({block, randomData(cap - block.size() + 1, 23), block});
  Bytes part = randomData(20000, 24);
  Bytes repeatedInPart =
      concat({part, part, Bytes(part.begin() + 7001, part.begin() + 12000), part, Bytes(part.begin() + 333, part.begin() + 4000)});
  struct Case {
    std::string name;
    Bytes data;
    size_t maxSize;  // of the LZMA2 output
    bool deepOnly = false;  // a shallow search may miss the match the bound needs
  };
  const Case cases[] = {
      {"empty", Bytes(), 10},
      {"three bytes", Bytes{1, 2, 3}, 20},
      {"zeros", Bytes(3 << 20, 0), 2000},
      {"alternating bytes", repeat("ab", 1 << 20), 1000},
      {"period 251", repeat(std::string(reinterpret_cast<const char*>(randomData(251, 3).data()), 251), 1 << 19),
       1500},
      {"random", randomData(1 << 20, 17), (1 << 20) + (1 << 20) / 1000},
      {"text", textData(1 << 19, 5), (1 << 19) / 2},
      // The counter's lines repeat at distances the repeats hold: far
      // smaller than its text.
      {"counter", counter(1 << 20), (1 << 20) / 12},
      // Behind random bytes, the block's words share their buckets with
      // many others: a search of 4 may not reach it.
      {"repeat at the largest distance", farthest, farthest.size() - block.size() + 200, true},
      {"repeat beyond the dictionary", tooFar, tooFar.size() + 100},
      // Long runs without a match are searched only here and there, and
      // the inside of a match is indexed only near its ends at the
      // shallow depth: the repeats must still be found, whole and from
      // the middle of the block.
      {"random block repeated whole and in part", repeatedInPart, part.size() + 600},
  };
  for (const Case& c : cases) {
    for (MatchAlgorithm ma : {MatchAlgorithm(MatchAlgorithm::Lazy, 4, 32), MatchAlgorithm(MatchAlgorithm::Lazy, 48, 273)}) {
      Options o;
      o.ma = ma;
      o.dictCap = cap;
      size_t n = roundTrip(c.data, o, c.name);
      if (!c.deepOnly || ma.Depth() > 8) {
        EXPECT_LE(n, c.maxSize) << c.name << " depth " << ma.Depth();
      }
    }
  }
}

// Stored chunks give the encoder its coder state back, with repeat
// distances the parser did not plan with; the smallest lookahead, filled a
// few bytes at a time, leaves the lazy step short of bytes; a dictionary of
// a size that is no power of two (but one that xz accepts in an .lzma
// header) wraps the ring and the chain ring apart.
TEST(Lazy, ChunksLookaheadAndRing) {
  Bytes text = textData(100000, 9);
  Bytes rnd = randomData(200000, 11);
  Options small;
  small.bufSize = 273;
  small.piece = 97;
  Options odd;
  odd.dictCap = 3 << 15;
  odd.ma = MatchAlgorithm(MatchAlgorithm::Lazy, 32, 128);
  const struct {
    std::string name;
    Bytes data;
    Options o;
  } cases[] = {
      {"2.5 MiB of text", textData(5 << 19, 4), {}},
      {"text and random in turn", concat({text, rnd, text, rnd, text, textData(3000, 2), rnd, text}), {}},
      {"small lookahead and writes", concat({text, rnd, counter(50000), text}), small},
      {"odd dictionary", concat({text, counter(300000), rnd, text}), odd},
  };
  for (const auto& c : cases) roundTrip(c.data, c.o, c.name);
}

// The repeat distances and the lazy step are what the fast parser adds to a
// greedy one: on repetitive data it must be clearly smaller than the greedy
// hash table with the same dictionary.
TEST(Lazy, SmallerThanTheGreedyEncoder) {
  const struct {
    std::string name;
    Bytes data;
  } cases[] = {{"counter", counter(1 << 20)}, {"access log", accessLog(1 << 20)}};
  for (const auto& c : cases) {
    Writer2Config greedy;
    greedy.DictCap = 1 << 20;
    Writer2Config lazy = greedy;
    lazy.Matcher = MatchAlgorithm(MatchAlgorithm::Lazy, 16, 64);
    size_t g = writeLzma2(greedy, c.data, 65536).size(), s = writeLzma2(lazy, c.data, 65536).size();
    EXPECT_LT(s * 100, g * 97) << c.name << ": " << s << " against greedy " << g;
  }
}

}  // namespace
}  // namespace lzma
