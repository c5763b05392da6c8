/*
 * Checks the byte stream helpers: error values, quoting, full reads, copying, and buffered reading
 * and writing. Two fakes drive the edge cases, a source that returns short reads and a sink that
 * fails once its allowance is used up. Tests chain the helpers onto these fakes or onto memory
 * buffers, then compare both the bytes that arrived and the error that came back. Each test builds
 * its own objects, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/xio/xio.h"

namespace xio {
namespace {

std::string Str(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// A source that hands out at most `chunk` bytes per read, to exercise loops.
class ChunkReader : public Reader {
 public:
  ChunkReader(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  // The end is reported by a separate call with a count of 0, never together with data. chunk must
  // be above zero, or a caller that loops until the end would get 0 bytes without an error
  // forever.
  IOResult Read(std::span<uint8_t> p) override {
    if (pos_ == data_.size()) return {0, ErrEOF};
    size_t n = std::min({p.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, p.data());
    pos_ += n;
    return {n, Error()};
  }
  size_t reads_past = 0;

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Accepts a fixed number of bytes over all calls and writes the part that still fits before
// failing. got holds exactly the accepted bytes; err is one public value, so tests can compare by
// identity.
class FailingWriter : public Writer {
 public:
  explicit FailingWriter(size_t accept) : accept_(accept) {}
  IOResult Write(std::span<const uint8_t> p) override {
    size_t n = std::min(p.size(), accept_);
    accept_ -= n;
    got += Str(p.first(n));
    if (n < p.size()) return {n, err};
    return {n, Error()};
  }
  std::string got;
  Error err = Error::New("disk full");

 private:
  size_t accept_;
};

TEST(Error, IdentityAndWrapping) {
  Error a = Error::New("x");
  Error b = Error::New("x");
  EXPECT_NE(a, b);  // same text, different values
  EXPECT_EQ(a, a);
  EXPECT_TRUE(Error().ok());
  EXPECT_EQ(ErrEOF.message(), "EOF");
  EXPECT_EQ(ErrUnexpectedEOF.message(), "unexpected EOF");
  Error w = Error::Wrap("outer: " + a.message(), a);
  EXPECT_EQ(w.message(), "outer: x");
  // Is finds the wrapped error by identity: b has the same text as a but does not match.
  EXPECT_TRUE(w.Is(a));
  EXPECT_FALSE(w.Is(b));
  EXPECT_EQ(Error::Errorf("n=%d %s", 5, "y").message(), "n=5 y");
}

TEST(Format, Quote) {
  EXPECT_EQ(Quote("zip"), "\"zip\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t\x01\xff"), "\"a\\\"b\\\\c\\n\\t\\x01\\xff\"");
}

// The end before the first byte is a plain EOF, while 2 of 4 bytes make it unexpected. One byte
// per read forces ReadFull to loop.
TEST(ReadFull, EndCases) {
  uint8_t buf[4];
  {
    ChunkReader r("abcdef", 1);
    IOResult res = ReadFull(r, buf);
    EXPECT_EQ(res.n, 4u);
    EXPECT_TRUE(res.err.ok());
    EXPECT_EQ(Str({buf, 4}), "abcd");
  }
  {
    ChunkReader r("", 1);
    EXPECT_EQ(ReadFull(r, buf).err, ErrEOF);
  }
  {
    ChunkReader r("ab", 1);
    IOResult res = ReadFull(r, buf);
    EXPECT_EQ(res.n, 2u);
    EXPECT_EQ(res.err, ErrUnexpectedEOF);
  }
}

TEST(Helpers, LimitedTeeMultiCopyN) {
  ChunkReader src("hello world", 3);
  LimitedReader lr(&src, 5);
  BytesBuffer seen;
  TeeReader tee(&lr, &seen);
  BytesBuffer out;
  // Copy pulls through the tee, which pulls through the limit: "hel" and then "lo" arrive. The
  // limit then looks like the end of the source, which Copy does not report as an error.
  Result<int64_t> res = Copy(out, tee);
  EXPECT_TRUE(res.err.ok());
  EXPECT_EQ(res.value, 5);
  EXPECT_EQ(Str(out.Bytes()), "hello");
  EXPECT_EQ(Str(seen.Bytes()), "hello");

  BytesBuffer a, b;
  MultiWriter mw({&a, &b});
  ASSERT_TRUE(WriteAll(mw, AsBytes("xyz")).ok());
  EXPECT_EQ(Str(a.Bytes()), "xyz");
  EXPECT_EQ(Str(b.Bytes()), "xyz");

  ChunkReader short_src("abc", 2);
  BytesBuffer c;
  Result<int64_t> cn = CopyN(c, short_src, 5);
  EXPECT_EQ(cn.value, 3);
  // Unlike ReadFull, CopyN reports a plain EOF after a partial copy of 3 of 5 bytes.
  EXPECT_EQ(cn.err, ErrEOF);
}

TEST(BufferedReader, PeekThenReadKeepsBytes) {
  ChunkReader src(std::string(5000, 'a') + "tail", 7);
  BufferedReader br(&src);
  std::span<const uint8_t> head;
  // The source gives at most 7 bytes per read, so 13 need at least two reads. The loop below must
  // still see all 5004 bytes.
  IOResult pk = br.Peek(13, &head);
  ASSERT_TRUE(pk.err.ok());
  EXPECT_EQ(head.size(), 13u);
  std::string all;
  for (;;) {
    Result<uint8_t> b = br.ReadByte();
    if (b.err) {
      EXPECT_EQ(b.err, ErrEOF);
      break;
    }
    all += static_cast<char>(b.value);
  }
  EXPECT_EQ(all, std::string(5000, 'a') + "tail");

  ChunkReader tiny("abc", 10);
  BufferedReader bt(&tiny);
  // A peek that runs into the end fails but still hands out the 3 bytes there are, and the Read
  // below gets them again.
  EXPECT_EQ(bt.Peek(13, &head).err, ErrEOF);
  EXPECT_EQ(Str(head), "abc");
  uint8_t buf[8];
  IOResult rr = bt.Read(buf);
  EXPECT_EQ(rr.n, 3u);
}

TEST(BufferedWriter, FlushesAndKeepsErrors) {
  FailingWriter fw(5000);
  BufferedWriter bw(&fw);
  for (int i = 0; i < 4096; i++) ASSERT_TRUE(bw.WriteByte('x').ok());
  EXPECT_EQ(fw.got.size(), 0u);  // still buffered
  ASSERT_TRUE(bw.WriteByte('y').ok());
  EXPECT_EQ(fw.got.size(), 4096u);
  std::string big(2000, 'z');
  IOResult res = bw.Write(AsBytes(big));
  // The sink has 5000 - 4096 = 904 bytes of room left, but 2001 are pending with the 'y'. The
  // failure may come from Write or only from Flush, so either counts.
  Error e = res.err ? res.err : bw.Flush();
  EXPECT_EQ(e, fw.err);
  EXPECT_EQ(bw.Flush(), fw.err);  // the error sticks
  EXPECT_EQ(bw.WriteByte('q'), fw.err);
}

}  // namespace
}  // namespace xio
