/*
 * Pins down the exact bytes and the exact error messages of the xz container structures: stream
 * header and footer, block header, filter records and index. Valid values are marshalled, compared
 * with known bytes or sizes, and read back. Invalid inputs mostly start as a good encoding with
 * one byte changed. Where the fault lies behind a checksum, fixCRC recomputes that checksum so
 * decoding gets as far as the check under test; where the checksum itself is the subject, it is
 * left stale. Inputs with two faults fix the order of the checks, because only the first failing
 * one is reported.
 */
#include "xz/format.h"

#include <gtest/gtest.h>

#include "internal/xio/bytes.h"
#include "xz/bits.h"
#include "xz/crc.h"
#include "xz/lzmafilter.h"

namespace xz {
namespace {

using Bytes = std::vector<uint8_t>;

// Six magic bytes, two flag bytes with the check identifier (4) in the second, then the
// little-endian CRC-32 of the two flag bytes alone. Hence the fixCRC(b, 6, 8, 8) calls on copies
// of it.
const Bytes crc64Header = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00, 0x04, 0xE6, 0xD6, 0xB4, 0x46};

// Replaces the CRC-32 at [at, at+4) by the CRC-32 of [from, to).
void fixCRC(Bytes& b, size_t from, size_t to, size_t at) {
  // The target must lie outside the summed range, or storing the sum would change the bytes it was
  // computed from. The vector must already hold the four bytes at `at`, since nothing is resized
  // here.
  putUint32LE(&b[at], crc32Update(0, std::span<const uint8_t>(b).subspan(from, to - from)));
}

TEST(StreamHeader, Crc64BytesRoundTrip) {
  header h{CRC64};
  xio::Result<Bytes> m = h.MarshalBinary();
  ASSERT_FALSE(m.err);
  EXPECT_EQ(m.value, crc64Header);
  header g;
  EXPECT_FALSE(g.UnmarshalBinary(crc64Header));
  EXPECT_EQ(g.flags, CRC64);
  EXPECT_EQ(g.String(), "CRC-64");
  EXPECT_TRUE(ValidHeader(crc64Header));
  EXPECT_EQ(header{0x02}.MarshalBinary().err, errInvalidFlags);
}

TEST(StreamHeader, DecodeChecksInOrder) {
  // Identifiers up to 0x0F are reserved for checks; beyond is invalid.
  Bytes badFlags = crc64Header;
  badFlags[7] = 0x12;
  fixCRC(badFlags, 6, 8, 8);
  Bytes badFirstFlag = crc64Header;
  badFirstFlag[6] = 0x01;
  fixCRC(badFirstFlag, 6, 8, 8);
  Bytes badCRC = crc64Header;
  badCRC[8] ^= 1;
  // Carries both faults and expects the magic message, so data that is not xz at all is reported
  // as such and not as a damaged header.
  Bytes badMagicAndCRC = badCRC;
  badMagicAndCRC[1] = 0;
  struct Case {
    Bytes in;
    std::string want;
  };
  const Case cases[] = {
      {Bytes(crc64Header.begin(), crc64Header.end() - 1), "xz: wrong file header length"},
      {badMagicAndCRC, "xz: invalid header magic bytes"},
      {badCRC, "xz: invalid checksum for file header"},
      {badFirstFlag, "xz: invalid flags"},
      {badFlags, "xz: invalid flags"},
      {Bytes(12, 0), "xz: invalid header magic bytes"},
  };
  for (const Case& c : cases) {
    header h;
    xio::Error err = h.UnmarshalBinary(c.in);
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.message(), c.want);
    EXPECT_FALSE(ValidHeader(c.in));
  }
  // A reserved check identifier reads (its data are read unverified) but
  // is never written.
  Bytes reserved = crc64Header;
  reserved[7] = 0x0F;
  fixCRC(reserved, 6, 8, 8);
  header h;
  EXPECT_FALSE(h.UnmarshalBinary(reserved));
  EXPECT_EQ(h.flags, 0x0F);
  EXPECT_EQ(h.MarshalBinary().err, errInvalidFlags);
}

