#include "lzma/reader2.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/xio/bufio.h"
#include "tests/lzma/lzma2_testutil.h"

namespace lzma {
namespace {

using namespace lzma::testing;

Decoded decode(const Bytes& in, size_t buf = 4096) {
  xio::BytesReader src(in);
  xio::Result<std::unique_ptr<Reader2>> r = Reader2Config{}.NewReader2(&src);
  if (r.err) return {{}, r.err};
  return readAll(*r.value, buf);
}

TEST(Reader2, HandMadeSequences) {
  const Bytes lrnd = writeLZMA2({}, textData(100));  // LRND chunk, then EOS
  Bytes lrndThenL = writeLZMA2({}, textData(100));
  struct Case {
    std::string name;
    Bytes in;
    std::string want;
    std::string err;
  };
  const Case cases[] = {
      {"end chunk only", {0x00}, "", ""},
      {"empty input", {}, "", "unexpected EOF"},
      {"stored chunk", {0x01, 0x00, 0x02, 'a', 'b', 'c', 0x00}, "abc", ""},
      {"two stored chunks", {0x01, 0x00, 0x01, 'a', 'b', 0x02, 0x00, 0x00, 'c', 0x00}, "abc", ""},
      {"stored chunk cut", {0x01, 0x00, 0x02, 'a', 'b'}, "ab", "unexpected EOF"},
      {"header cut", {0x01, 0x00}, "", "unexpected EOF"},
      {"no end chunk", {0x01, 0x00, 0x00, 'a'}, "a", "unexpected EOF"},
      {"U first", {0x02, 0x00, 0x00, 'a', 0x00}, "", "lzma: unexpected chunk type"},
      {"L first", {0x80, 0x00, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}, "", "lzma: unexpected chunk type"},
      {"LR first", {0xA0, 0x00, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}, "", "lzma: unexpected chunk type"},
      {"LRN first", {0xC0, 0x00, 0x00, 0x00, 0x04, 0x5D, 0, 0, 0, 0, 0}, "", "lzma: unexpected chunk type"},
      {"control byte 3", {0x03}, "", "lzma: unsupported chunk header byte"},
      {"L after UD", {0x01, 0x00, 0x00, 'a', 0x80, 0x00, 0x00, 0x00, 0x04, 0, 0, 0, 0, 0}, "a",
       "lzma: unexpected chunk type"},
      {"packed data not starting with 0", {0xE0, 0x00, 0x00, 0x00, 0x04, 0x5D, 1, 0, 0, 0, 0}, "",
       "newRangeDecoder: first byte not zero"},
      {"packed data cut in its first bytes", {0xE0, 0x00, 0x00, 0x00, 0x04, 0x5D, 0, 0}, "",
       "unexpected EOF"},
      {"packed size shorter than its first bytes", {0xE0, 0x00, 0x00, 0x00, 0x01, 0x5D, 0, 0, 0, 0, 0},
       "", "unexpected EOF"},
      {"new properties with lc + lp above 4", {0xE0, 0x00, 0x00, 0x00, 0x04, 103, 0, 0, 0, 0, 0}, "",
       "lzma: sum of lc and lp exceeds 4"},
      {"LZMA chunk", lrnd, std::string(reinterpret_cast<const char*>(textData(100).data()), 100), ""},
  };
  for (const Case& c : cases) {
    for (size_t buf : {size_t(1), size_t(4096)}) {
      Decoded d = decode(c.in, buf);
      EXPECT_EQ(std::string(d.data.begin(), d.data.end()), c.want) << c.name;
      EXPECT_EQ(d.err ? d.err.message() : "", c.err) << c.name;
    }
  }
}

TEST(Reader2, ErrorsAndEndAreRepeated) {
  for (const Bytes& in : {Bytes{0x00}, Bytes{0x03}}) {
    xio::BytesReader src(in);
    std::unique_ptr<Reader2> r = Reader2Config{}.NewReader2(&src).value;
    uint8_t b[8];
    xio::IOResult first = r->Read(b);
    xio::IOResult second = r->Read(b);
    EXPECT_EQ(first.n, 0u);
    EXPECT_TRUE(first.err);
    EXPECT_EQ(second.err, first.err);
    EXPECT_EQ(r->EOS(), in[0] == 0x00);
  }
}

// Hands out at most `chunk` bytes per read.
class chunkReader : public xio::Reader {
 public:
  chunkReader(const Bytes& data, size_t chunk) : data_(data), chunk_(chunk) {}
  xio::IOResult Read(std::span<uint8_t> p) override {
    if (pos_ == data_.size()) return {0, xio::ErrEOF};
    size_t n = std::min({p.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, p.data());
    pos_ += n;
    return {n, xio::Error()};
  }

 private:
  const Bytes& data_;
  size_t chunk_;
  size_t pos_ = 0;
};

TEST(Reader2, TakesExactlyTheLZMA2BytesFromABufferedSource) {
  // Compressed and stored chunks read in place from a buffered source that
  // is filled in small pieces; after the end chunk the trailing bytes must
  // still be in the source.
  Bytes data = textData(150000, 3);
  Bytes rnd = randomData(100000, 3);
  data.insert(data.end(), rnd.begin(), rnd.end());
  Bytes more = textData(100000, 4);
  data.insert(data.end(), more.begin(), more.end());
  Bytes in = writeLZMA2({}, data);
  const Bytes trailer = {'T', 'R', 'A', 'I', 'L'};
  in.insert(in.end(), trailer.begin(), trailer.end());
  for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(1 << 20)}) {
    chunkReader cr(in, piece);
    xio::BufferedReader br(&cr);
    {
      std::unique_ptr<Reader2> r = Reader2Config{}.NewReader2(&br).value;
      Decoded d = readAll(*r, 1000);
      EXPECT_FALSE(d.err) << piece << ": " << d.err.message();
      EXPECT_EQ(d.data, data) << piece;
      EXPECT_TRUE(r->EOS());
    }
    Bytes rest(16);
    xio::IOResult k = xio::ReadFull(br, std::span<uint8_t>(rest).first(trailer.size()));
    EXPECT_FALSE(k.err) << piece;
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + k.n), trailer) << piece;
  }
}

