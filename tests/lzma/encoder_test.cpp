/*
 * Drives the LZMA encoder from single coded operations up to whole streams, and checks the table
 * that maps algorithm numbers to match finders. The encoder tests build fresh encoders over an
 * in-memory buffer, some behind a byte limit, so the adaptive probabilities start at probInit and
 * a changed one shows what was coded. Bytes given to Write wait in the dictionary until they are
 * coded as literals and matches, and Close finishes the stream. Where xzpeer is available, some
 * streams are also decompressed by it, which catches errors that the encoder's own counters would
 * not show.
 */
#include "lzma/encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "internal/xio/bytes.h"
#include "lzma/bytewriter.h"
#include "lzma/matchalgorithm.h"
#include "xz_peer.h"

namespace lzma {
namespace {

using bytes = std::vector<uint8_t>;

// Ownership nests: the match finder moves into the dictionary, and the dictionary and a new state
// move into the encoder. The writer stays with the caller and has to outlive the encoder. Finder
// and dictionary get the same capacity.
std::unique_ptr<encoder> makeEncoder(xio::ByteWriter* w, encoderFlags flags,
                                     MatchAlgorithm ma = MatchAlgorithm::HashTable4, int32_t dictCap = 1 << 16) {
  auto m = ma.New(dictCap);
  EXPECT_FALSE(m.err);
  auto d = newEncoderDict(dictCap, 4096, std::move(m.value));
  EXPECT_FALSE(d.err);
  auto e = newEncoder(w, newState(Properties{3, 0, 2}), std::move(d.value), flags);
  EXPECT_FALSE(e.err);
  return std::move(e.value);
}

// The standard fixes the mt19937 sequence, so a seed gives the same bytes on every platform and
// the size bounds in the tests are repeatable.
bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

bool allAt(std::span<const prob> ps, uint16_t v) {
  for (auto& p : ps) {
    if (p.p != v) return false;
  }
  return true;
}

TEST(Encoder, CloseWithoutData) {
  xio::BytesBuffer plain;
  auto e = makeEncoder(&plain, encoderFlags::none);
  ASSERT_FALSE(e->Close());
  // With nothing coded, the range coder's flush still emits its five bytes, all zero.
  EXPECT_EQ(bytes(plain.Bytes().begin(), plain.Bytes().end()), bytes(5, 0));

  xio::BytesBuffer marked;
  auto m = makeEncoder(&marked, encoderFlags::eosMarker);
  // The marker has to fit after the last operation, so five more bytes are held in reserve.
  EXPECT_EQ(m->margin, opLenMargin + 5);
  ASSERT_FALSE(m->Close());
  EXPECT_EQ(m->state->rep[0], 0xFFFFFFFFu) << "the marker is a match with a new distance";
  EXPECT_GT(marked.Len(), 5u);
  if (xzpeer::available()) {
    bytes lz = xzpeer::header(1 << 16, -1);
    lz.insert(lz.end(), marked.Bytes().begin(), marked.Bytes().end());
    // Starts non-empty, so that an empty result proves the call replaced the contents.
    bytes out{1};
    ASSERT_TRUE(xzpeer::decompress(lz, &out));
    EXPECT_TRUE(out.empty());
  }
}

// The rep entries hold distance minus one: distance 101 is stored as 100, and distance 21 matches
// the entry 20, which then moves to the front. The expected state also depends on the one before:
// a repeat match gives 8 from state 0 but 11 from state 7.
TEST(Encoder, WriteMatchUpdatesRepsAndState) {
  struct tc {
    const char* name;
    std::array<uint32_t, 4> rep;
    uint32_t stateBefore;
    match m;
    std::array<uint32_t, 4> wantRep;
    uint32_t wantState;
  } cases[] = {
      {"new distance shifts and drops rep[3]", {10, 20, 30, 40}, 0, {101, 5}, {100, 10, 20, 30}, 7},
      {"rep0 keeps the order", {10, 20, 30, 40}, 0, {11, 5}, {10, 20, 30, 40}, 8},
      {"rep1 moves to the front", {10, 20, 30, 40}, 7, {21, 5}, {20, 10, 30, 40}, 11},
      {"rep2 moves to the front", {10, 20, 30, 40}, 0, {31, 5}, {30, 10, 20, 40}, 8},
      {"rep3 moves to the front", {10, 20, 30, 40}, 0, {41, 3}, {40, 10, 20, 30}, 8},
      {"equal entries use the lowest index", {10, 10, 30, 10}, 0, {11, 4}, {10, 10, 30, 10}, 8},
      {"short repeat", {10, 20, 30, 40}, 0, {11, 1}, {10, 20, 30, 40}, 9},
      {"short repeat after a match", {10, 20, 30, 40}, 7, {11, 1}, {10, 20, 30, 40}, 11},
      {"end marker", {10, 20, 30, 40}, 0, eosMatch, {0xFFFFFFFF, 10, 20, 30}, 7},
  };
  for (auto& c : cases) {
    xio::BytesBuffer out;
    auto e = makeEncoder(&out, encoderFlags::none);
    e->state->rep = c.rep;
    e->state->state = c.stateBefore;
    ASSERT_FALSE(e->writeMatch(c.m)) << c.name;
    EXPECT_EQ(e->state->rep, c.wantRep) << c.name;
    EXPECT_EQ(e->state->state, c.wantState) << c.name;
  }
}

TEST(Encoder, ShortRepeatCodesFourBitsAndNoLength) {
  xio::BytesBuffer out;
  auto e = makeEncoder(&out, encoderFlags::none);
  lzma::state& s = *e->state;
  // An entry of 4 means distance 5, so the length-1 match below is a short repeat.
  s.rep = {4, 0, 0, 0};
  ASSERT_FALSE(e->writeMatch(match{5, 1}));
  // Position 0, state 0: index 0. Bits 1, 1, 0, 0.
  EXPECT_EQ(s.isMatch[0].p, 992);
  // One coded bit moves a probability by 1/32 of its distance to the limit: from 1024, a 1 bit
  // gives 1024 - 32 = 992 and a 0 bit gives 1024 + 32 = 1056.
  EXPECT_EQ(s.isRep[0].p, 992);
  EXPECT_EQ(s.isRepG0[0].p, 1056);
  EXPECT_EQ(s.isRepG0Long[0].p, 1056);
  EXPECT_EQ(s.isRepG1[0].p, probInit);
  EXPECT_EQ(s.repLenCodec.choice[0].p, probInit) << "no length is coded";
  EXPECT_EQ(s.lenCodec.choice[0].p, probInit);
}

TEST(Encoder, LiteralAfterMatchUsesTheMatchByte) {
  // "ab" then a match and a literal: the literal is coded against the byte
  // at rep[0] + 1, visible in the match half of the literal table.
  xio::BytesBuffer out;
  auto e = makeEncoder(&out, encoderFlags::none);
  ASSERT_FALSE(e->Write(xio::AsBytes("abababX")).err);
  ASSERT_FALSE(e->compress(compressFlags::all));
  const auto& probs = e->state->litCodec.probs;
  bool matchHalfUsed = false;
  // Each literal context has 0x300 probabilities, and those from 0x100 up are used only when
  // coding against a match byte. Here 'X' follows a match of distance 2, so it is coded against
  // the 'a' two places back.
  for (size_t i = 0; i < probs.size(); i++) matchHalfUsed |= i % 0x300 >= 0x100 && probs[i].p != probInit;
  EXPECT_TRUE(matchHalfUsed);
  EXPECT_FALSE(allAt(probs, probInit));
}

TEST(Encoder, CodesOnlyWhileTheMarginIsAvailable) {
  // A fresh range encoder holds one byte back and keeps four for its flush,
  // so Available() is the allowance minus 5.
  struct tc {
    bool marker;
    int64_t allowance;
    bool coded;
  } cases[] = {{false, 5 + 15, false}, {false, 5 + 16, true}, {true, 5 + 20, false}, {true, 5 + 21, true}};
  // Each pair of cases brackets the margin: 15 available bytes refuse the literal and 16 accept
  // it, or 20 and 21 with the marker reserve.
  for (auto& c : cases) {
    xio::BytesBuffer out;
    LimitedByteWriter lbw(&out, c.allowance);
    auto e = makeEncoder(&lbw, c.marker ? encoderFlags::eosMarker : encoderFlags::none);
    ASSERT_EQ(e->re.Available(), c.allowance - 5);
    xio::Error err = e->writeOp(lit{'a'});
    if (c.coded) {
      EXPECT_FALSE(err) << c.allowance;
    } else {
      EXPECT_EQ(err, ErrLimit) << c.allowance;
      EXPECT_EQ(e->state->isMatch[0].p, probInit) << "nothing is coded";
      EXPECT_EQ(out.Len(), 0u);
    }
  }
}

TEST(Encoder, StopsAtTheOutputLimit) {
  // More than the dictionary and lookahead hold, so Write has to code.
  bytes in = randomBytes(100000, 9);
  for (MatchAlgorithm ma : {MatchAlgorithm::HashTable4, MatchAlgorithm::BinaryTree, MatchAlgorithm::Lazy}) {
    for (bool marker : {false, true}) {
      xio::BytesBuffer out;
      LimitedByteWriter lbw(&out, 1000);
      auto e = makeEncoder(&lbw, marker ? encoderFlags::eosMarker : encoderFlags::none, ma);
      auto r = e->Write(in);
      EXPECT_EQ(r.err, ErrLimit) << ma.String();
      EXPECT_LT(r.n, in.size());
      ASSERT_FALSE(e->Close()) << "Close accepts the limit";
      EXPECT_LE(out.Len(), 1000u);
      EXPECT_GT(e->dict->Buffered(), 0) << "uncoded bytes stay buffered";
      int64_t coded = e->Compressed();
      // No accepted byte is lost at the limit: each is either coded or still buffered.
      EXPECT_EQ(coded + e->dict->Buffered(), static_cast<int64_t>(r.n));
      EXPECT_GT(coded, 900) << "random bytes cost about one output byte each";
      if (!xzpeer::available()) continue;
      // Without a marker the header must state the coded length, since nothing else tells the
      // decoder where to stop. With one, -1 leaves the size unknown.
      bytes lz = xzpeer::header(1 << 16, marker ? -1 : coded);
      lz.insert(lz.end(), out.Bytes().begin(), out.Bytes().end());
      bytes back;
      ASSERT_TRUE(xzpeer::decompress(lz, &back)) << ma.String() << " marker " << marker;
      EXPECT_TRUE(std::equal(back.begin(), back.end(), in.begin()) && back.size() == size_t(coded));
    }
  }
}

TEST(Encoder, ReopenCountsFromTheNewStart) {
  xio::BytesBuffer a, b;
  auto e = makeEncoder(&a, encoderFlags::none);
  bytes in = randomBytes(3000, 5);
  ASSERT_FALSE(e->Write(in).err);
  ASSERT_FALSE(e->Close());
  EXPECT_EQ(e->Compressed(), 3000);
  e->Reopen(&b);
  EXPECT_EQ(e->Compressed(), 0);
  EXPECT_EQ(e->dict->Pos(), 3000);
  ASSERT_FALSE(e->Write(in).err);
  ASSERT_FALSE(e->Close());
  EXPECT_EQ(e->Compressed(), 3000);
  // At most 273 bytes fit in one match, so 3000 bytes need at least eleven. Random bytes would
  // otherwise cost about 3000, so staying under 200 shows that Reopen kept the dictionary.
  EXPECT_LT(b.Len(), 200u) << "the repeated block is coded as a match into the old data";
}

TEST(MatchAlgorithm, NamesAndFactory) {
  struct tc {
    uint8_t v;
    const char* name;
    bool valid;
  } cases[] = {{0, "HashTable4", true}, {1, "BinaryTree", true}, {2, "Optimal", true}, {3, "Lazy", true}, {4, "unknown", false}, {255, "unknown", false}};
  for (auto& c : cases) {
    // Any byte value can be wrapped, so String, verify and New each have to cope with unknown ones
    // such as 4 and 255.
    MatchAlgorithm ma(c.v);
    EXPECT_EQ(ma.String(), c.name);
    auto m = ma.New(4096);
    if (c.valid) {
      EXPECT_FALSE(ma.verify());
      EXPECT_FALSE(m.err);
      EXPECT_NE(m.value, nullptr);
    } else {
      EXPECT_EQ(ma.verify(), errUnsupportedMatchAlgorithm);
      EXPECT_EQ(m.err, errUnsupportedMatchAlgorithm);
    }
  }
  EXPECT_EQ(errUnsupportedMatchAlgorithm.message(), "lzma: unsupported match algorithm value");
  EXPECT_TRUE(MatchAlgorithm(0).New(0).err) << "constructor errors pass through";
  EXPECT_TRUE(MatchAlgorithm(1).New(0).err);
  EXPECT_TRUE(MatchAlgorithm(2).New(0).err);
  EXPECT_TRUE(MatchAlgorithm(3).New(0).err);
}

}  // namespace
}  // namespace lzma