TEST(StreamFooter, BackwardSizeAndRange) {
  struct Case {
    int64_t indexSize;
    std::string err;
  };
  // The footer stores size / 4 - 1 in 32 bits, which gives the limits: 4 is stored as 0 and 1 <<
  // 34 as 0xFFFFFFFF. Four more would not fit, and 6 lies in range but is not a multiple of four.
  const Case cases[] = {
      {4, ""}, {8, ""}, {int64_t(1) << 34, ""},
      {0, "xz: index size out of range"},
      {(int64_t(1) << 34) + 4, "xz: index size out of range"},
      {6, "xz: index size not aligned to four bytes"},
  };
  for (const Case& c : cases) {
    footer f{c.indexSize, CRC32};
    xio::Result<Bytes> m = f.MarshalBinary();
    if (!c.err.empty()) {
      ASSERT_TRUE(m.err) << c.indexSize;
      EXPECT_EQ(m.err.message(), c.err);
      continue;
    }
    ASSERT_FALSE(m.err) << c.indexSize;
    EXPECT_EQ(uint32LE(&m.value[4]), uint32_t(c.indexSize / 4 - 1));
    EXPECT_EQ(m.value[9], CRC32);
    EXPECT_EQ(m.value[10], 'Y');
    footer g;
    ASSERT_FALSE(g.UnmarshalBinary(m.value));
    EXPECT_EQ(g.indexSize, c.indexSize);
    EXPECT_EQ(g.flags, CRC32);
  }
  EXPECT_EQ(footer({8, CRC64}).String(), "CRC-64 index size 8");
}

TEST(StreamFooter, DecodeChecksInOrder) {
  // Footer layout: CRC-32 at 0, stored index size at 4, flags at 8 and 9, magic at 10 and 11. The
  // sum covers bytes 4 to 9, so the magic can be broken without touching the checksum.
  Bytes good = footer{8, CRC64}.MarshalBinary().value;
  Bytes badMagicAndCRC = good;
  badMagicAndCRC[0] ^= 1;
  badMagicAndCRC[11] = 0;
  Bytes badCRC = good;
  badCRC[4] ^= 1;
  Bytes badByte8 = good;
  badByte8[8] = 1;
  fixCRC(badByte8, 4, 10, 0);
  Bytes badFlags = good;
  badFlags[9] = 0x10;
  fixCRC(badFlags, 4, 10, 0);
  struct Case {
    Bytes in;
    std::string want;
  };
  const Case cases[] = {
      {Bytes(good.begin(), good.end() - 1), "xz: wrong footer length"},
      {badMagicAndCRC, "xz: footer magic invalid"},
      {badCRC, "xz: footer checksum error"},
      {badByte8, "xz: invalid flags"},
      {badFlags, "xz: invalid flags"},
  };
  for (const Case& c : cases) {
    footer f;
    xio::Error err = f.UnmarshalBinary(c.in);
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.message(), c.want);
  }
}

// A size of -1 means the header leaves that field out; the round trip expects -1 back for it.
blockHeader lzmaBlock(int64_t dictCap, int64_t cs = -1, int64_t us = -1) {
  blockHeader h;
  h.compressedSize = cs;
  h.uncompressedSize = us;
  h.filters.push_back(std::make_shared<lzmaFilter>(dictCap));
  return h;
}

TEST(BlockHeader, ExactBytesWithoutSizes) {
  xio::Result<Bytes> m = lzmaBlock(8 << 20).MarshalBinary();
  ASSERT_FALSE(m.err);
  // The first byte gives the header length as (2 + 1) * 4 = 12. Flags 0 mean one filter and no
  // sizes. The filter record is ID 0x21, one property byte, and 0x16 = 22 for 2 << (22 / 2 + 11) =
  // 8 MiB. Three zero bytes pad to a multiple of four before the CRC-32.
  EXPECT_EQ(m.value, (Bytes{0x02, 0x00, 0x21, 0x01, 0x16, 0x00, 0x00, 0x00, 0x74, 0x2F, 0xE5, 0xA3}));
  EXPECT_EQ(lzmaBlock(8 << 20).String(), "filter LZMA dict cap 0x800000");
}

TEST(BlockHeader, RoundTripWithSizes) {
  // 1 << 62 needs 63 bits, so it takes a nine-byte variable-length integer, the longest the format
  // allows.
  const int64_t sizes[][2] = {{-1, -1}, {100, -1}, {-1, 1 << 30}, {int64_t(1) << 62, 12345}};
  for (const auto& s : sizes) {
    Bytes b = lzmaBlock(1 << 16, s[0], s[1]).MarshalBinary().value;
    EXPECT_EQ(b.size() % 4, 0u);
    xio::BytesReader r(b);
    blockHeaderResult res = readBlockHeader(r);
    ASSERT_FALSE(res.err) << res.err.message();
    EXPECT_EQ(res.n, int32_t(b.size()));
    EXPECT_EQ(res.h.compressedSize, s[0]);
    EXPECT_EQ(res.h.uncompressedSize, s[1]);
    ASSERT_EQ(res.h.filters.size(), 1u);
    EXPECT_EQ(static_cast<lzmaFilter&>(*res.h.filters[0]).dictCap, 1 << 16);
  }
}

