/*
 * Drives the LZMA2 writer with text, random and empty input and checks its output in two ways: the
 * chunk headers are parsed to see which chunk types and sizes were chosen, and the whole stream is
 * decoded again and compared with the input. Further tests cover rejected settings, the defaults
 * that fill unset ones, and the order of Write, Flush and Close.
 */
#include "lzma/writer2.h"

#include <gtest/gtest.h>

#include "tests/lzma/lzma2_testutil.h"

namespace lzma {
namespace {

using namespace lzma::testing;

// Also requires the source to be used up, so a reader that returns all the data but leaves the end
// byte unread fails too.
Bytes roundTrip(const Bytes& lzma2, int32_t dictCap = 0) {
  xio::BytesReader src(lzma2);
  Reader2Config rc;
  rc.DictCap = dictCap;
  xio::Result<std::unique_ptr<Reader2>> r = rc.NewReader2(&src);
  EXPECT_FALSE(r.err);
  if (r.err) return {};
  Decoded d = readAll(*r.value);
  EXPECT_FALSE(d.err) << d.err.message();
  EXPECT_EQ(src.Len(), 0u) << "reader stopped before the end byte";
  return d.data;
}

std::string typesOf(const std::vector<chunkHeader>& hs) {
  std::string s;
  for (const chunkHeader& h : hs) s += (s.empty() ? "" : " ") + String(h.ctype);
  return s;
}

TEST(Writer2, EmptyStreamIsOneByte) { EXPECT_EQ(writeLZMA2({}, {}), Bytes{0x00}); }

TEST(Writer2, ChunkTypesAndLimits) {
  Bytes text = textData(200000);
  Bytes rnd = randomData(150000);
  auto cat = [](std::initializer_list<const Bytes*> ps) {
    Bytes b;
    for (const Bytes* p : ps) b.insert(b.end(), p->begin(), p->end());
    return b;
  };
  struct Case {
    std::string name;
    Bytes data;
    std::string types;  // chunk types, runs of the same type collapsed
  };
  // A stream's first chunk resets the dictionary (the D types). Stored chunks carry no properties,
  // so the first compressed chunk after random data must be LRN; where text came first, the
  // properties are already known and a plain L follows the stored run.
  const Case cases[] = {
      {"text", text, "LRND EOS"},
      {"random", rnd, "UD U EOS"},
      {"random then text", cat({&rnd, &text}), "UD U LRN EOS"},
      {"text then random then text", cat({&text, &rnd, &text}), "LRND U L EOS"},
      {"3 MiB of text", textData(3 << 20, 2), "LRND L EOS"},
  };
  for (const Case& c : cases) {
    Bytes out = writeLZMA2({}, c.data);
    std::vector<chunkHeader> hs = chunksOf(out);
    std::string collapsed;
    std::string last;
    for (const chunkHeader& h : hs) {
      std::string t = String(h.ctype);
      // Only a change of type is appended: 150000 random bytes need at least three stored chunks,
      // yet UD U U EOS becomes UD U EOS.
      if (t != last) collapsed += (collapsed.empty() ? "" : " ") + t;
      last = t;
      if (h.ctype == cUD || h.ctype == cU) {
        // Headers hold the size minus one, hence the + 1 here and below.
        EXPECT_LE(h.uncompressed + 1, 65536u) << c.name;
      }
      EXPECT_LE(h.uncompressed + 1, uint32_t(maxUncompressed)) << c.name;
      if (h.ctype >= cLRN) {
        EXPECT_EQ(h.props, (Properties{3, 0, 2})) << c.name;
      }
    }
    EXPECT_EQ(collapsed, c.types) << c.name << ": " << typesOf(hs);
    EXPECT_EQ(roundTrip(out), c.data) << c.name;
  }
}

TEST(Writer2, IncompressibleChunksEndAtTheCompressedLimit) {
  // A stored chunk holds what the encoder coded until its 64 KiB budget ran
  // out, so all but the last are close to 65536 bytes.
  Bytes out = writeLZMA2({}, randomData(300000));
  std::vector<chunkHeader> hs = chunksOf(out);
  ASSERT_GE(hs.size(), 5u);
  // The last two headers are skipped: the end marker, and the final data chunk, which holds just
  // the remainder.
  for (size_t i = 0; i + 2 < hs.size(); i++) {
    EXPECT_GT(hs[i].uncompressed + 1, 60000u) << i;
    EXPECT_LE(hs[i].uncompressed + 1, 65536u) << i;
  }
}

TEST(Writer2, SmallDictionaryAndOtherSettingsRoundTrip) {
  struct Case {
    std::string name;
    Writer2Config c;
  };
  Writer2Config small;
  small.DictCap = 4096;
  // The smallest size accepted; VerifyErrors shows 272 being refused.
  small.BufSize = 273;
  Writer2Config bt;
  bt.Matcher = MatchAlgorithm::BinaryTree;
  Writer2Config props;
  // lc + lp is 4 here, exactly the permitted sum.
  props.Properties = Properties{0, 4, 4};
  const Case cases[] = {{"4 KiB dictionary", small}, {"binary tree", bt}, {"lc 0 lp 4 pb 4", props}};
  Bytes data = textData(300000, 5);
  for (const Case& c : cases) {
    Bytes out = writeLZMA2(c.c, data);
    EXPECT_EQ(roundTrip(out, c.c.DictCap), data) << c.name;
  }
}

TEST(Writer2, VerifyErrors) {
  struct Case {
    Writer2Config c;
    std::string want;
  };
  Writer2Config lclp;
  // Each value is in range alone, but 4 + 1 exceeds the limit of 4.
  lclp.Properties = Properties{4, 1, 0};
  Writer2Config lc;
  lc.Properties = Properties{9, 0, 0};
  Writer2Config dict;
  dict.DictCap = 100;
  Writer2Config buf;
  buf.BufSize = 272;
  Writer2Config ma;
  ma.Matcher = MatchAlgorithm(4);
  const Case cases[] = {
      {lclp, "lzma: sum of lc and lp exceeds 4"},
      {lc, "lzma: lc out of range"},
      {dict, "lzma: dictionary capacity is out of range"},
      {buf, "lzma: lookahead buffer size too small"},
      {ma, "lzma: unsupported match algorithm value"},
  };
  // Taken by copy because Verify modifies the config, filling in defaults as checked below.
  for (Case c : cases) {
    EXPECT_EQ(c.c.Verify().message(), c.want);
    xio::BytesBuffer out;
    EXPECT_EQ(c.c.NewWriter2(&out).err.message(), c.want);
  }
  Writer2Config d;
  ASSERT_FALSE(d.Verify());
  EXPECT_EQ(*d.Properties, (Properties{3, 0, 2}));
  EXPECT_EQ(d.DictCap, 8 << 20);
  EXPECT_EQ(d.BufSize, 4096);
}

TEST(Writer2, FlushWritesCompleteChunksAndCloseOnce) {
  xio::BytesBuffer out;
  std::unique_ptr<Writer2> w = Writer2Config{}.NewWriter2(&out).value;
  Bytes a = textData(1000, 1), b = textData(1000, 2);
  ASSERT_FALSE(w->Write(a).err);
  ASSERT_FALSE(w->Flush());
  Bytes afterFlush(out.Bytes().begin(), out.Bytes().end());
  ASSERT_FALSE(afterFlush.empty());
  ASSERT_FALSE(w->Write(b).err);
  ASSERT_FALSE(w->Close());
  Bytes all(out.Bytes().begin(), out.Bytes().end());
  std::vector<chunkHeader> hs = chunksOf(all);
  // One chunk from Flush, one from Close for b, and the end marker. The second is a plain L
  // because flushing keeps dictionary and properties.
  ASSERT_EQ(hs.size(), 3u);
  EXPECT_EQ(hs[0].ctype, cLRND);
  EXPECT_EQ(hs[1].ctype, cL);
  Bytes want = a;
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_EQ(roundTrip(all), want);
  EXPECT_EQ(w->Write(a).err, errClosed);
  EXPECT_EQ(w->Flush(), errClosed);
  EXPECT_EQ(w->Close(), errClosed);
  // The refused calls, including the second Close, must not add any bytes.
  EXPECT_EQ(out.Len(), all.size());
}

}  // namespace
}  // namespace lzma
