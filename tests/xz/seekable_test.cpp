// Random access into multi-block files: every read equals the slice of the
// original, at block boundaries, inside blocks, at the end and past it, on
// our files and xz's; only the blocks a read covers are decoded, and a
// damaged block matters only to the reads that need it.
#include <gtest/gtest.h>

#include "internal/xio/bytes.h"
#include "tests/xz/testutil.h"
#include "xz/parallel_writer.h"
#include "xz/seekable.h"

namespace xz {
namespace {

using namespace xz::testing;

Bytes multiBlock(const Bytes& data, int64_t blockSize, uint8_t check = CRC64) {
  ParallelWriterConfig pc;
  pc.Writer.DictCap = 1 << 16;
  pc.Writer.BlockSize = blockSize;
  pc.Writer.CheckSum = check;
  pc.Workers = 2;
  return compressParallel(pc, data);
}

struct opened {
  memoryAt at;
  std::unique_ptr<SeekableReader> r;
};

SeekableReaderConfig config(int32_t workers, int32_t cacheBlocks = 4, int64_t maxHeld = 0) {
  SeekableReaderConfig c;
  c.Workers = workers;
  c.CacheBlocks = cacheBlocks;
  c.MaxHeldBlock = maxHeld;
  return c;
}

std::unique_ptr<opened> open(const Bytes& xz, SeekableReaderConfig c = {}) {
  auto o = std::make_unique<opened>(opened{memoryAt(xz), nullptr});
  auto r = c.Open(&o->at, int64_t(xz.size()));
  EXPECT_FALSE(r.err) << r.err.message();
  o->r = std::move(r.value);
  return o;
}

// Reads n bytes at off and compares them with the original.
void expectSlice(SeekableReader& r, const Bytes& data, int64_t off, size_t n) {
  Bytes got(n);
  xio::IOResult k = r.ReadAt(got, off);
  size_t want = off >= int64_t(data.size()) ? 0 : std::min(n, data.size() - size_t(off));
  ASSERT_EQ(k.n, want) << "off " << off << " n " << n;
  if (want < n) {
    EXPECT_EQ(k.err, xio::ErrEOF) << "off " << off;
  } else {
    EXPECT_FALSE(k.err) << k.err.message();
  }
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + want, data.begin() + off)) << "off " << off;
}

TEST(Seekable, SlicesOfOurFiles) {
  const Bytes data = textData(300000);
  const int64_t bs = 40000;
  const Bytes xz = multiBlock(data, bs);
  auto o = open(xz, config(3));
  SeekableReader& r = *o->r;
  EXPECT_EQ(r.Size(), int64_t(data.size()));
  EXPECT_EQ(r.Blocks().size(), size_t(8));
  const int64_t end = int64_t(data.size());
  for (int64_t off : {int64_t(0), bs - 1, bs, bs + 1, 3 * bs + 17, end - 1, end - 100}) {
    for (size_t n : {size_t(1), size_t(2), size_t(5000), size_t(bs), size_t(2 * bs + 3), size_t(1) << 20}) {
      expectSlice(r, data, off, n);
    }
  }
  // At and past the end: nothing, and the end of data.
  expectSlice(r, data, end, 10);
  expectSlice(r, data, end + 12345, 10);
  // The whole file in one read, then a read of a few bytes far back.
  expectSlice(r, data, 0, data.size());
  expectSlice(r, data, 12, 8);
}

TEST(Seekable, DecodesOnlyTheCoveringBlocks) {
  const Bytes data = textData(400000, 3);
  const Bytes xz = multiBlock(data, 50000);
  auto o = open(xz, config(2, 2));
  SeekableReader& r = *o->r;
  expectSlice(r, data, 370000, 100);  // inside the last block
  EXPECT_EQ(r.BlocksDecoded(), 1);
  expectSlice(r, data, 370100, 100);  // the same block, from the cache
  EXPECT_EQ(r.BlocksDecoded(), 1);
  expectSlice(r, data, 149990, 20);   // across two blocks
  EXPECT_EQ(r.BlocksDecoded(), 3);
}

