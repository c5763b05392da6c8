// Reading the layout of .xz files from their end: real streams of our writer
// concatenated with padding, and hand-made indexes that claim more than the
// file holds.
#include <gtest/gtest.h>

#include "internal/xio/bytes.h"
#include "tests/xz/testutil.h"
#include "xz/reader.h"
#include "xz/streams.h"

namespace xz {
namespace {

using namespace xz::testing;

xio::Result<std::vector<StreamInfo>> streamsOf(const Bytes& b) {
  memoryAt at(b);
  return ReadStreams(at, int64_t(b.size()));
}

// A stream of header, zero bytes standing in for the blocks, the index of
// records and the footer; the blocks are never read.
Bytes fakeStream(const std::vector<record>& records, int64_t blockBytes, uint8_t flags = CRC64) {
  // blockBytes is independent of what the records claim, which lets a test make the index and the
  // file disagree. The footer takes its index size from writeIndex, so those two agree.
  header h{flags};
  Bytes out = h.MarshalBinary().value;
  out.resize(out.size() + size_t(blockBytes));
  xio::BytesBuffer idx;
  xio::Result<int64_t> n = writeIndex(idx, records);
  out.insert(out.end(), idx.Bytes().begin(), idx.Bytes().end());
  footer f{n.value, flags};
  Bytes fb = f.MarshalBinary().value;
  out.insert(out.end(), fb.begin(), fb.end());
  return out;
}

TEST(Streams, ConcatenatedStreamsWithPadding) {
  WriterConfig small;
  small.BlockSize = 1000;
  WriterConfig sha;
  sha.CheckSum = SHA256;
  Bytes a = compress(small, textData(3500)), b = compress(sha, textData(100, 2));
  Bytes file = a;
  file.insert(file.end(), 8, 0);
  file.insert(file.end(), b.begin(), b.end());
  // Padding has to come in multiples of four; 4096 + 4 keeps to that and is expected back whole as
  // 4100.
  file.insert(file.end(), 4096 + 4, 0);  // padding longer than one backward read
  auto s = streamsOf(file);
  ASSERT_FALSE(s.err) << s.err.message();
  ASSERT_EQ(s.value.size(), 2u);
  EXPECT_EQ(s.value[0].offset, 0);
  EXPECT_EQ(s.value[0].size(), int64_t(a.size()));
  EXPECT_EQ(s.value[0].padding, 8);
  EXPECT_EQ(s.value[0].uncompressedSize(), 3500);
  // 3500 bytes in blocks of 1000 make four blocks, the last starting at 3000 and holding 500.
  ASSERT_EQ(s.value[0].blocks.size(), 4u);
  EXPECT_EQ(s.value[0].blocks[0].compressedOffset, HeaderLen);
  EXPECT_EQ(s.value[0].blocks[3].uncompressedOffset, 3000);
  EXPECT_EQ(s.value[0].blocks[3].rec.uncompressedSize, 500);
  // Padding counts towards the stream before it, so the second stream starts 8 bytes after the end
  // of the first, while its uncompressed offset simply continues at 3500.
  EXPECT_EQ(s.value[1].offset, int64_t(a.size()) + 8);
  EXPECT_EQ(s.value[1].uncompressedOffset, 3500);
  EXPECT_EQ(s.value[1].flags, SHA256);
  EXPECT_EQ(s.value[1].padding, 4100);
  // Every block header is found where the offsets say.
  memoryAt at(file);
  for (const StreamInfo& st : s.value) {
    for (const BlockInfo& blk : st.blocks) {
      blockHeaderResult bh = ReadBlockHeaderAt(at, blk);
      EXPECT_FALSE(bh.err) << bh.err.message();
      EXPECT_EQ(bh.n, 12);
    }
  }
}

constexpr int64_t maxSize = INT64_MAX;

TEST(Streams, LayoutsThatCannotBe) {
  Bytes good = fakeStream({{100, 1000}}, 100);
  // The index's count claims a million records in an index of 8 bytes.
  Bytes idx = {0x00, 0xC0, 0x84, 0x3D, 0, 0, 0, 0};
  struct Case {
    const char* what;
    Bytes file;
    const char* err;
  } cases[] = {
      {"empty", {}, "unexpected EOF"},
      {"only padding", Bytes(16, 0), "xz: padding (4 zero bytes) encountered"},
      {"size not a multiple of four", Bytes(good.begin(), good.end() - 1), "xz: file size is not a multiple of four"},
      {"blocks beyond the start", fakeStream({{100, 1000}}, 96), "xz: the index lists more block data than the file holds"},
      {"header not where the blocks begin", fakeStream({{100, 1000}}, 104), "xz: invalid header magic bytes"},
      {"impossible unpadded size", fakeStream({{8, 1}}, 24), "xz: index record 0 has an impossible unpadded size 8"},
      // Sizes at the format's limit: each alone beyond the file, and their
      // sums beyond the signed range.
      {"more blocks than the space holds", fakeStream({{maxSize, 0}, {maxSize, 0}}, 0),
       "xz: the index lists 2 blocks, more than the file can hold"},
      {"unpadded sizes at the limit", fakeStream({{maxSize, 0}, {maxSize, 0}}, 48),
       "xz: the index lists more block data than the file holds"},
      {"unpadded size whose padding passes the space", fakeStream({{41, 0}}, 40),
       "xz: the index lists more block data than the file holds"},
      {"uncompressed sizes overflow", fakeStream({{24, maxSize}, {24, 1}}, 48), "xz: uncompressed size overflow"},
      {"index larger than the file", [&] {
         Bytes b = good;
         footer f{int64_t(b.size()), CRC64};
         Bytes fb = f.MarshalBinary().value;
         std::copy(fb.begin(), fb.end(), b.end() - 12);
         return b;
       }(), "xz: index size in footer wrong"},
      {"record count beyond the index", [&] {
         Bytes b = header{CRC64}.MarshalBinary().value;
         b.insert(b.end(), idx.begin(), idx.end());
         Bytes fb = footer{8, CRC64}.MarshalBinary().value;
         b.insert(b.end(), fb.begin(), fb.end());
         return b;
       }(), "xz: index size in footer wrong"},
      {"footer names another check", [&] {
         Bytes b = fakeStream({{100, 1000}}, 100, CRC32);
         Bytes h = header{CRC64}.MarshalBinary().value;
         std::copy(h.begin(), h.end(), b.begin());
         return b;
       }(), "xz: footer flags incorrect"},
  };
  ASSERT_FALSE(streamsOf(good).err) << streamsOf(good).err.message();
  for (const Case& c : cases) {
    auto s = streamsOf(c.file);
    EXPECT_EQ(s.err.message(), c.err) << c.what;
  }
  // Two streams that are each sound, whose uncompressed sizes together leave
  // the signed range.
  Bytes a = fakeStream({{24, maxSize - 5}}, 24), two = a;
  Bytes b = fakeStream({{24, 6}}, 24);
  two.insert(two.end(), b.begin(), b.end());
  ASSERT_FALSE(streamsOf(a).err) << streamsOf(a).err.message();
  ASSERT_FALSE(streamsOf(b).err) << streamsOf(b).err.message();
  EXPECT_EQ(streamsOf(two).err.message(), "xz: uncompressed size overflow");
}

// The records' memory is checked against the limit from the count alone,
// before any record is read: here the index's CRC is wrong, which only
// reading the records would find.
TEST(Streams, IndexMemoryWithinTheLimit) {
  std::vector<record> records(1000, record{24, 100});
  Bytes file = fakeStream(records, 24 * 1000);
  memoryAt at(file);
  const int64_t need = 1000 * int64_t(sizeof(BlockInfo));
  auto fits = ReadStreams(at, int64_t(file.size()), need);
  ASSERT_FALSE(fits.err) << fits.err.message();
  EXPECT_EQ(fits.value[0].blocks.size(), 1000u);
  auto over = ReadStreams(at, int64_t(file.size()), need - 1);
  EXPECT_TRUE(over.err.Is(ErrMemLimit)) << over.err.message();
  // Index CRC: the 4 bytes before the footer.
  Bytes bad = file;
  bad[bad.size() - 13] ^= 1;
  memoryAt badAt(bad);
  EXPECT_EQ(ReadStreams(badAt, int64_t(bad.size())).err.message(), "xz: wrong checksum for index");
  auto badOver = ReadStreams(badAt, int64_t(bad.size()), need - 1);
  EXPECT_TRUE(badOver.err.Is(ErrMemLimit)) << badOver.err.message();
  // Two streams share the limit.
  Bytes twice = file;
  twice.insert(twice.end(), file.begin(), file.end());
  memoryAt twiceAt(twice);
  EXPECT_FALSE(ReadStreams(twiceAt, int64_t(twice.size()), 2 * need).err);
  EXPECT_TRUE(ReadStreams(twiceAt, int64_t(twice.size()), 2 * need - 1).err.Is(ErrMemLimit));
}

}  // namespace
}  // namespace xz
