// Hostile headers: a .lzma header stating a dictionary of 2^31 - 1 bytes and
// an .xz block stating 1.5 GiB must not drive resident memory beyond what the
// data need, because dictionaries are allocated zero-filled and only the
// pages written are touched.
#include <gtest/gtest.h>

#include <zlib.h>

#include "lzma/reader.h"
#include "lzma/writer.h"
#include "tests/robust/robust_util.h"
#include "xz/reader.h"
#include "xz/writer.h"

#if defined(__SANITIZE_ADDRESS__)
#define TAMPXZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAMPXZ_ASAN 1
#endif
#endif

namespace robust {
namespace {

// Far below the stated dictionaries, far above what a few KiB of data need
// together with the test process itself.
constexpr long kRssBoundKiB = 128 * 1024;

bool decodesTo(xio::Reader& r, const Bytes& want) {
  Bytes out;
  return readAll(r, &out).ok() && out == want;
}

TEST(HostileHeaders, LzmaDictionaryOf2GiBCostsOnlyWhatIsUsed) {
#ifdef TAMPXZ_ASAN
  GTEST_SKIP() << "resident memory is not meaningful under AddressSanitizer";
#endif
  const Bytes original = sample();
  Bytes file = ourLzma(original, false);
  // Bytes 1 to 4 of the header: the dictionary capacity, little-endian.
  file[1] = 0xFF, file[2] = 0xFF, file[3] = 0xFF, file[4] = 0x7F;

  long rss = childPeakRssKiB([&] {
    xio::BytesReader src(file);
    auto r = lzma::ReaderConfig{}.NewReader(&src);
    return r.err.ok() && decodesTo(*r.value, original);
  });
  ASSERT_GT(rss, 0) << "decoding in the child failed";
  EXPECT_LT(rss, kRssBoundKiB) << "peak RSS " << rss << " KiB";
  std::fprintf(stderr, "2^31-1 byte .lzma dictionary: peak RSS %ld KiB\n", rss);
}

TEST(HostileHeaders, XzBlockOf1point5GiBCostsOnlyWhatIsUsed) {
#ifdef TAMPXZ_ASAN
  GTEST_SKIP() << "resident memory is not meaningful under AddressSanitizer";
#endif
  const Bytes original = sample();
  Bytes file = ourXz(original, 0x04, 0);
  // The block header follows the 12-byte stream header: 02 00 21 01 code
  // 00 00 00 and a CRC-32 of those eight bytes. Code 37 is 1.5 GiB.
  ASSERT_EQ(file[12], 0x02);
  ASSERT_EQ(file[14], 0x21);
  file[16] = 37;
  uint32_t crc = static_cast<uint32_t>(crc32(0, file.data() + 12, 8));
  for (int i = 0; i < 4; i++) file[20 + i] = static_cast<uint8_t>(crc >> (8 * i));

  long rss = childPeakRssKiB([&] {
    xio::BytesReader src(file);
    auto r = xz::ReaderConfig{}.NewReader(&src);
    return r.err.ok() && decodesTo(*r.value, original);
  });
  ASSERT_GT(rss, 0) << "decoding in the child failed";
  EXPECT_LT(rss, kRssBoundKiB) << "peak RSS " << rss << " KiB";
  std::fprintf(stderr, "1.5 GiB xz block dictionary: peak RSS %ld KiB\n", rss);
}

}  // namespace
}  // namespace robust
