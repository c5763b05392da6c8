#include "lzma/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "internal/xio/bufio.h"
#include "internal/xio/bytes.h"
#include "lzma/breader.h"
#include "opwriter.h"

namespace lzma {
namespace {

struct decoded {
  std::vector<uint8_t> out;  // everything produced, undelivered bytes included
  xio::Error err;  // the error that ended reading (ErrEOF for a clean end)
  bool eosMarker = false;
};

// A source that hands out its bytes a few at a time, so that a buffered
// reader over it offers short input windows.
class trickleReader : public xio::Reader {
 public:
  trickleReader(std::span<const uint8_t> data, uint32_t seed) : data_(data), rng_(seed) {}
  xio::IOResult Read(std::span<uint8_t> p) override {
    if (data_.empty()) return {0, xio::ErrEOF};
    size_t n = std::min({p.size(), data_.size(), size_t{1} + rng_() % 100});
    std::copy_n(data_.begin(), n, p.begin());
    data_ = data_.subspan(n);
    return {n, xio::Error()};
  }

 private:
  std::span<const uint8_t> data_;
  std::mt19937 rng_;
};

// Decodes stream with a fresh state and dictionary, reading in pieces of
// `chunk` bytes. With trickle set the input arrives in short windows.
decoded decodeAll(const std::vector<uint8_t>& stream, int64_t size, Properties p = {3, 0, 2},
                  int64_t dictCap = 1 << 16, size_t chunk = 1000, bool trickle = false) {
  decoded r;
  xio::BytesReader mem(stream);
  trickleReader slow(stream, static_cast<uint32_t>(stream.size()));
  xio::BufferedReader buffered(&slow, 256);
  xio::ByteReader* in = trickle ? static_cast<xio::ByteReader*>(&buffered) : &mem;
  auto s = newState(p);
  auto dict = newDecoderDict(dictCap);
  EXPECT_FALSE(dict.err);
  auto d = newDecoder(in, s.get(), dict.value.get(), size);
  if (d.err) {
    r.err = d.err;
    return r;
  }
  std::vector<uint8_t> buf(chunk);
  for (int guard = 0; guard < 1000000; guard++) {
    xio::IOResult res = d.value->Read(buf);
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + static_cast<long>(res.n));
    if (res.err) {
      r.err = res.err;
      break;
    }
  }
  // What an error left in the dictionary.
  for (xio::IOResult k; (k = dict.value->Read(buf)).n > 0;) {
    r.out.insert(r.out.end(), buf.begin(), buf.begin() + static_cast<long>(k.n));
  }
  r.eosMarker = d.value->eosMarker;
  return r;
}

TEST(Decoder, EndRules) {
  // "x" then a match of distance 1 and length 10 (or nothing at all),
  // optionally the marker, and optionally one more literal after the end.
  auto stream = [](bool data, bool marker, bool trailing) {
    opWriter w;
    if (data) {
      w.literal('x');
      w.match(1, 10);
    }
    if (marker) w.eos();
    if (trailing) w.literal('y');
    return w.finish();
  };
  const std::string x11(11, 'x');
  struct Case {
    const char* name;
    bool data, marker, trailing;
    int64_t size;
    std::string out;
    const char* err;
    bool eosMarker;
  } cases[] = {
      {"marker, no size", true, true, false, -1, x11, "EOF", true},
      {"size, no marker", true, false, false, 11, x11, "EOF", false},
      {"size and marker", true, true, false, 11, x11, "EOF", true},
      {"no size, no marker", true, false, false, -1, x11, "unexpected EOF", false},
      {"marker before size", true, true, false, 12, x11, "lzma: wrong uncompressed data size", true},
      {"op crosses size", true, false, false, 5, x11, "lzma: wrong uncompressed data size", false},
      {"data after size", true, false, true, 11, x11, "lzma: wrong uncompressed data size", false},
      {"data after marker", true, true, true, -1, x11, "lzma: data after end of stream marker", true},
      {"size 0, marker first", false, true, false, 0, "", "EOF", true},
  };
  for (const Case& c : cases) {
    decoded d = decodeAll(stream(c.data, c.marker, c.trailing), c.size);
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), c.out) << c.name;
    EXPECT_EQ(d.err.message(), c.err) << c.name;
    EXPECT_EQ(d.eosMarker, c.eosMarker) << c.name;
  }
  // The shared values, by identity.
  EXPECT_EQ(decodeAll(stream(true, false, false), -1).err, xio::ErrUnexpectedEOF);
  EXPECT_EQ(decodeAll(stream(true, true, false), 12).err, errSize);
  EXPECT_EQ(decodeAll(stream(true, true, true), -1).err, errDataAfterEOS);
}