TEST(BlockHeader, DecodeErrors) {
  Bytes good = lzmaBlock(8 << 20).MarshalBinary().value;
  // Changes one byte and renews the trailing CRC-32, so the error comes from the field itself and
  // not from the checksum.
  auto with = [&](size_t i, uint8_t v) {
    Bytes b = good;
    b[i] = v;
    fixCRC(b, 0, b.size() - 4, b.size() - 4);
    return b;
  };
  Bytes badCRC = good;
  badCRC[11] ^= 1;
  struct Case {
    Bytes in;
    std::string want;
  };
  // In the last case the flag makes the decoder take 0x21 as a compressed size of 33, and the next
  // byte, 0x01, is then read as the filter ID.
  const Case cases[] = {
      {{0x00}, "xz: found index indicator"},
      {badCRC, "xz: checksum error for block header"},
      {with(1, 0x04), "xz: reserved block header flags set"},
      // Two filters: the second record starts in the padding, with ID 0.
      {with(1, 0x01), "xz: invalid filter id 0x00"},
      {with(2, 0x0B), "xz: invalid filter id 0x0b"},
      {with(3, 0x02), "xz: wrong LZMA2 filter size"},
      {with(4, 41), "xz: wrong LZMA2 dictionary size property"},
      {with(6, 0x01), "xz: padding (4 zero bytes) encountered"},
      // A compressed size flag with the field running into the filter bytes.
      {with(1, 0x40), "xz: invalid filter id 0x01"},
  };
  for (const Case& c : cases) {
    blockHeader h;
    xio::Error err = h.UnmarshalBinary(c.in);
    ASSERT_TRUE(err) << c.want;
    EXPECT_EQ(err.message(), c.want);
  }
  blockHeader h;
  EXPECT_EQ(h.UnmarshalBinary(Bytes{0x00}), errIndexIndicator);
  EXPECT_EQ(h.UnmarshalBinary(with(6, 0x01)), errPadding);
}

TEST(BlockHeader, ReadStopsAtEndOfSource) {
  Bytes good = lzmaBlock(8 << 20).MarshalBinary().value;
  for (size_t n : {size_t(0), size_t(1), size_t(11)}) {
    xio::BytesReader r(std::span<const uint8_t>(good).first(n));
    blockHeaderResult res = readBlockHeader(r);
    EXPECT_EQ(res.err, xio::ErrEOF) << n;
    EXPECT_EQ(res.n, int32_t(n));
  }
  // An index begins with a zero byte where a block header would have its length. The count of 1
  // shows that only this byte is consumed; readIndexBody carries on from the byte after it.
  const uint8_t indicator[] = {0x00, 0x01};
  xio::BytesReader r(indicator);
  blockHeaderResult res = readBlockHeader(r);
  EXPECT_EQ(res.err, errIndexIndicator);
  EXPECT_EQ(res.n, 1);
}

TEST(Filters, ReservedIdAndFilterListChecks) {
  uint8_t buf[12];
  // 1 << 62 is the lowest reserved filter ID. It encodes to nine bytes, so with the two that
  // follow it fits the buffer of 12.
  int n = putUvarint(buf, uint64_t(1) << 62);
  buf[n] = 1;
  buf[n + 1] = 0;
  xio::BytesReader r(std::span<const uint8_t>(buf, size_t(n + 2)));
  xio::Result<std::shared_ptr<filter>> f = readFilter(r);
  ASSERT_TRUE(f.err);
  EXPECT_EQ(f.err.message(), "xz: reserved filter id in block stream header");

  auto lz = std::make_shared<lzmaFilter>(4096);
  EXPECT_EQ(verifyFilters({}).message(), "xz: no filters");
  // Five LZMA2 filters also break the ordering rule, so this message shows that the count is
  // checked first.
  EXPECT_EQ(verifyFilters({lz, lz, lz, lz, lz}).message(), "xz: more than four filters");
  EXPECT_EQ(verifyFilters({lz, lz}).message(), "xz: last filter is not last");
  EXPECT_FALSE(verifyFilters({lz}));

  blockHeader two;
  two.filters = {lz, lz};
  EXPECT_EQ(two.MarshalBinary().err.message(), "xz: LZMA2 filter is not the last");
  blockHeader none;
  EXPECT_EQ(none.MarshalBinary().err.message(), "xz: filter count wrong");
}

