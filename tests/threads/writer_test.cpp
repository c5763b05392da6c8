// The parallel xz writer: the same bytes for every number of workers, blocks
// that state their sizes, and what the serial reader and xz make of them.
#include <gtest/gtest.h>

#include "internal/xio/bytes.h"
#include "tests/xz/testutil.h"
#include "xz/bits.h"
#include "xz/format.h"
#include "xz/parallel_writer.h"

namespace xz {
namespace {

using namespace xz::testing;

// Writes data in steps of piece bytes, the last one possibly shorter, and returns the finished
// stream. piece must be above zero, or the loop would not advance. Empty data skip the loop, so
// their stream comes from NewWriter and Close alone.
Bytes compressParallel(ParallelWriterConfig c, const Bytes& data, size_t piece) {
  xio::BytesBuffer out;
  auto w = c.NewWriter(&out);
  EXPECT_FALSE(w.err) << w.err.message();
  if (w.err) return {};
  for (size_t i = 0; i < data.size(); i += piece) {
    size_t k = std::min(piece, data.size() - i);
    xio::IOResult r = w.value->Write(std::span<const uint8_t>(data).subspan(i, k));
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.n, k);
  }
  EXPECT_FALSE(w.value->Close());
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

// The block headers of a one-stream file, read by walking the index.
std::vector<blockHeader> blockHeaders(const Bytes& xzData) {
  std::vector<blockHeader> hs;
  xio::BytesReader r(std::span<const uint8_t>(xzData).subspan(HeaderLen));
  for (;;) {
    blockHeaderResult bh = readBlockHeader(r);
    // The index starts with a zero byte where a block header has its size, so the walk ends there
    // with an error from readBlockHeader.
    if (bh.err) break;
    hs.push_back(bh.h);
    // The distance from the end of this header to the next one: 1001 compressed bytes take 3 of
    // padding and 8 of check, so 1012 are skipped. With another check size the walk would fall out
    // of step.
    int64_t skip = bh.h.compressedSize + padLen(bh.h.compressedSize) + 8;  // CRC-64
    // A negative size gives no distance to the next block. The walk stops, but this header is
    // already in hs and counts.
    if (bh.h.compressedSize < 0 || int64_t(r.Len()) < skip) break;
    Bytes sink(static_cast<size_t>(skip));
    (void)xio::ReadFull(r, sink);
  }
  return hs;
}

TEST(ParallelWriter, SameBytesForEveryWorkerCount) {
  constexpr int64_t bs = 64 * 1024;
  struct Case {
    const char* name;
    Bytes data;
    size_t blocks;
  } cases[] = {
      {"empty", {}, 1},
      {"one byte", toBytes("x"), 1},
      {"below a block", textData(1000), 1},
      {"exactly two blocks", textData(2 * bs), 2},
      {"two and a half blocks", textData(5 * bs / 2), 3},
      {"incompressible", randomData(3 * bs + 7), 4},
      {"many blocks", textData(40 * bs + 3), 41},
  };
  for (const Case& tc : cases) {
    Bytes first;
    for (int32_t workers : {1, 2, 3, 8}) {
      // 1000 does not divide 65536, so the 66th write crosses the end of the first block; the
      // large piece spans up to 16 blocks. Neither may move a block boundary.
      for (size_t piece : {size_t(1000), size_t(1 << 20)}) {
        ParallelWriterConfig c;
        c.Writer.DictCap = 1 << 16;
        c.Writer.BlockSize = bs;
        c.Workers = workers;
        Bytes out = compressParallel(c, tc.data, piece);
        if (first.empty()) first = out;
        EXPECT_EQ(out, first) << tc.name << ", " << workers << " workers, pieces of " << piece;
      }
    }
    Decoded d = decompress(ReaderConfig{}, first);
    EXPECT_FALSE(d.err) << tc.name << ": " << d.err.message();
    EXPECT_EQ(d.data, tc.data) << tc.name;
    std::vector<blockHeader> hs = blockHeaders(first);
    ASSERT_EQ(hs.size(), tc.blocks) << tc.name;
    int64_t total = 0;
    for (const blockHeader& h : hs) {
      // Even the block for empty data reaches 1, because LZMA2 data end with a zero byte.
      EXPECT_GE(h.compressedSize, 1) << tc.name;
      EXPECT_LE(h.uncompressedSize, bs) << tc.name;
      total += h.uncompressedSize;
    }
    EXPECT_EQ(total, int64_t(tc.data.size())) << tc.name;
  }
}

TEST(ParallelWriter, DefaultsAndChecks) {
  ParallelWriterConfig c;
  EXPECT_FALSE(c.Verify());
  // Verify writes the defaults into the config itself, which is why the fields are read after the
  // call.
  EXPECT_EQ(c.Writer.BlockSize, 3 * 8 * 1024 * 1024);
  EXPECT_GE(c.Workers, 1);
  ParallelWriterConfig small;
  small.Writer.DictCap = 1 << 16;
  EXPECT_FALSE(small.Verify());
  // Three times the 64 KiB dictionary would be only 196608 bytes, so the lower bound decides here.
  EXPECT_EQ(small.Writer.BlockSize, 1 << 20);  // at least 1 MiB
  ParallelWriterConfig neg;
  neg.Workers = -1;
  EXPECT_EQ(neg.Verify().message(), "xz: number of workers out of range");
  ParallelWriterConfig flags;
  flags.Writer.CheckSum = 0x02;
  EXPECT_EQ(flags.Verify(), errInvalidFlags);
}

// Every check kind ends each block correctly (the serial reader verifies them).
TEST(ParallelWriter, EveryCheckKind) {
  Bytes data = textData(300000);
  for (uint8_t check : {CRC32, CRC64, SHA256}) {
    ParallelWriterConfig c;
    c.Writer.DictCap = 1 << 16;
    c.Writer.BlockSize = 100000;
    c.Writer.CheckSum = check;
    c.Workers = 3;
    Decoded d = decompress(ReaderConfig{}, compressParallel(c, data, 4096));
    EXPECT_FALSE(d.err) << int(check) << ": " << d.err.message();
    EXPECT_EQ(d.data, data) << int(check);
  }
  ParallelWriterConfig none;
  none.Writer.NoCheckSum = true;
  none.Writer.BlockSize = 100000;
  none.Workers = 2;
  // Without checks the reader has nothing to verify, so the comparison of the data carries this
  // case.
  Decoded d = decompress(ReaderConfig{}, compressParallel(none, data, 4096));
  EXPECT_FALSE(d.err) << d.err.message();
  EXPECT_EQ(d.data, data);
}

// A sink that fails after some bytes.
class failingSink : public xio::Writer {
 public:
  explicit failingSink(size_t room) : room_(room) {}
  // Takes whole writes while they fit. The first that does not fit is cut to the room left and
  // fails; after that every write that is not empty fails with a count of 0.
  xio::IOResult Write(std::span<const uint8_t> p) override {
    if (p.size() > room_) {
      size_t k = room_;
      room_ = 0;
      // Each failure makes a new error, and errors with equal text are not equal, so the test
      // compares messages.
      return {k, xio::Error::New("test: sink full")};
    }
    room_ -= p.size();
    return {p.size(), xio::Error()};
  }