TEST(Reader2, ConfigChecks) {
  Reader2Config c;
  c.DictCap = 4095;
  xio::BytesReader src(Bytes{0x00});
  EXPECT_EQ(c.NewReader2(&src).err.message(), "lzma: dictionary capacity is out of range");
  c.fill();
  EXPECT_EQ(c.DictCap, 4095);
  Reader2Config z;
  z.fill();
  EXPECT_EQ(z.DictCap, 8 << 20);
}

TEST(Reader2, MatchBeforeDictionaryResetIsRejected) {
  // Two LZMA streams of the same text: the second, made LRND by a fresh
  // writer, is valid on its own. Relabelling a continuation chunk so that it
  // resets the dictionary makes its back references reach past the reset.
  Writer2Config c;
  Bytes data = textData(3 << 20, 6);
  Bytes out = writeLZMA2(c, data);
  std::vector<chunkHeader> hs = chunksOf(out);
  ASSERT_GE(hs.size(), 3u);
  ASSERT_EQ(hs[1].ctype, cL);
  size_t second = size_t(headerLen(hs[0].ctype)) + hs[0].compressed + 1;
  ASSERT_EQ(out[second] & 0xE0, 0x80);
  // L -> LRND needs a properties byte; rebuild the header.
  chunkHeader h = hs[1];
  h.ctype = cLRND;
  h.props = Properties{3, 0, 2};
  Bytes hb = h.MarshalBinary().value;
  Bytes bad(out.begin(), out.begin() + long(second));
  bad.insert(bad.end(), hb.begin(), hb.end());
  bad.insert(bad.end(), out.begin() + long(second) + 5, out.end());
  Decoded d = decode(bad);
  ASSERT_TRUE(d.err);
  EXPECT_EQ(d.err.message(), "writeMatch: distance out of range");
}

// The LZMA2 data with its first chunk's stated compressed size changed by
// delta; extra bytes (zeros, which would read as end chunks) are put after
// the chunk's data so the rest of the stream still follows.
Bytes restatePacked(const Bytes& in, int delta) {
  std::vector<chunkHeader> hs = chunksOf(in);
  chunkHeader h = hs[0];
  size_t hl = size_t(headerLen(h.ctype)), packed = size_t(h.compressed) + 1;
  h.compressed = uint16_t(int(h.compressed) + delta);
  Bytes hb = h.MarshalBinary().value;
  Bytes out = hb;
  out.insert(out.end(), in.begin() + long(hl), in.begin() + long(hl + packed));
  if (delta > 0) out.insert(out.end(), size_t(delta), 0x00);
  out.insert(out.end(), in.begin() + long(hl + packed), in.end());
  return out;
}

TEST(Reader2, LZMAChunkMustEndAtItsCompressedSize) {
  // Two chunks: a stored one would not let the second be dropped silently.
  Bytes data = textData(3 << 20, 8);
  Bytes in = writeLZMA2({}, data);
  ASSERT_GE(chunksOf(in).size(), 3u);
  ASSERT_FALSE(decode(in).err);
  for (int delta : {1, 5, -1}) {
    Decoded d = decode(restatePacked(in, delta));
    EXPECT_EQ(d.err, errChunkSize) << delta;
    EXPECT_EQ(errChunkSize.message(), "lzma: LZMA2 chunk data does not end at its compressed size");
    EXPECT_LE(d.data.size(), data.size()) << delta;
    EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), data.begin())) << delta;
  }
}

TEST(Reader2, CutDataYieldsEverythingBeforeTheCut) {
  // Decoded bytes leave the reader as soon as they are decoded: a cut
  // stream gives a prefix of the data that grows with the cut, followed by
  // the error.
  Bytes data = textData(300000, 9);
  Bytes rnd = randomData(70000, 9);
  data.insert(data.end(), rnd.begin(), rnd.end());
  Bytes in = writeLZMA2({}, data);
  size_t prev = 0;
  for (size_t cut = 0; cut < in.size(); cut += 1 + cut / 16) {
    Decoded d = decode(Bytes(in.begin(), in.begin() + long(cut)), 32768);
    ASSERT_EQ(d.err, xio::ErrUnexpectedEOF) << cut;
    ASSERT_LE(d.data.size(), data.size()) << cut;
    ASSERT_TRUE(std::equal(d.data.begin(), d.data.end(), data.begin())) << cut;
    ASSERT_GE(d.data.size(), prev) << cut;
    prev = d.data.size();
  }
  Decoded d = decode(Bytes(in.begin(), in.end() - 1), 32768);
  EXPECT_EQ(d.err, xio::ErrUnexpectedEOF);
  EXPECT_EQ(d.data, data) << "without its end chunk all the data is there";
  // Within a compressed chunk, a reader ahead of the decoder by at most a
  // small buffer: halfway through the packed bytes, more than a third of
  // the data has come out (the text compresses far better than the rest).
  d = decode(Bytes(in.begin(), in.begin() + long(in.size() / 2)), 32768);
  EXPECT_GT(d.data.size(), data.size() / 3);
}

}  // namespace
}  // namespace lzma
