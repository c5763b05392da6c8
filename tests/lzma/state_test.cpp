// The symbol codecs and the coder state.
#include "lzma/state.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "internal/xio/bytes.h"

namespace lzma {
namespace {

// Encodes with enc, then decodes the bytes with dec over a fresh decoder.
// With all set, the decoder must have consumed every byte.
template <class Enc, class Dec>
void roundTrip(Enc enc, Dec dec, bool all = true) {
  xio::BytesBuffer out;
  rangeEncoder e = newRangeEncoder(&out);
  enc(e);
  // ASSERT_FALSE returns only from the function it stands in, so a failed check inside enc or dec
  // ends that lambda and not the test. Close has to come before out is read, because the range
  // coder holds back its last bytes until then.
  ASSERT_FALSE(e.Close());
  xio::BytesReader in(out.Bytes());
  xio::Result<rangeDecoder> d = newRangeDecoder(&in);
  ASSERT_FALSE(d.err);
  dec(d.value);
  // A dec that stops early leaves bytes unread, so such callers pass false.
  if (all) {
    EXPECT_EQ(in.Len(), 0u);
  }
}

TEST(DistCodec, Nlz32) {
  struct Case {
    uint32_t x, n;
  } cases[] = {{0, 32}, {1, 31}, {2, 30}, {3, 30}, {4, 29}, {0x7FFFFFFF, 1}, {0x80000000, 0}, {0xFFFFFFFF, 0}};
  for (const Case& c : cases) EXPECT_EQ(nlz32(c.x), c.n) << c.x;
  // One set bit at each position: k = 0 has 31 zeros above it, k = 31 has none.
  for (uint32_t k = 0; k < 32; k++) EXPECT_EQ(nlz32(1u << k), 31 - k);
}

TEST(DistCodec, Slots) {
  // Distance code -> slot and the number of extra bits it carries.
  struct Case {
    uint32_t dist, slot;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 4}, {6, 5}, {7, 5}, {8, 6},
               {12, 7}, {127, 13}, {128, 14}, {0x80000000, 62}, {0xFFFFFFFF, 63}};
  // From distance 4 on, the slot is twice the index of the top bit plus the bit below it. 12 is
  // 1100 in binary, top bit 3 and next bit 1, so slot 7; 127 gives 2 * 6 + 1 = 13 and 128 gives 2
  // * 7 + 0 = 14.
  for (const Case& c : cases) {
    distCodec enc;
    enc.init();
    roundTrip([&](rangeEncoder& e) { ASSERT_FALSE(enc.Encode(e, c.dist, 2)); },
              [&](rangeDecoder& d) {
                // A fresh codec decodes the first symbol, the slot, the same way.
                distCodec fresh;
                fresh.init();
                // Index 2 matches the length 2 given to Encode, since the length picks the slot
                // tree. Only the slot is read, and the extra bits of the larger distances stay in
                // the stream.
                xio::Result<uint32_t> slot = fresh.posSlotCodecs[2].Decode(d);
                ASSERT_FALSE(slot.err);
                EXPECT_EQ(slot.value, c.slot) << c.dist;
              },
              false);
  }
  distCodec dc;
  dc.init();
  // The entries belong to slots 4 to 13, which carry slot / 2 - 1 extra bits: 1 for slot 4, 5 for
  // slot 13.
  const int wantBits[] = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
  for (int i = 0; i < 10; i++) EXPECT_EQ(dc.posModel[i].Bits(), wantBits[i]);
  EXPECT_EQ(lenState(0), 0u);
  EXPECT_EQ(lenState(3), 3u);
  EXPECT_EQ(lenState(271), 3u);
}

TEST(SymbolCodecs, RoundTripOfRandomValues) {
  std::mt19937 rng(11);
  struct Sym {
    uint32_t l, posState, dist;
  };
  std::vector<Sym> syms;
  for (int i = 0; i < 5000; i++) {
    // Two thirds of the lengths stay below 16, in the low and mid trees; a plain draw from 272
    // values would nearly always land in the high tree.
    uint32_t l = (i % 3 == 0) ? rng() % 272 : rng() % 16;
    // The random shift spreads the distances over the slots. Without it half of them would have
    // the top bit set and small slots would hardly occur.
    uint32_t shift = rng() % 32;
    syms.push_back({l, static_cast<uint32_t>(rng() % 16), static_cast<uint32_t>(rng()) >> shift});
  }
  syms.push_back({271, 15, 0xFFFFFFFF});
  syms.push_back({0, 0, 0});
  // Encoder and decoder need codecs of their own: each adapts its probabilities with every symbol,
  // and both must start from the same fresh state to stay in step.
  lengthCodec le, ld;
  distCodec de, dd;
  le.init();
  ld.init();
  de.init();
  dd.init();
  roundTrip(
      [&](rangeEncoder& e) {
        for (const Sym& s : syms) {
          ASSERT_FALSE(le.Encode(e, s.l, s.posState));
          ASSERT_FALSE(de.Encode(e, s.dist, s.l));
        }
      },
      [&](rangeDecoder& d) {
        for (const Sym& s : syms) {
          xio::Result<uint32_t> l = ld.Decode(d, s.posState);
          ASSERT_FALSE(l.err);
          ASSERT_EQ(l.value, s.l);
          xio::Result<uint32_t> dist = dd.Decode(d, s.l);
          ASSERT_FALSE(dist.err);
          ASSERT_EQ(dist.value, s.dist);
        }
      });
}

TEST(LengthCodec, LongestLengthUsesTheHighTree) {
  lengthCodec lc;
  lc.init();
  xio::BytesBuffer out;
  rangeEncoder e = newRangeEncoder(&out);
  // 272 is one past the largest code, and the refusal must come before the first bit, or the
  // probabilities would no longer match the decoder's.
  xio::Error err = lc.Encode(e, 272, 0);
  EXPECT_EQ(err.message(), "lengthCodec.Encode: l out of range");
  EXPECT_EQ(lc.choice[0].p, probInit);  // nothing coded
  ASSERT_FALSE(lc.Encode(e, 271, 0));
  EXPECT_GT(lc.choice[0].p, 0);
  // Coding a 1 lowers the probability, which stands for a 0. Length 271 codes 1 in both choices,
  // then 271 - 16 = 255 in the high tree.
  EXPECT_LT(lc.choice[0].p, probInit);
  EXPECT_LT(lc.choice[1].p, probInit);
  // 255 in the high tree: the all-ones path moved below one half.
  EXPECT_LT(lc.high.tree.probs[0xFF].p, probInit);
  EXPECT_EQ(lc.low[0].tree.probs[1].p, probInit);
}

TEST(LiteralCodec, CodesAgainstTheMatchByteUntilTheFirstDifference) {
  literalCodec enc;
  enc.init(3, 0);
  std::vector<prob> before(enc.probs.begin(), enc.probs.end());
  const uint8_t s = 0xF0, matchByte = 0xFF;  // four equal bits, the fifth differs
  roundTrip([&](rangeEncoder& e) { ASSERT_FALSE(enc.Encode(e, s, 7, matchByte, 0)); },
            [&](rangeDecoder& d) {
              literalCodec dec;
              dec.init(3, 0);
              xio::Result<uint8_t> b = dec.Decode(d, 7, matchByte, 0);
              ASSERT_FALSE(b.err);
              EXPECT_EQ(b.value, s);
              EXPECT_EQ(dec.probs[0x201].p, enc.probs[0x201].p);
            });
  // Eight bits touch eight different nodes. A match bit of 1 adds 0x200 to the prefix, which
  // starts at 1: 0x201, 0x203, up to 0x21F for the fifth bit. That bit is 0, so the prefix becomes
  // 0x3E and the last three bits use it without an offset.
  std::set<size_t> changed;
  for (size_t i = 0; i < before.size(); i++) {
    if (enc.probs[i].p != before[i].p) changed.insert(i);
  }
  // Matched prefixes 1, 11, 111, 1111 and the differing fifth bit use the
  // match-byte entries; the rest is coded plainly from prefix 11110.
  EXPECT_EQ(changed, (std::set<size_t>{0x201, 0x203, 0x207, 0x20F, 0x21F, 0x3E, 0x7C, 0xF8}));

  // Below state 7 the match byte plays no part.
  literalCodec plain;
  plain.init(0, 0);
  roundTrip([&](rangeEncoder& e) { ASSERT_FALSE(plain.Encode(e, 0xA5, 6, 0xA5, 0)); },
            [&](rangeDecoder&) {}, false);
  for (size_t i = 0x100; i < 0x300; i++) ASSERT_EQ(plain.probs[i].p, probInit) << i;
  EXPECT_EQ(plain.probs.size(), 0x300u);
  enc.init(8, 4);
  // The table holds 0x300 entries for each of the 2^(lc + lp) literal states, here 2^12, and a
  // second init has to resize it.
  EXPECT_EQ(enc.probs.size(), size_t{0x300} << 12);
}

TEST(State, Machine) {
  struct Row {
    uint32_t lit, match, rep, shortRep;
  };
  const Row table[12] = {{0, 7, 8, 9},  {0, 7, 8, 9},  {0, 7, 8, 9},   {0, 7, 8, 9},
                         {1, 7, 8, 9},  {2, 7, 8, 9},  {3, 7, 8, 9},   {4, 10, 11, 11},
                         {5, 10, 11, 11}, {6, 10, 11, 11}, {4, 10, 11, 11}, {5, 10, 11, 11}};
  auto s = newState(Properties{3, 0, 2});
  // The state is set again before each update, so every column is checked from the same starting
  // state.
  for (uint32_t st = 0; st < 12; st++) {
    s->state = st;
    s->updateStateLiteral();
    EXPECT_EQ(s->state, table[st].lit) << st;
    s->state = st;
    s->updateStateMatch();
    EXPECT_EQ(s->state, table[st].match) << st;
    s->state = st;
    s->updateStateRep();
    EXPECT_EQ(s->state, table[st].rep) << st;
    s->state = st;
    s->updateStateShortRep();
    EXPECT_EQ(s->state, table[st].shortRep) << st;
  }
  // 11 - 6 = 5, then 5 - 3 = 2, and states below 4 go to 0.
  s->state = 11;
  s->updateStateLiteral();
  EXPECT_EQ(s->state, 5u);
  s->updateStateLiteral();
  EXPECT_EQ(s->state, 2u);
  s->updateStateLiteral();
  EXPECT_EQ(s->state, 0u);
}

TEST(State, ResetIndicesAndCopies) {
  auto s = newState(Properties{3, 1, 2});
  EXPECT_EQ(s->posBitMask, 3u);
  EXPECT_EQ(s->litState(0, 0), 0u);
  // LP 1: the low position bit, shifted past LC, then the top 3 bits of prev.
  EXPECT_EQ(s->litState(0xE0, 1), (1u << 3) | 7u);
  EXPECT_EQ(s->litState(0x1F, 2), 0u);
  stateIndex si = s->states(7);
  EXPECT_EQ(si.posState, 3u);
  EXPECT_EQ(si.index, 3u);
  s->state = 9;
  // A position beyond 32 bits still yields its low bits: 6 & 3 = 2. The index leaves 16 places for
  // each state, so 9 * 16 + 2.
  si = s->states((int64_t{1} << 32) + 6);
  EXPECT_EQ(si.state, 9u);
  EXPECT_EQ(si.index, 9u * 16 + 2);

  s->rep = {1, 2, 3, 4};
  s->isMatch[5].p = 77;
  s->litCodec.probs[9].p = 99;
  // The clone must own its tables. Writing to it would otherwise change the probabilities of the
  // original.
  auto c = cloneState(*s);
  c->isMatch[5].p = 1;
  c->litCodec.probs[9].p = 2;
  c->lenCodec.high.tree.probs[3].p = 3;
  EXPECT_EQ(s->isMatch[5].p, 77);
  EXPECT_EQ(s->litCodec.probs[9].p, 99);
  EXPECT_EQ(s->lenCodec.high.tree.probs[3].p, probInit);
  EXPECT_EQ(c->rep, s->rep);
  // Copying a state onto itself must keep its contents, which fails if the target is cleared
  // before the source is read.
  s->deepcopy(*s);
  EXPECT_EQ(s->litCodec.probs[9].p, 99);

  // Reset keeps the properties, and with them the table size of 0x300 << (3 + 1), while repeats,
  // state and probabilities return to their start values.
  s->Reset();
  EXPECT_EQ(s->Properties, (Properties{3, 1, 2}));
  EXPECT_EQ(s->rep, (std::array<uint32_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(s->state, 0u);
  EXPECT_EQ(s->isMatch[5].p, probInit);
  EXPECT_EQ(s->litCodec.probs[9].p, probInit);
  EXPECT_EQ(s->litCodec.probs.size(), size_t{0x300} << 4);
}

}  // namespace
}  // namespace lzma