TEST(Decoder, MatchDistanceLimit) {
  {
    opWriter w;
    w.literal('a');
    w.literal('b');
    w.match(2, 3);  // distance == dictLen: accepted
    w.eos();
    decoded d = decodeAll(w.finish(), -1);
    EXPECT_EQ(d.err, xio::ErrEOF);
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "ababa");
  }
  {
    opWriter w;
    w.literal('a');
    w.literal('b');
    w.match(3, 2);  // one further: rejected
    w.eos();
    decoded d = decodeAll(w.finish(), -1);
    EXPECT_EQ(d.err.message(), "writeMatch: distance out of range");
    EXPECT_EQ(std::string(d.out.begin(), d.out.end()), "ab");
  }
}

// Random operations over every kind of match, under several properties and
// dictionary sizes (small ones wrap the ring many times), with distances
// anywhere in the window and often at its far end, decode to what the
// operations produce.
TEST(Decoder, RandomOperationsRoundTrip) {
  struct Case {
    Properties p;
    int64_t dictCap;
    size_t chunk;
  } cases[] = {
      {{3, 0, 2}, 1 << 16, 4096}, {{0, 4, 4}, 4096, 1},     {{8, 0, 0}, 4096, 333},
      {{1, 2, 3}, 5000, 65536},  {{4, 4, 0}, 1 << 20, 777},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(static_cast<uint32_t>(c.dictCap + c.p.Code()));
    opWriter w(c.p);
    std::vector<int64_t> recent = {1, 1, 1, 1};
    while (w.data().size() < 60000) {
      int64_t have = static_cast<int64_t>(w.data().size());
      int64_t reach = std::min<int64_t>(have, c.dictCap);
      uint32_t k = rng() % 10;
      if (have == 0 || k < 4) {
        w.literal(static_cast<uint8_t>(rng() % 2 ? 'a' + rng() % 4 : rng()));
        continue;
      }
      int64_t dist;
      if (k < 7) {
        dist = recent[rng() % 4];
        if (dist > reach) dist = 1;
      } else if (rng() % 2) {
        dist = 1 + static_cast<int64_t>(rng() % static_cast<uint32_t>(reach));
      } else {
        // The far end of the window: once the ring has wrapped, the source
        // lies just ahead of the write position.
        dist = reach - static_cast<int64_t>(rng() % static_cast<uint32_t>(std::min<int64_t>(reach, 16)));
      }
      int32_t n = rng() % 8 == 0 ? static_cast<int32_t>(2 + rng() % 272) : static_cast<int32_t>(2 + rng() % 8);
      if (k == 9 && w.st().rep[0] + 1 <= static_cast<uint64_t>(reach)) {
        dist = int64_t{w.st().rep[0]} + 1;
        n = 1;  // short repeat
      }
      w.match(dist, n);
      recent.insert(recent.begin(), dist);
      recent.pop_back();
    }
    std::vector<uint8_t> want = w.data();
    w.eos();
    std::vector<uint8_t> stream = w.finish();
    for (bool trickle : {false, true}) {
      decoded d = decodeAll(stream, -1, c.p, c.dictCap, c.chunk, trickle);
      EXPECT_EQ(d.err, xio::ErrEOF) << d.err.c_str() << " " << c.p.String();
      ASSERT_EQ(d.out.size(), want.size()) << c.p.String();
      EXPECT_TRUE(d.out == want) << c.p.String();
    }
  }
}

