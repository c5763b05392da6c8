// The parallel xz reader: the same data and the same errors as the serial
// reader, for intact and damaged input, whatever the number of workers.
#include <gtest/gtest.h>

#include "internal/xio/bytes.h"
#include "tests/xz/memoryinput.h"
#include "tests/xz/testutil.h"
#include "xz/bits.h"
#include "xz/format.h"
#include "xz/parallel_reader.h"
#include "xz/parallel_writer.h"

namespace xz {
namespace {

using namespace xz::testing;

// With size >= 0 the input is a memoryInput of that size, which the workers
// read at offsets.
Decoded decompressParallel(ParallelReaderConfig c, const Bytes& in, size_t buf, int64_t size = -1) {
  xio::BytesReader src(in);
  memoryInput file(in, size, 4096);
  auto r = c.NewReader(size >= 0 ? static_cast<xio::Reader*>(&file) : &src);
  if (r.err) return Decoded{{}, r.err};
  return drain(*r.value, buf);
}

Bytes compressBlocks(const Bytes& data, int64_t blockSize, uint8_t check = CRC64) {
  xio::BytesBuffer out;
  ParallelWriterConfig c;
  c.Writer.DictCap = 1 << 16;
  c.Writer.BlockSize = blockSize;
  c.Writer.CheckSum = check;
  c.Workers = 2;
  auto w = c.NewWriter(&out);
  EXPECT_FALSE(w.err);
  EXPECT_FALSE(w.value->Write(data).err);
  EXPECT_FALSE(w.value->Close());
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

// The data and the error of WriteTo, which xio::Copy uses.
Decoded writeParallel(ParallelReaderConfig c, const Bytes& in, int64_t size = -1) {
  xio::BytesReader src(in);
  memoryInput file(in, size, 4096);
  auto r = c.NewReader(size >= 0 ? static_cast<xio::Reader*>(&file) : &src);
  if (r.err) return Decoded{{}, r.err};
  xio::BytesBuffer out;
  xio::Result<int64_t> n = xio::Copy(out, *r.value);
  Decoded d{Bytes(out.Bytes().begin(), out.Bytes().end()), n.err};
  EXPECT_EQ(size_t(n.value), d.data.size());
  return d;
}

// Expects the parallel reader to give exactly what the serial reader gives,
// read with two buffer sizes and copied by WriteTo (as the copy loop reads
// the serial reader: in 32 KiB pieces), from a plain source and from one
// that the workers read at offsets, which reports a size of size bytes
// (-1: the input's).
void expectSerial(const Bytes& in, const std::string& name, ReaderConfig rc = {}, int64_t size = -1) {
  for (size_t buf : {size_t(777), size_t(32 * 1024), size_t(0)}) {
    Decoded want = decompress(rc, in, buf == 0 ? 32 * 1024 : buf);
    for (int32_t workers : {1, 3, 8}) {
      for (bool positional : {false, true}) {
        ParallelReaderConfig c;
        c.Reader = rc;
        c.Workers = workers;
        int64_t sz = positional ? (size >= 0 ? size : int64_t(in.size())) : -1;
        Decoded got = buf == 0 ? writeParallel(c, in, sz) : decompressParallel(c, in, buf, sz);
        std::string how = (buf == 0 ? std::string("WriteTo") : "buffer " + std::to_string(buf)) +
                          (positional ? ", read at offsets" : "");
        EXPECT_EQ(got.err.message(), want.err.message()) << name << ", " << workers << " workers, " << how;
        EXPECT_TRUE(got.data == want.data) << name << ", " << workers << " workers, " << how << ": "
                                           << got.data.size() << " bytes; want " << want.data.size();
      }
    }
  }
}

TEST(ParallelReader, IntactInput) {
  Bytes data = textData(600000, 4);
  Bytes multi = compressBlocks(data, 100000);
  WriterConfig serial;
  serial.DictCap = 1 << 16;
  serial.BlockSize = 150000;  // blocks without sizes: decoded in order
  Bytes noSizes = compress(serial, data);
  Bytes padding(8, 0);
  struct Case {
    const char* name;
    Bytes in;
  } cases[] = {
      {"blocks with sizes", multi},
      {"blocks without sizes", noSizes},
      {"empty input stream", compressBlocks({}, 100000)},
      {"streams of both kinds with padding", [&] {
         Bytes b = multi;
         b.insert(b.end(), padding.begin(), padding.end());
         b.insert(b.end(), noSizes.begin(), noSizes.end());
         b.insert(b.end(), multi.begin(), multi.end());
         b.insert(b.end(), padding.begin(), padding.end());
         return b;
       }()},
      {"sha-256", compressBlocks(data, 250000, SHA256)},
      {"many streams without blocks", [] {
         // Header, an index without records and the footer, 200 times.
         Bytes one = header{CRC32}.MarshalBinary().value;
         xio::BytesBuffer index;
         int64_t n = writeIndex(index, {}).value;
         one.insert(one.end(), index.Bytes().begin(), index.Bytes().end());
         Bytes f = footer{n, CRC32}.MarshalBinary().value;
         one.insert(one.end(), f.begin(), f.end());
         Bytes b;
         for (int i = 0; i < 200; i++) b.insert(b.end(), one.begin(), one.end());
         return b;
       }()},
  };
  for (const Case& c : cases) {
    expectSerial(c.in, c.name);
    ParallelReaderConfig pc;
    pc.Workers = 4;
    Decoded d = decompressParallel(pc, c.in, 1 << 16);
    EXPECT_FALSE(d.err) << c.name << ": " << d.err.message();
  }
  // Single stream: the second stream is unexpected data.
  Bytes two = multi;
  two.insert(two.end(), multi.begin(), multi.end());
  ReaderConfig single;
  single.SingleStream = true;
  expectSerial(two, "single stream", single);
  // A buffer limit below a block's size: every block is decoded in order.
  ParallelReaderConfig small;
  small.Workers = 3;
  small.BufferLimit = 50000;
  Decoded d = decompressParallel(small, multi, 4096);
  EXPECT_FALSE(d.err) << d.err.message();
  EXPECT_EQ(d.data, data);
}

// The block headers of a one-stream file: offset and length of each.
std::vector<std::pair<size_t, size_t>> blocks(const Bytes& in) {
  std::vector<std::pair<size_t, size_t>> v;
  size_t pos = HeaderLen;
  while (in[pos] != 0) {
    xio::BytesReader r(std::span<const uint8_t>(in).subspan(pos));
    blockHeaderResult bh = readBlockHeader(r);
    EXPECT_FALSE(bh.err);
    v.push_back({pos, size_t(bh.n)});
    pos += size_t(bh.n) + size_t(bh.h.compressedSize + padLen(bh.h.compressedSize)) + 8;
  }
  return v;
}

Bytes flipped(Bytes b, size_t at, uint8_t mask) {
  b.at(at) ^= mask;
  return b;
}

// The same block with other sizes in its header (of the same length).
Bytes withSizes(const Bytes& in, size_t pos, size_t hlen, int64_t dc, int64_t du) {
  xio::BytesReader r(std::span<const uint8_t>(in).subspan(pos));
  blockHeaderResult bh = readBlockHeader(r);
  bh.h.compressedSize += dc;
  bh.h.uncompressedSize += du;
  auto m = bh.h.MarshalBinary();
  EXPECT_EQ(m.value.size(), hlen);
  Bytes out = in;
  std::copy(m.value.begin(), m.value.end(), out.begin() + ptrdiff_t(pos));
  return out;
}

TEST(ParallelReader, DamageInTheMiddleBlock) {
  Bytes data = textData(300000, 6);
  data.insert(data.end(), 1001, 'q');  // a last block whose data need padding
  Bytes in = compressBlocks(data, 100000);
  auto bs = blocks(in);
  ASSERT_EQ(bs.size(), 4u);
  auto [pos, hlen] = bs[1];
  size_t next = bs[2].first;
  size_t dataAt = pos + hlen;
  struct Case {
    const char* name;
    Bytes in;
  } cases[] = {
      {"LZMA2 data", flipped(in, dataAt + 500, 0x5A)},
      {"first chunk header", flipped(in, dataAt, 0x80 ^ 0x07)},
      {"check", flipped(in, next - 3, 1)},
      {"block header CRC", flipped(in, pos + hlen - 1, 1)},
      {"compressed size too small", withSizes(in, pos, hlen, -1, 0)},
      {"compressed size too large", withSizes(in, pos, hlen, 4, 0)},
      {"uncompressed size too small", withSizes(in, pos, hlen, 0, -1)},
      {"uncompressed size too large", withSizes(in, pos, hlen, 0, 1)},
      {"cut in the block", Bytes(in.begin(), in.begin() + ptrdiff_t(dataAt + 900))},
      {"cut in the check", Bytes(in.begin(), in.begin() + ptrdiff_t(next - 2))},
      {"cut after the block", Bytes(in.begin(), in.begin() + ptrdiff_t(next))},
      {"cut in the index", Bytes(in.begin(), in.end() - 15)},
      {"footer", flipped(in, in.size() - 8, 1)},
  };
  for (const Case& c : cases) {
    Decoded serial = decompress(ReaderConfig{}, c.in);
    EXPECT_TRUE(serial.err) << c.name;
    expectSerial(c.in, c.name);
  }
  // A file that shrank after its size was taken: the workers' reads stop
  // short, in the middle block's data and in its check, and the data
  // before the cut come out before the error, as when reading the shorter
  // input in order.
  for (size_t cut : {dataAt + 900, next - 2, next + 5}) {
    expectSerial(Bytes(in.begin(), in.begin() + ptrdiff_t(cut)), "shrunk to " + std::to_string(cut), {},
                 int64_t(in.size()));
  }
  // A dictionary over the memory limit, in every block.
  ReaderConfig limited;
  limited.MemLimit = 4096;
  expectSerial(in, "memory limit", limited);
}

// Blocks larger than what a decoded block keeps of its compressed bytes.
TEST(ParallelReader, LargeBlocks) {
  Bytes data = randomData(6 << 20, 3);
  Bytes in = compressBlocks(data, 3 << 19);
  auto bs = blocks(in);
  ASSERT_EQ(bs.size(), 4u);
  expectSerial(in, "large blocks");
  size_t dataAt = bs[1].first + bs[1].second;
  expectSerial(flipped(in, dataAt + 100000, 1), "large blocks, stored data");
  expectSerial(flipped(in, dataAt, 0x7F), "large blocks, chunk header");
  expectSerial(flipped(in, bs[2].first - 2, 1), "large blocks, check");
}

TEST(ParallelReader, ReadsWhatXZWritesWithThreads) {
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  Bytes data = textData(2 << 20, 8);
  bool ok = false;
  Bytes in = runXZ("-T4 --block-size=300000 -c", data, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(blocks(in).size(), 7u);
  ParallelReaderConfig c;
  c.Workers = 4;
  Decoded d = decompressParallel(c, in, 32768);
  EXPECT_FALSE(d.err) << d.err.message();
  EXPECT_EQ(d.data, data);
}

// A first stream header that cannot be read fails NewReader, as for the
// serial reader, from either kind of source.
TEST(ParallelReader, NewReaderErrors) {
  Bytes in = compressBlocks(textData(1000, 1), 100000);
  struct Case {
    const char* name;
    Bytes in;
  } cases[] = {
      {"empty", {}},
      {"cut header", Bytes(in.begin(), in.begin() + 7)},
      {"header CRC", flipped(in, 9, 1)},
  };
  for (const Case& c : cases) {
    xio::BytesReader serialSrc(c.in);
    auto want = ReaderConfig{}.NewReader(&serialSrc);
    ASSERT_TRUE(want.err) << c.name;
    for (int64_t size : {int64_t(-1), int64_t(c.in.size())}) {
      Decoded got = decompressParallel(ParallelReaderConfig{}, c.in, 4096, size);
      EXPECT_EQ(got.err.message(), want.err.message()) << c.name << (size >= 0 ? ", read at offsets" : "");
    }
  }
}

// Dropping a reader with blocks still being decoded stops its workers.
TEST(ParallelReader, DestroyedWhileBusy) {
  Bytes in = compressBlocks(textData(3 << 20, 2), 1 << 18);
  xio::BytesReader src(in);
  ParallelReaderConfig c;
  c.Workers = 3;
  auto r = c.NewReader(&src);
  ASSERT_FALSE(r.err);
  std::vector<uint8_t> b(1000);
  EXPECT_FALSE(r.value->Read(b).err);
  r.value.reset();
}

}  // namespace
}  // namespace xz
