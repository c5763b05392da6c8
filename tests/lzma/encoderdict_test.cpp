/*
 * Checks the ring that holds encoded history and lookahead together. Write appends to the
 * lookahead and may take only part of its input, and Discard moves bytes from the lookahead into
 * the history, advancing Pos. The tests keep the whole input in a vector, so the byte at distance
 * d must equal the input at Pos - d, however often the ring has wrapped. A recording matcher
 * stands in for a real one and shows which bytes the dictionary passes on.
 */
#include "lzma/encoderdict.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "internal/xio/bytes.h"

namespace lzma {
namespace {

using bytes = std::vector<uint8_t>;

// A matcher that records the bytes the dictionary hands it.
class recorder : public matcher {
 public:
  explicit recorder(bytes* seen) : seen_(seen) {}
  operation NextOp(std::array<uint32_t, 4>) override { return lit{0}; }
  void SetDict(encoderDict* d) override { dict = d; }
  xio::IOResult Write(std::span<const uint8_t> p) override {
    seen_->insert(seen_->end(), p.begin(), p.end());
    return {p.size(), xio::Error()};
  }
  encoderDict* dict = nullptr;

 private:
  bytes* seen_;
};

// Member order matters: d owns the recorder, which points at seen, so d comes last and is
// destroyed first.
struct fixture {
  bytes seen;
  recorder* rec;
  std::unique_ptr<encoderDict> d;
  fixture(int32_t dictCap, int32_t bufSize) {
    auto r = std::make_unique<recorder>(&seen);
    // Taken before the move below, which leaves r null; valid as long as d lives.
    rec = r.get();
    auto nd = newEncoderDict(dictCap, bufSize, std::move(r));
    EXPECT_FALSE(nd.err);
    d = std::move(nd.value);
  }
};

// The alphabet must be positive, since it is the divisor; 2 yields just the bytes 0 and 1.
bytes randomBytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng() % alphabet);
  return b;
}

TEST(EncoderDict, FreshAndFilled) {
  fixture f(4096, 1000);
  EXPECT_EQ(f.rec->dict, f.d.get()) << "SetDict binds the matcher";
  EXPECT_EQ(f.d->Pos(), 0);
  EXPECT_EQ(f.d->DictLen(), 0);
  EXPECT_EQ(f.d->Len(), 0);
  // With no history to preserve, the whole ring is open to lookahead. Once the dictionary is full,
  // its 4096 bytes must stay and only the 1000 remain.
  EXPECT_EQ(f.d->Available(), 4096 + 1000);
  EXPECT_EQ(f.d->ByteAt(1), 0);

  // Stream 10000 bytes through, moving them into the dictionary.
  bytes in = randomBytes(10000, 1);
  size_t w = 0;
  while (f.d->Pos() < static_cast<int64_t>(in.size())) {
    auto r = f.d->Write(std::span<const uint8_t>(in).subspan(w));
    w += r.n;
    if (w < in.size()) {
      EXPECT_EQ(r.err, ErrNoSpace);
    }
    // Draining continues after the input is used up, so the loop ends with Pos at 10000 and
    // nothing buffered.
    int32_t n = std::min(f.d->Buffered(), 200);
    f.d->Discard(n);
  }
  EXPECT_EQ(f.seen, in) << "the matcher sees every byte in order";
  EXPECT_EQ(f.d->DictLen(), 4096);
  EXPECT_EQ(f.d->Available(), 1000 - f.d->Buffered());
  // Distance 4096 is the far edge of the dictionary, here in[5904].
  for (int64_t dist : {1, 2, 100, 4096}) EXPECT_EQ(f.d->ByteAt(dist), in[in.size() - dist]) << dist;
  EXPECT_EQ(f.d->ByteAt(0), 0);
  // Distances run from 1 to Len(); just outside either end the result is 0.
  EXPECT_EQ(f.d->ByteAt(f.d->Len() + 1), 0);

  // A full dictionary accepts exactly its lookahead room.
  bytes more(3000, 'm');
  auto r = f.d->Write(more);
  EXPECT_EQ(r.n, 1000u);
  EXPECT_EQ(r.err, ErrNoSpace);
  r = f.d->Write(more);
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err, ErrNoSpace);
}