TEST(Decoder, ReadWithEmptyBufferAndReopen) {
  opWriter w;
  w.literal('q');
  w.match(1, 4);
  std::vector<uint8_t> first = w.finishAndRestart();
  // The second stream continues in the same dictionary and state: it
  // repeats the last distance and copies from the first stream's bytes.
  w.literal('r');
  w.match(1, 3);
  w.match(5, 4);
  w.eos();
  std::vector<uint8_t> second = w.finish();

  xio::BytesReader in(first);
  auto s = newState({3, 0, 2});
  auto dict = newDecoderDict(4096);
  auto d = newDecoder(&in, s.get(), dict.value.get(), 5);
  ASSERT_FALSE(d.err);
  EXPECT_EQ(d.value->start, 0);
  xio::IOResult r = d.value->Read({});
  EXPECT_EQ(r.n, 0u);
  EXPECT_FALSE(r.err);
  uint8_t buf[16];
  r = d.value->Read(buf);
  EXPECT_EQ(std::string(buf, buf + r.n), "qqqqq");
  r = d.value->Read(buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err, xio::ErrEOF);
  EXPECT_EQ(d.value->Read({}).err, xio::ErrEOF);
  EXPECT_EQ(d.value->Decompressed(), 5);

  const uint8_t bad[] = {1, 0, 0, 0, 0};
  xio::BytesReader badIn(bad);
  EXPECT_EQ(d.value->Reopen(&badIn, -1).message(), "newRangeDecoder: first byte not zero");
  EXPECT_EQ(d.value->rd.br, nullptr);
  EXPECT_TRUE(d.value->eos);

  xio::BytesReader in2(second);
  ASSERT_FALSE(d.value->Reopen(&in2, -1));
  EXPECT_EQ(d.value->start, 5);
  EXPECT_FALSE(d.value->eos);
  r = xio::ReadFull(*d.value, std::span<uint8_t>(buf, 8));
  EXPECT_FALSE(r.err);
  EXPECT_EQ(std::string(buf, buf + r.n), "rrrrqrrr");
  EXPECT_EQ(d.value->Read(buf).err, xio::ErrEOF);
  EXPECT_EQ(d.value->Decompressed(), 8);
  EXPECT_TRUE(d.value->eosMarker);
}

TEST(DecoderDict, MatchesResetAndLimits) {
  auto dr = newDecoderDict(8);
  ASSERT_FALSE(dr.err);
  decoderDict& d = *dr.value;
  EXPECT_EQ(d.Cap(), 8);
  EXPECT_EQ(d.byteAt(1), 0);
  ASSERT_FALSE(d.WriteByte('x'));
  ASSERT_FALSE(d.writeMatch(1, 5));
  EXPECT_EQ(d.pos(), 6);
  EXPECT_EQ(d.byteAt(1), 'x');
  EXPECT_EQ(d.byteAt(7), 0);
  struct Case {
    int64_t dist;
    int32_t n;
    const char* err;
  } cases[] = {{0, 1, "writeMatch: distance out of range"},
               {7, 1, "writeMatch: distance out of range"},
               {1, 0, "writeMatch: length out of range"},
               {1, 274, "writeMatch: length out of range"},
               {1, 3, "insufficient space"}};
  for (const Case& c : cases) EXPECT_EQ(d.writeMatch(c.dist, c.n).message(), c.err) << c.dist << " " << c.n;
  EXPECT_EQ(d.writeMatch(1, 3), ErrNoSpace);
  EXPECT_EQ(d.WriteByte('y'), xio::Error());
  EXPECT_EQ(d.WriteByte('z'), xio::Error());
  EXPECT_EQ(d.WriteByte('!'), ErrNoSpace);
  EXPECT_EQ(d.Available(), 0);

  uint8_t out[16];
  xio::IOResult r = d.Read(std::span<uint8_t>(out, 3));
  EXPECT_EQ(std::string(out, out + r.n), "xxx");
  // A match across the end of the array, overlapping its own output.
  ASSERT_FALSE(d.writeMatch(2, 3));
  r = d.Read(out);
  EXPECT_EQ(std::string(out, out + r.n), "xxxyzyzy");

  // After Reset the undelivered bytes are still read, but no match may reach
  // back past it.
  ASSERT_FALSE(d.Write(xio::AsBytes("abc")).err);
  d.Reset();
  EXPECT_EQ(d.dictLen(), 0);
  EXPECT_EQ(d.writeMatch(1, 2).message(), "writeMatch: distance out of range");
  r = d.Read(out);
  EXPECT_EQ(std::string(out, out + r.n), "abc");

  xio::IOResult w = d.Write(xio::AsBytes("0123456789"));
  EXPECT_EQ(w.n, 8u);
  EXPECT_EQ(w.err, ErrNoSpace);
  EXPECT_EQ(d.pos(), 8);

  EXPECT_EQ(newDecoderDict(0).err.message(), "lzma: dictCap out of range");
  EXPECT_EQ(newDecoderDict(MaxDictCap + 1).err.message(), "lzma: dictCap out of range");
}

