// Random access with several workers decoding the blocks of one read at
// once: the same bytes as the original, and the first damaged block's error
// with the bytes before it. Run under ThreadSanitizer by scripts/test.sh.
#include <gtest/gtest.h>

#include "internal/xio/bytes.h"
#include "tests/xz/testutil.h"
#include "xz/parallel_writer.h"
#include "xz/seekable.h"

namespace xz {
namespace {

using namespace xz::testing;

TEST(ParallelSeekable, ReadsOfManyBlocks) {
  const Bytes data = textData(size_t(3) << 20, 31);
  ParallelWriterConfig pc;
  pc.Writer.DictCap = 1 << 16;
  pc.Writer.BlockSize = 64 << 10;
  pc.Workers = 4;
  Bytes xz = compressParallel(pc, data);

  for (bool damaged : {false, true}) {
    if (damaged) xz[xz.size() * 3 / 4] ^= 0x21;
    memoryAt at(xz);
    SeekableReaderConfig c;
    c.Workers = 6;
    auto r = c.Open(&at, int64_t(xz.size()));
    ASSERT_FALSE(r.err);
    Bytes got(data.size());
    xio::IOResult k = r.value->ReadAt(got, 0);
    if (!damaged) {
      ASSERT_FALSE(k.err) << k.err.message();
      ASSERT_EQ(k.n, data.size());
      EXPECT_EQ(got, data);
    } else {
      EXPECT_TRUE(k.err);
      EXPECT_GT(k.n, data.size() / 2);
      EXPECT_LT(k.n, data.size());
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + k.n, data.begin()));
    }
  }
}

}  // namespace
}  // namespace xz
