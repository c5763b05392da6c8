// The price-based parser: its prices against a direct computation from the
// probabilities, and round trips of its output through our readers and xz
// for every preset's dictionary, the properties, LZMA2 chunk boundaries and
// hostile shapes of data.
#include "lzma/optimal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "internal/xio/bytes.h"
#include "lzma/btfinder.h"
#include "lzma/prices.h"
#include "lzma/reader.h"
#include "lzma/writer.h"
#include "tests/lzma/lzma2_testutil.h"
#include "tests/lzma/xz_peer.h"

namespace lzma {
namespace {

using namespace lzma::testing;

// ---- prices ----

double bits(prob p, uint32_t bit) {
  double p0 = p.p / 2048.0;
  return -std::log2(bit ? 1 - p0 : p0);
}

// The direct price in bits of a value coded most significant bit first.
double treeBits(std::span<const prob> t, int n, uint32_t v) {
  double b = 0;
  uint32_t m = 1;
  for (int i = n - 1; i >= 0; i--) {
    uint32_t bit = (v >> i) & 1;
    b += bits(t[m], bit);
    m = 2 * m + bit;
  }
  return b;
}

double reverseBits(std::span<const prob> t, int n, uint32_t v) {
  double b = 0;
  uint32_t m = 1;
  for (int i = 0; i < n; i++) {
    uint32_t bit = (v >> i) & 1;
    b += bits(t[m], bit);
    m = 2 * m + bit;
  }
  return b;
}

double lengthBits(const lengthCodec& c, uint32_t l, uint32_t ps) {
  if (l < 8) return bits(c.choice[0], 0) + treeBits(c.low[ps].tree.probs, 3, l);
  if (l < 16) return bits(c.choice[0], 1) + bits(c.choice[1], 0) + treeBits(c.mid[ps].tree.probs, 3, l - 8);
  return bits(c.choice[0], 1) + bits(c.choice[1], 1) + treeBits(c.high.tree.probs, 8, l - 16);
}

double distBits(const distCodec& c, uint32_t dist, uint32_t l) {
  uint32_t ls = l < 4 ? l : 3;
  if (dist < 4) return treeBits(c.posSlotCodecs[ls].tree.probs, 6, dist);
  int top = 31 - __builtin_clz(dist);
  uint32_t slot = 2 * top + ((dist >> (top - 1)) & 1);
  uint32_t extra = (slot >> 1) - 1;
  uint32_t low = dist - ((2 | (slot & 1)) << extra);
  double b = treeBits(c.posSlotCodecs[ls].tree.probs, 6, slot);
  if (slot < 14) return b + reverseBits(c.posModel[slot - 4].tree.probs, static_cast<int>(extra), low);
  return b + (extra - 4) + reverseBits(c.alignCodec.tree.probs, 4, low & 15);
}

double literalBits(const state& s, uint32_t litState, uint32_t st, uint8_t b, uint8_t mb) {
  const prob* k = s.litCodec.probs.data() + litState * 0x300;
  double r = 0;
  uint32_t sym = 1;
  bool matched = st >= 7;
  for (int i = 7; i >= 0; i--) {
    uint32_t bit = (b >> i) & 1;
    uint32_t mbit = (mb >> i) & 1;
    r += bits(matched ? k[0x100 * (1 + mbit) + sym] : k[sym], bit);
    if (bit != mbit) matched = false;
    sym = 2 * sym + bit;
  }
  return r;
}

// A state whose probabilities are spread over the whole range, as a long
// adaptation would leave them.
std::unique_ptr<state> skewedState(Properties p) {
  auto s = newState(p);
  uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1103515245 + 12345;
    return prob{static_cast<uint16_t>(31 + (x >> 8) % 1987)};
  };
  auto fill = [&](std::span<prob> v) {
    for (prob& q : v) q = next();
  };
  fill(s->isMatch);
  fill(s->isRepG0Long);
  for (std::span<prob> a : {std::span<prob>(s->isRep), std::span<prob>(s->isRepG0), std::span<prob>(s->isRepG1),
                            std::span<prob>(s->isRepG2)}) {
    fill(a);
  }
  fill(s->litCodec.probs);
  for (lengthCodec* c : {&s->lenCodec, &s->repLenCodec}) {
    fill(c->choice);
    for (auto& t : c->low) fill(t.tree.probs);
    for (auto& t : c->mid) fill(t.tree.probs);
    fill(c->high.tree.probs);
  }
  for (auto& t : s->distCodec.posSlotCodecs) fill(t.tree.probs);
  for (auto& t : s->distCodec.posModel) fill(t.tree.probs);
  fill(s->distCodec.alignCodec.tree.probs);
  return s;
}

// Prices are in 1/16 bit and each coded bit is rounded once.
void expectPrice(uint32_t price, double direct, int codedBits, const std::string& what) {
  EXPECT_NEAR(price / 16.0, direct, codedBits * (0.5 / 16) + 1e-9) << what;
}

TEST(Prices, BitPriceIsMinusLog2) {
  for (uint16_t p = 1; p < 2048; p++) {
    expectPrice(bitPrice(prob{p}, 0), -std::log2(p / 2048.0), 1, "0 bit at " + std::to_string(p));
    expectPrice(bitPrice(prob{p}, 1), -std::log2(1 - p / 2048.0), 1, "1 bit at " + std::to_string(p));
  }
  EXPECT_EQ(bitPrice(prob{probInit}, 0), 16u) << "one half costs one bit";
}

TEST(Prices, TablesMatchDirectComputation) {
  auto s = skewedState({3, 0, 2});
  priceModel pm(s.get());
  pm.refreshLengths();
  pm.refreshDistances();
  pm.refreshSteps();
  for (uint32_t ps = 0; ps < 4; ps++) {
    for (uint32_t len = 2; len <= 273; len++) {
      int n = len < 10 ? 4 : len < 18 ? 5 : 10;
      expectPrice(pm.matchLenPrice(len, ps), lengthBits(s->lenCodec, len - 2, ps), n, "len " + std::to_string(len));
      expectPrice(pm.repLenPrice(len, ps), lengthBits(s->repLenCodec, len - 2, ps), n, "rep len " + std::to_string(len));
    }
  }
  std::vector<uint32_t> dists;
  for (uint32_t d = 0; d < 300; d++) dists.push_back(d);
  for (uint32_t d : {1000u, 4095u, 65535u, 65536u, 1u << 20, (1u << 26) - 1, 0xFFFFFFFEu}) dists.push_back(d);
  for (uint32_t d : dists) {
    for (uint32_t len : {2u, 3u, 4u, 5u, 6u, 273u}) {
      expectPrice(pm.distPrice(d, len), distBits(s->distCodec, d, len - 2), 32,
                  "dist " + std::to_string(d) + " len " + std::to_string(len));
    }
  }
  for (uint32_t st : {0u, 6u, 7u, 11u}) {
    for (uint32_t ps = 0; ps < 4; ps++) {
      uint32_t i = st * 16 + ps;
      expectPrice(pm.isMatchPrice(st, ps, 0), bits(s->isMatch[i], 0), 1, "isMatch");
      expectPrice(pm.shortRepPrice(st, ps),
                  bits(s->isRep[st], 1) + bits(s->isRepG0[st], 0) + bits(s->isRepG0Long[i], 0), 3, "short rep");
      expectPrice(pm.repPrice(st, ps, 0),
                  bits(s->isRep[st], 1) + bits(s->isRepG0[st], 0) + bits(s->isRepG0Long[i], 1), 3, "rep0");
      expectPrice(pm.repPrice(st, ps, 1),
                  bits(s->isRep[st], 1) + bits(s->isRepG0[st], 1) + bits(s->isRepG1[st], 0), 3, "rep1");
      expectPrice(pm.repPrice(st, ps, 3),
                  bits(s->isRep[st], 1) + bits(s->isRepG0[st], 1) + bits(s->isRepG1[st], 1) + bits(s->isRepG2[st], 1),
                  4, "rep3");
      // The table of a state's step prices holds the same prices.
      const priceModel::stepPrices& t = pm.steps(st, ps);
      EXPECT_EQ(t.literal, pm.isMatchPrice(st, ps, 0));
      EXPECT_EQ(t.match, pm.isMatchPrice(st, ps, 1));
      EXPECT_EQ(t.shortRep, pm.shortRepPrice(st, ps));
      EXPECT_EQ(t.newMatch, pm.newMatchPrice(st));
      for (int g = 0; g < 4; g++) EXPECT_EQ(t.rep[static_cast<size_t>(g)], pm.repPrice(st, ps, g)) << "rep" << g;
    }
    for (uint32_t ls : {0u, 5u, 7u}) {
      for (int b = 0; b < 256; b += 7) {
        for (int mb : {0, 0x55, b, b ^ 0x80, b ^ 1}) {
          expectPrice(pm.literalPrice(st, ls, static_cast<uint8_t>(b), static_cast<uint8_t>(mb)),
                      literalBits(*s, ls, st, static_cast<uint8_t>(b), static_cast<uint8_t>(mb)), 8, "literal");
        }
      }
    }
  }
}

// Literals are priced from tables per literal state, made the first time a
// state is used after a refresh, and bit by bit for states beyond the
// tables: both agree with the direct computation, plain, against an equal
// match byte and against one that differs at the top, the middle or the last
// bit, and a refresh follows changed probabilities.
TEST(Prices, LiteralPricesFollowTheProbabilities) {
  for (Properties p : {Properties{3, 0, 2}, Properties{8, 4, 0}}) {
    auto s = skewedState(p);
    priceModel pm(s.get());
    const uint32_t litStates = 1u << (p.LC + p.LP);
    for (int round = 0; round < 2; round++) {
      if (round == 1) {
        std::reverse(s->litCodec.probs.begin(), s->litCodec.probs.end());
        pm.refreshLiterals();
      }
      for (uint32_t ls : {0u, litStates / 2 + 1, litStates - 1}) {
        for (uint32_t st : {0u, 7u}) {
          for (int b = 0; b < 256; b += 5) {
            for (int mb : {b, b ^ 0x80, b ^ 0x10, b ^ 1, 0x55}) {
              expectPrice(pm.literalPrice(st, ls, static_cast<uint8_t>(b), static_cast<uint8_t>(mb)),
                          literalBits(*s, ls, st, static_cast<uint8_t>(b), static_cast<uint8_t>(mb)), 8,
                          "literal state " + std::to_string(ls) + " round " + std::to_string(round));
            }
          }
        }
      }
    }
  }
}

// ---- round trips ----

constexpr int presetExps[10] = {18, 20, 21, 22, 22, 23, 23, 24, 25, 26};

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

// Text, a binary table with small repeats, and a random stretch.
Bytes mixedSample(size_t n) {
  Bytes table;
  for (uint32_t i = 0; table.size() < n / 3; i++) {
    uint32_t v = i * 40 + (i % 7);
    for (int k = 0; k < 4; k++) table.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  return concat({textData(n / 2, 3), table, randomData(n / 6, 5)});
}

struct Options {
  Properties props{3, 0, 2};
  int32_t dictCap = 1 << 20;
  int32_t bufSize = 0;
  size_t piece = 65536;  // bytes per Write call
};

// Compresses data in both formats with the parser and checks that our
// readers and xz give it back; returns the LZMA2 size.
size_t roundTrip(const Bytes& data, const Options& o, const std::string& what) {
  WriterConfig wc;
  wc.Properties = o.props;
  wc.DictCap = o.dictCap;
  wc.BufSize = o.bufSize;
  wc.Matcher = MatchAlgorithm::Optimal;
  Bytes lz = writeLzma(wc, data, o.piece);
  EXPECT_TRUE(readLzma(lz) == data) << what << ": .lzma through our reader";
  Bytes viaXz;
  // xz reads .lzma files only with lc + lp <= 4.
  if (xzpeer::available() && o.props.LC + o.props.LP <= 4) {
    EXPECT_TRUE(xzpeer::decompress(lz, &viaXz) && viaXz == data) << what << ": .lzma through xz";
  }
  if (o.props.LC + o.props.LP > 4) return 0;
  Writer2Config c2;
  c2.Properties = o.props;
  c2.DictCap = o.dictCap;
  c2.BufSize = o.bufSize;
  c2.Matcher = MatchAlgorithm::Optimal;
  Bytes lz2 = writeLzma2(c2, data, o.piece);
  EXPECT_TRUE(readLzma2(lz2, o.dictCap) == data) << what << ": LZMA2 through our reader";
  if (xzpeer::available()) {
    EXPECT_TRUE(xzpeer::decompressLZMA2(lz2, static_cast<uint32_t>(o.dictCap), &viaXz) && viaXz == data)
        << what << ": LZMA2 through xz";
  }
  return lz2.size();
}

// ---- match finder ----

// With a depth that never cuts a walk and the largest nice length, the
// finder's trees are exact, so at every position its longest pair is the
// longest match of four bytes or more within the dictionary. Every pair must
// be a real match, longer than the one before it. A small alphabet makes
// many positions of one batch of interleaved walks share a tree, and the
// input is many dictionaries long, so nodes are reused while walks run. The
// input is searched in place, and through a ring little longer than the
// dictionary, filled as the search moves on, where matches run across the
// ring's end.
TEST(Finder, FindsTheLongestMatchAtEveryPosition) {
  const int32_t dictCap = 1000;
  uint32_t x = 12345;
  Bytes data(30000);
  for (size_t i = 0; i < data.size(); i++) {
    x = x * 1103515245u + 12345u;
    // Runs of copies from random earlier places, then noise of 3 letters.
    if (i > 64 && (x >> 28) < 10) {
      size_t from = i - 1 - (x >> 8) % std::min<size_t>(i - 1, dictCap + 50);
      size_t n = 4 + (x >> 4) % 40;
      for (size_t k = 0; k < n && i < data.size(); k++, i++) data[i] = data[from + k];
      i--;
    } else {
      data[i] = static_cast<uint8_t>('a' + (x >> 16) % 3);
    }
  }
  const int64_t size = static_cast<int64_t>(data.size());
  // The ring's length, and how far ahead of the searched position it holds
  // the input (0: all of it).
  const struct {
    int64_t ringLen;
    int64_t lookahead;
  } rings[] = {{size, 0}, {dictCap + 700, 400}};
  for (const auto& rc : rings) {
    SCOPED_TRACE("ring of " + std::to_string(rc.ringLen) + " bytes");
    auto f = btFinder::make(dictCap, 1 << 20, maxMatchLen);
    ASSERT_FALSE(f.err);
    Bytes ring(static_cast<size_t>(rc.ringLen));
    int64_t filled = 0;
    ringView r{ring.data(), rc.ringLen};
    std::vector<matchPair> pairs(maxMatchPairs);
    for (int64_t pos = 0; pos + 4 <= size; pos++) {
      const int64_t end = rc.lookahead == 0 ? size : std::min(size, pos + rc.lookahead);
      for (; filled < end; filled++) ring[static_cast<size_t>(filled % rc.ringLen)] = data[static_cast<size_t>(filled)];
      int n = f.value->Find(r, pos, end, pairs.data());
      const uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(end - pos, maxMatchLen));
      uint32_t longest = 0;
      for (int64_t d = 1; d <= std::min<int64_t>(pos, dictCap); d++) {
        uint32_t l = 0;
        while (l < limit && data[pos + l] == data[pos - d + l]) l++;
        longest = std::max(longest, l);
      }
      uint32_t prev = 0;
      for (int k = 0; k < n; k++) {
        const matchPair m = pairs[k];
        ASSERT_TRUE(m.dist >= 1 && m.dist <= static_cast<uint32_t>(std::min<int64_t>(pos, dictCap))) << pos;
        ASSERT_GT(m.len, prev) << pos;
        uint32_t l = 0;
        while (l < limit && data[pos + l] == data[pos - m.dist + l]) l++;
        ASSERT_EQ(l, m.len) << "pair " << k << " at " << pos;
        prev = m.len;
      }
      if (longest >= 4) {
        ASSERT_EQ(prev, longest) << "at " << pos;
      }
    }
  }
}

TEST(Optimal, EveryPresetRoundTripsInBothFormats) {
  Bytes data = mixedSample(300000);
  for (int p = 0; p <= 9; p++) {
    Options o;
    o.dictCap = 1 << presetExps[p];
    o.bufSize = optimalBufSize;  // as the extreme presets have it
    roundTrip(data, o, "preset " + std::to_string(p));
  }
}

TEST(Optimal, PropertiesVariants) {
  Bytes data = mixedSample(120000);
  const Properties cases[] = {{0, 0, 0}, {8, 4, 4}, {0, 4, 4}, {4, 0, 0}, {3, 1, 2}, {1, 3, 3}, {2, 2, 1}};
  for (const Properties& p : cases) {
    Options o;
    o.props = p;
    roundTrip(data, o, p.String());
  }
}

TEST(Optimal, SmallerThanTheGreedyEncoder) {
  Bytes data = mixedSample(400000);
  for (int p : {0, 6}) {
    Writer2Config greedy;
    greedy.DictCap = 1 << presetExps[p];
    Writer2Config opt = greedy;
    opt.Matcher = MatchAlgorithm::Optimal;
    size_t g = writeLzma2(greedy, data, 65536).size(), s = writeLzma2(opt, data, 65536).size();
    EXPECT_LT(s * 100, g * 95) << "preset " << p << ": " << s << " against greedy " << g;
  }
}

TEST(Optimal, ChunkBoundaries) {
  Bytes text = textData(100000, 9);
  Bytes rnd = randomData(200000, 11);
  struct Case {
    std::string name;
    Bytes data;
    Options o;
    std::string types;  // chunk types that must appear
  };
  Options small;  // the smallest lookahead, written a few bytes at a time
  small.bufSize = 273;
  small.piece = 97;
  const Case cases[] = {
      // More than the 2 MiB a chunk may hold.
      {"2.5 MiB of text", textData(5 << 19, 4), {}, "L"},
      // Stored chunks give the encoder its state back; the parser's plan
      // must follow.
      {"text and random in turn", concat({text, rnd, text, rnd, text, textData(3000, 2), rnd, text}), {}, "U"},
      {"small lookahead and writes", concat({text, rnd, text}), small, "U"},
  };
  for (const Case& c : cases) {
    roundTrip(c.data, c.o, c.name);
    Writer2Config c2;
    c2.BufSize = c.o.bufSize;
    c2.Matcher = MatchAlgorithm::Optimal;
    std::string types;
    for (const chunkHeader& h : chunksOf(writeLzma2(c2, c.data, c.o.piece))) types += String(h.ctype) + " ";
    EXPECT_NE(types.find(c.types + " "), std::string::npos) << c.name << ": " << types;
  }
}

TEST(Optimal, HostileShapes) {
  constexpr int32_t cap = 1 << 16;
  Bytes block = randomData(3000, 21);
  // A block repeated at exactly the largest distance the dictionary allows,
  // and one a byte further, which must not be matched.
  Bytes farthest = concat({block, randomData(cap - block.size(), 22), block});
  Bytes tooFar = concat({block, randomData(cap - block.size() + 1, 23), block});
  Bytes tar;
  for (int i = 0; i < 300; i++) {
    Bytes header = textData(100, static_cast<uint32_t>(i));
    header.resize(512, 0);
    tar.insert(tar.end(), header.begin(), header.end());
    Bytes body = textData(static_cast<size_t>(700 + i * 37), static_cast<uint32_t>(i + 1000));
    body.resize((body.size() + 511) / 512 * 512, 0);
    tar.insert(tar.end(), body.begin(), body.end());
  }
  struct Case {
    std::string name;
    Bytes data;
    size_t maxSize;  // of the LZMA2 output
  };
  const Case cases[] = {
      {"zeros", Bytes(3 << 20, 0), 2000},
      {"run of one byte", Bytes(1 << 20, 'a'), 1000},
      {"alternating bytes", repeat("ab", 1 << 20), 1000},
      {"period 3", repeat("xyz", 1 << 19), 1000},
      {"period 251", repeat(std::string(reinterpret_cast<const char*>(randomData(251, 3).data()), 251), 1 << 19),
       1500},
      {"random", randomData(1 << 20, 17), (1 << 20) + (1 << 20) / 1000},
      {"tar padding", tar, tar.size() / 4},
      {"repeat at the largest distance", farthest, farthest.size() - block.size() + 200},
      {"repeat beyond the dictionary", tooFar, tooFar.size() + 100},
  };
  for (const Case& c : cases) {
    Options o;
    o.dictCap = cap;
    EXPECT_LE(roundTrip(c.data, o, c.name), c.maxSize) << c.name;
  }
}

}  // namespace
}  // namespace lzma