TEST(LzmaFilter, RecordChecks) {
  struct Case {
    Bytes in;
    std::string want;
  };
  const Case cases[] = {
      {{0x21, 0x01}, "xz: data for LZMA2 filter has wrong length"},
      {{0x22, 0x01, 0x00}, "xz: wrong LZMA2 filter id"},
      {{0x21, 0x02, 0x00}, "xz: wrong LZMA2 filter size"},
      {{0x21, 0x01, 41}, "xz: wrong LZMA2 dictionary size property"},
  };
  for (const Case& c : cases) {
    lzmaFilter f;
    EXPECT_EQ(f.UnmarshalBinary(c.in).message(), c.want);
  }
  lzmaFilter f;
  ASSERT_FALSE(f.UnmarshalBinary(Bytes{0x21, 0x01, 40}));
  // Property 40 is the largest allowed and a special case: it stands for 4 GiB - 1 instead of
  // following the formula for the smaller codes.
  EXPECT_EQ(f.dictCap, 0xFFFFFFFF);
  // 5 MiB has no code of its own and is rounded up: 20 would mean 4 MiB, 21 means 3 << 21 = 6 MiB.
  EXPECT_EQ(lzmaFilter(5 << 20).MarshalBinary().value, (Bytes{0x21, 0x01, 21}));
}

TEST(Index, EmptyIndexIsEightBytes) {
  xio::BytesBuffer buf;
  xio::Result<int64_t> n = writeIndex(buf, {});
  ASSERT_FALSE(n.err);
  EXPECT_EQ(n.value, 8);
  // Indicator, a record count of zero and two padding bytes, then the CRC-32 of those four.
  Bytes want = {0, 0, 0, 0, 0, 0, 0, 0};
  fixCRC(want, 0, 4, 4);
  EXPECT_EQ(Bytes(buf.Bytes().begin(), buf.Bytes().end()), want);
}

TEST(Index, RoundTripAndDecodeErrors) {
  const std::vector<record> recs = {{21, 0}, {1000, 1 << 20}, {int64_t(1) << 34, 7}};
  xio::BytesBuffer buf;
  xio::Result<int64_t> n = writeIndex(buf, recs);
  ASSERT_FALSE(n.err);
  Bytes good(buf.Bytes().begin(), buf.Bytes().end());
  ASSERT_EQ(int64_t(good.size()), n.value);
  ASSERT_EQ(good.size() % 4, 0u);

  // The indicator is skipped because readIndexBody expects it to be consumed already. Its n leaves
  // that byte out, hence the + 1 below, yet the checksum still covers it.
  xio::BytesReader r(std::span<const uint8_t>(good).subspan(1));
  indexResult res = readIndexBody(r, 3);
  ASSERT_FALSE(res.err) << res.err.message();
  EXPECT_EQ(res.records, recs);
  EXPECT_EQ(res.n + 1, n.value);

  Bytes badPad = good;
  // These records take 15 bytes with indicator and count, so there is exactly one padding byte, at
  // offset 15, before the CRC-32.
  badPad[good.size() - 5] = 1;  // last padding byte
  fixCRC(badPad, 0, good.size() - 4, good.size() - 4);
  Bytes badCRC = good;
  badCRC.back() ^= 1;
  struct Case {
    Bytes in;
    int32_t expect;
    std::string want;
  };
  // The last count decodes to 0xFFFFFFFF, too large for an int32_t, and is refused as an overflow
  // before it is compared with the expected number.
  const Case cases[] = {
      {good, 2, "xz: index length is 3; want 2"},
      {badPad, 3, "xz: non-zero byte in index padding"},
      {badCRC, 3, "xz: wrong checksum for index"},
      {Bytes(good.begin(), good.end() - 1), 3, "unexpected EOF"},
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 1, "xz: record number overflow"},
  };
  for (const Case& c : cases) {
    xio::BytesReader cr(std::span<const uint8_t>(c.in).subspan(1));
    indexResult cres = readIndexBody(cr, c.expect);
    ASSERT_TRUE(cres.err) << c.want;
    EXPECT_EQ(cres.err.message(), c.want);
  }
}

}  // namespace
}  // namespace xz