TEST(Decoder, PausesWhenTheDictionaryIsFull) {
  // 4096 bytes fit undelivered; decoding stops with less than 273 free and
  // continues after a read.
  opWriter w;
  w.literal('a');
  for (int i = 0; i < 40; i++) w.match(1, 273);
  w.eos();
  std::vector<uint8_t> stream = w.finish();
  xio::BytesReader in(stream);
  auto s = newState({3, 0, 2});
  auto dict = newDecoderDict(4096);
  auto d = newDecoder(&in, s.get(), dict.value.get(), -1);
  ASSERT_FALSE(d.err);
  EXPECT_FALSE(d.value->decompress());
  EXPECT_LT(dict.value->Available(), maxMatchLen);
  int64_t held = 4096 - dict.value->Available();
  EXPECT_FALSE(d.value->decompress());  // no room: nothing more
  EXPECT_EQ(4096 - dict.value->Available(), held);
  std::vector<uint8_t> out(20000);
  size_t n = 0;
  xio::IOResult r;
  // Once some are read, fewer bytes wait than the dictionary has written:
  // decoding without a target fills the room again.
  r = d.value->Read(std::span<uint8_t>(out).first(1000));
  ASSERT_FALSE(r.err);
  n += r.n;
  EXPECT_FALSE(d.value->decompress());
  EXPECT_LT(dict.value->Available(), maxMatchLen);
  while (!(r = d.value->Read(std::span<uint8_t>(out).subspan(n, 500))).err) n += r.n;
  n += r.n;
  EXPECT_EQ(r.err, xio::ErrEOF);
  EXPECT_EQ(n, 1u + 40 * 273);
}