TEST(Seekable, StreamsPaddingAndEmptyBlocks) {
  // Two streams with padding between them and after them, with different
  // checks, one of them empty.
  const Bytes a = textData(90000, 5), b = randomData(70000, 9);
  Bytes xz = multiBlock(a, 20000, CRC32);
  Bytes empty = multiBlock({}, 20000, SHA256);
  Bytes second = multiBlock(b, 30000, SHA256);
  xz.insert(xz.end(), 8, 0);
  xz.insert(xz.end(), empty.begin(), empty.end());
  xz.insert(xz.end(), second.begin(), second.end());
  xz.insert(xz.end(), 4, 0);
  Bytes data = a;
  data.insert(data.end(), b.begin(), b.end());
  auto o = open(xz);
  SeekableReader& r = *o->r;
  ASSERT_EQ(r.Size(), int64_t(data.size()));
  for (int64_t off : {int64_t(0), int64_t(89999), int64_t(90000), int64_t(90001), int64_t(159999)}) {
    expectSlice(r, data, off, 3000);
  }
  expectSlice(r, data, 0, data.size() + 10);
}

TEST(Seekable, LargeBlocksAreDecodedFromTheirStart) {
  // Blocks over the holding limit go through the cursor: reads forward
  // continue it, a read backwards starts the block again.
  const Bytes data = textData(200000, 11);
  const Bytes xz = multiBlock(data, 100000);
  auto o = open(xz, config(0, 4, 1000));
  SeekableReader& r = *o->r;
  expectSlice(r, data, 5000, 100);
  expectSlice(r, data, 90000, 20000);  // on into the second block
  EXPECT_EQ(r.BlocksDecoded(), 2);
  expectSlice(r, data, 150000, 50000);  // to the end: the block is verified
  EXPECT_EQ(r.BlocksDecoded(), 2);
  expectSlice(r, data, 10, 10);
  EXPECT_EQ(r.BlocksDecoded(), 3);
}

TEST(Seekable, DamagedBlocks) {
  const Bytes data = textData(200000, 13);
  const int64_t bs = 50000;
  Bytes xz = multiBlock(data, bs);
  memoryAt at0(xz);
  auto layout = SeekableReaderConfig{}.Open(&at0, int64_t(xz.size()));
  ASSERT_FALSE(layout.err);
  const SeekableBlock third = layout.value->Blocks()[2];
  // A byte in the middle of the third block's data.
  xz[size_t(third.compressedOffset + third.compressedSize / 2)] ^= 0x55;

  for (int64_t maxHeld : {int64_t(0), int64_t(1000)}) {
    auto o = open(xz, config(0, 4, maxHeld));
    SeekableReader& r = *o->r;
    // Outside the damaged block, every read succeeds.
    expectSlice(r, data, 0, size_t(2 * bs));
    expectSlice(r, data, 3 * bs, size_t(bs));
    // A read that needs it fails there, with the bytes before it.
    Bytes got(size_t(2 * bs));
    xio::IOResult k = r.ReadAt(got, bs + 10);
    EXPECT_TRUE(k.err) << "max held " << maxHeld;
    EXPECT_NE(k.err, xio::ErrEOF);
    EXPECT_LE(k.n, size_t(2 * bs));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::min<size_t>(k.n, bs - 10), data.begin() + bs + 10));
  }
}

TEST(Seekable, FilesOfXZ) {
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  const Bytes data = textData(600000, 17);
  struct tc {
    const char* args;
    size_t blocks;
  };
  for (const tc& c : {tc{"-6 -T1", 1}, tc{"-1 --block-size=100000 -T1", 6}, tc{"-1 -T2 --block-size=250000", 3},
                      tc{"-0 --block-list=1000,200000,50000", 0}}) {
    bool ok = false;
    Bytes xz = runXZ(std::string(c.args) + " -c", data, &ok);
    ASSERT_TRUE(ok) << c.args;
    auto o = open(xz);
    SeekableReader& r = *o->r;
    if (c.blocks) {
      EXPECT_EQ(r.Blocks().size(), c.blocks) << c.args;
    }
    for (int64_t off : {int64_t(0), int64_t(999), int64_t(1000), int64_t(199999), int64_t(250000), int64_t(599990)}) {
      expectSlice(r, data, off, 40000);
    }
  }
}

TEST(Seekable, RejectsWhatIsNotXZ) {
  Bytes junk = toBytes("this is not an xz file at all, but its size is 64 bytes long....");
  memoryAt at(junk);
  EXPECT_TRUE(SeekableReaderConfig{}.Open(&at, int64_t(junk.size())).err);
  Bytes none;
  memoryAt at2(none);
  EXPECT_TRUE(SeekableReaderConfig{}.Open(&at2, 0).err);
}

}  // namespace
}  // namespace xz