TEST(EncoderDict, CopyN) {
  fixture f(4096, 500);
  bytes in = randomBytes(6000, 2);
  size_t w = 0;
  while (f.d->Pos() < 6000) {
    w += f.d->Write(std::span<const uint8_t>(in).subspan(w)).n;
    f.d->Discard(std::min(f.d->Buffered(), 273));
  }
  struct tc {
    int32_t n;
    size_t want;
    bool noSpace;
  } cases[] = {{0, 0, false}, {-3, 0, false}, {1, 1, false}, {4000, 4000, false}, {f.d->Len(), size_t(f.d->Len()), false},
               {f.d->Len() + 1, size_t(f.d->Len()), true}};
  // CopyN yields the newest n bytes: 4000 gives in[2000] to in[5999]. Zero and negative counts
  // copy nothing without an error, while one more than Len() copies all of Len() and reports
  // ErrNoSpace.
  for (auto& c : cases) {
    xio::BytesBuffer out;
    auto r = f.d->CopyN(out, c.n);
    EXPECT_EQ(r.n, c.want) << c.n;
    EXPECT_EQ(r.err == ErrNoSpace, c.noSpace) << c.n;
    EXPECT_FALSE(r.err && r.err != ErrNoSpace) << c.n;
    auto got = out.Bytes();
    EXPECT_TRUE(std::equal(got.begin(), got.end(), in.end() - static_cast<long>(c.want))) << c.n;
  }
}

TEST(EncoderDict, MatchLenAndLookaheadAcrossTheRingEnd) {
  // A small alphabet gives long matches; the ring wraps many times.
  fixture f(4096, 600);
  bytes in = randomBytes(50000, 3, 2);
  std::mt19937 rng(4);
  std::array<uint8_t, maxMatchLen> scratch{};
  size_t w = 0;
  int checked = 0;
  while (f.d->Pos() < 40000) {
    w += f.d->Write(std::span<const uint8_t>(in).subspan(w)).n;
    size_t head = static_cast<size_t>(f.d->Pos());
    auto la = f.d->Lookahead(scratch);
    ASSERT_EQ(la.size(), std::min<size_t>(maxMatchLen, f.d->Buffered()));
    ASSERT_TRUE(std::equal(la.begin(), la.end(), in.begin() + static_cast<long>(head)));
    for (int k = 0; k < 8 && f.d->DictLen() > 0; k++) {
      int64_t dist = 1 + static_cast<int64_t>(rng() % f.d->DictLen());
      // Distance 1 is forced once per round because there the match overlaps the lookahead: from
      // the second byte on, each byte is compared with its predecessor in the lookahead itself.
      if (k == 0) dist = 1;
      int32_t want = 0;
      while (static_cast<size_t>(want) < la.size() && in[head + want] == in[head - dist + want]) want++;
      ASSERT_EQ(f.d->MatchLen(dist, la), want) << "head " << head << " dist " << dist;
      // If the match spans the whole lookahead, no mismatching byte exists to compare.
      if (static_cast<size_t>(want) < la.size()) {
        EXPECT_EQ(f.d->HistoryByte(dist, want), in[head - dist + want]);
      }
      checked++;
    }
    // Uneven steps move the head over many ring offsets. The input runs 10000 bytes past the
    // loop's end, so la is not empty and the divisor not zero.
    f.d->Discard(static_cast<int32_t>(1 + rng() % std::min<size_t>(la.size(), 100)));
  }
  // Guards against a loop that passes because it compared almost nothing.
  EXPECT_GT(checked, 1000);
}

TEST(EncoderDict, ConstructorErrors) {
  struct tc {
    int32_t dictCap, bufSize;
    const char* err;
  } cases[] = {
      {0, 4096, "lzma: dictionary capacity out of range"},
      {-1, 4096, "lzma: dictionary capacity out of range"},
      {4096, 0, "lzma: buffer size must be larger than zero"},
      {4096, -7, "lzma: buffer size must be larger than zero"},
      {INT32_MAX, 4096, "lzma: dictionary capacity out of range"},
  };
  // One argument is wrong at a time, so the message shows which check fired. INT32_MAX is positive
  // but still refused as a capacity.
  for (auto& c : cases) {
    bytes seen;
    auto d = newEncoderDict(c.dictCap, c.bufSize, std::make_unique<recorder>(&seen));
    ASSERT_TRUE(d.err) << c.dictCap << " " << c.bufSize;
    EXPECT_EQ(d.err.message(), c.err);
  }
}

}  // namespace
}  // namespace lzma