// The optimised loop behaves as the step-by-step definition, on valid and on
// damaged streams, with long and with short input windows: same output,
// same error, same marker flag.
TEST(Decoder, FastLoopAgreesWithStepwiseDecoding) {
  auto stepwise = [](const std::vector<uint8_t>& stream, int64_t size, int64_t dictCap) {
    decoded r;
    xio::BytesReader in(stream);
    auto s = newState({3, 0, 2});
    auto dict = newDecoderDict(dictCap);
    auto nd = newDecoder(&in, s.get(), dict.value.get(), size);
    if (nd.err) {
      r.err = nd.err;
      return r;
    }
    decoder& d = *nd.value;
    auto take = [&] {
      uint8_t buf[512];
      xio::IOResult k;
      while ((k = dict.value->Read(buf)).n > 0) r.out.insert(r.out.end(), buf, buf + k.n);
    };
    for (;;) {
      while (dict.value->Available() >= maxMatchLen) {
        xio::Result<operation> op = d.readOp();
        if (op.err == errEOS) {
          r.err = !d.rd.possiblyAtEnd() ? errDataAfterEOS
                  : (size >= 0 && d.Decompressed() != size) ? errSize
                                                            : xio::ErrEOF;
          take();
          r.eosMarker = d.eosMarker;
          return r;
        }
        if (op.err == xio::ErrEOF) op.err = xio::ErrUnexpectedEOF;
        if (!op.err) op.err = d.apply(op.value);
        if (!op.err && size >= 0 && d.Decompressed() >= size) {
          if (d.Decompressed() > size) {
            op.err = errSize;
          } else if (d.rd.code != 0) {
            xio::Result<operation> more = d.readOp();
            op.err = !more.err ? errSize
                     : more.err == xio::ErrEOF ? xio::ErrUnexpectedEOF
                     : more.err == errEOS ? xio::ErrEOF
                                          : more.err;
          } else {
            op.err = xio::ErrEOF;
          }
        }
        if (op.err) {
          r.err = op.err;
          take();
          r.eosMarker = d.eosMarker;
          return r;
        }
      }
      take();
    }
  };

  std::mt19937 rng(3);
  opWriter w;
  while (w.data().size() < 6000) {
    if (w.data().empty() || rng() % 3 == 0) {
      w.literal(static_cast<uint8_t>('a' + rng() % 3));
    } else {
      w.match(1 + static_cast<int64_t>(rng() % std::min<size_t>(w.data().size(), 1500)),
              static_cast<int32_t>(2 + rng() % 20));
    }
  }
  int64_t n = static_cast<int64_t>(w.data().size());
  w.eos();
  const std::vector<uint8_t> good = w.finish();
  for (int trial = 0; trial < 600; trial++) {
    std::vector<uint8_t> s = good;
    int64_t size = trial % 3 == 0 ? -1 : n + static_cast<int64_t>(rng() % 5) - 2;
    switch (trial % 4) {
      case 0:  // intact, with a right or wrong stated size
        break;
      case 1:  // truncated
        s.resize(rng() % s.size());
        break;
      case 2:  // damaged near the end
        s[s.size() - 1 - rng() % 16] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 3:  // damaged anywhere
        for (int f = 0; f < 3; f++) s[1 + rng() % (s.size() - 1)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
    }
    int64_t dictCap = trial % 8 < 4 ? 1 << 16 : 2048;
    decoded fast = decodeAll(s, size, {3, 0, 2}, dictCap, 1 + rng() % 3000, trial % 7 < 3);
    decoded ref = stepwise(s, size, dictCap);
    ASSERT_EQ(fast.err.message(), ref.err.message()) << "trial " << trial;
    ASSERT_TRUE(fast.out == ref.out) << "trial " << trial << " " << fast.out.size() << " vs " << ref.out.size();
    ASSERT_EQ(fast.eosMarker, ref.eosMarker) << "trial " << trial;
  }
}

// A source that reports neither data nor an error.
class silentReader : public xio::Reader {
 public:
  xio::IOResult Read(std::span<uint8_t>) override { return {0, xio::Error()}; }
};

// A source that returns its one byte together with an error.
class byteWithError : public xio::Reader {
 public:
  xio::IOResult Read(std::span<uint8_t> p) override {
    if (done_) return {0, xio::ErrEOF};
    done_ = true;
    p[0] = 0x42;
    return {1, xio::Error::New("late error")};
  }

 private:
  bool done_ = false;
};

TEST(Breader, AdaptsPlainSources) {
  silentReader silent;
  std::unique_ptr<breader> holder;
  xio::ByteReader* br = ByteReader(&silent, holder);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(br, holder.get());
  EXPECT_EQ(holder->ReadByte().err.message(), "breader.ReadByte: no data");

  byteWithError bwe;
  breader b(&bwe);
  xio::Result<uint8_t> c = b.ReadByte();
  EXPECT_FALSE(c.err);
  EXPECT_EQ(c.value, 0x42);
  EXPECT_EQ(b.ReadByte().err, xio::ErrEOF);

  // A source with its own single-byte read is used directly.
  const uint8_t data[] = {1, 2, 3};
  xio::BytesReader bytesIn(data);
  std::unique_ptr<breader> none;
  EXPECT_EQ(ByteReader(&bytesIn, none), &bytesIn);
  EXPECT_EQ(none, nullptr);
}

TEST(Breader, DecoderReadsThroughIt) {
  opWriter w;
  for (char ch : std::string("hello, hello, hello")) w.literal(static_cast<uint8_t>(ch));
  w.eos();
  std::vector<uint8_t> stream = w.finish();
  xio::BytesReader mem(stream);
  xio::LimitedReader plain(&mem, static_cast<int64_t>(stream.size()));  // not a ByteReader
  std::unique_ptr<breader> holder;
  xio::ByteReader* br = ByteReader(&plain, holder);
  auto s = newState({3, 0, 2});
  auto dict = newDecoderDict(4096);
  auto d = newDecoder(br, s.get(), dict.value.get(), -1);
  ASSERT_FALSE(d.err);
  uint8_t out[64];
  xio::IOResult r = xio::ReadFull(*d.value, std::span<uint8_t>(out, 19));
  EXPECT_FALSE(r.err);
  EXPECT_EQ(std::string(out, out + r.n), "hello, hello, hello");
  EXPECT_EQ(d.value->Read(out).err, xio::ErrEOF);
}

}  // namespace
}  // namespace lzma