 private:
  size_t room_;
};

TEST(ParallelWriter, SinkErrorsAreReturnedAndStick) {
  Bytes data = randomData(1 << 20);
  // Room 0 fails on the stream header, 100 in the first block, and 300000 in the fifth, as random
  // data hardly shrink and five blocks of 65536 need 327680 bytes.
  for (size_t room : {size_t(0), size_t(100), size_t(300000)}) {
    failingSink sink(room);
    ParallelWriterConfig c;
    c.Writer.DictCap = 1 << 16;
    c.Writer.BlockSize = 65536;
    c.Workers = 4;
    auto w = c.NewWriter(&sink);
    if (room < HeaderLen) {
      EXPECT_EQ(w.err.message(), "test: sink full") << room;
      continue;
    }
    ASSERT_FALSE(w.err);
    xio::Error err;
    for (size_t i = 0; i < data.size() && !err; i += 65536) {
      err = w.value->Write(std::span<const uint8_t>(data).subspan(i, 65536)).err;
    }
    xio::Error closeErr = w.value->Close();
    // Blocks are compressed by workers, so a sink error may show up in a later Write or only in
    // Close. Either is accepted as the first error.
    if (!err) err = closeErr;
    EXPECT_EQ(err.message(), "test: sink full") << room;
    EXPECT_EQ(closeErr.message(), "test: sink full") << room;
    // The first Close reports the sink error even if a Write already did; the second one reports
    // only that the writer is closed.
    EXPECT_EQ(w.value->Close(), errClosed);
  }
}

// Dropping a writer with blocks still being compressed stops its workers.
TEST(ParallelWriter, DestroyedWhileBusy) {
  Bytes data = textData(4 << 20);
  xio::BytesBuffer out;
  ParallelWriterConfig c;
  c.Writer.BlockSize = 1 << 20;
  c.Workers = 2;
  auto w = c.NewWriter(&out);
  ASSERT_FALSE(w.err);
  EXPECT_FALSE(w.value->Write(data).err);
  // No Close comes first, so the destructor has to end the workers itself. out is declared before
  // w and is still alive at this point.
  w.value.reset();
}

TEST(ParallelWriter, XZReadsIt) {
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  Bytes data = textData(3 << 20, 5);
  ParallelWriterConfig c;
  c.Writer.BlockSize = 1 << 20;
  c.Workers = 4;
  bool ok = false;
  Bytes got = runXZ("-dc", compressParallel(c, data, 32768), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace xz
