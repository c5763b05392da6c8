#include "xz/reader.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "internal/xio/format.h"
#include "tests/resident.h"
#include "tests/xz/testutil.h"
#include "xz/bits.h"
#include "xz/crc.h"
#include "xz/lzmafilter.h"
#include "xz/parallel_reader.h"

namespace xz {
namespace {

using namespace xz::testing;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

std::string hexOf(const std::vector<uint8_t>& b) {
  std::string s;
  for (uint8_t c : b) s += xio::Sprintf("%02x", c);
  return s;
}

std::string sha256Hex(const Bytes& b) {
  std::unique_ptr<Hash> h = newSHA256();
  h->Write(b);
  return hexOf(h->Sum({}));
}

TEST(Reader, Conformance) {
  const char* dir = std::getenv("TAMPXZ_SHARED_DIR");
  if (dir == nullptr) GTEST_SKIP() << "TAMPXZ_SHARED_DIR is not set (the folder beside the clone with the peer's conformance files)";
  std::string base = std::string(dir) + "/conformance/";
  std::ifstream tsv(base + "EXPECTED.tsv");
  if (!tsv) GTEST_SKIP() << "no " << base << "EXPECTED.tsv: the peer's conformance files are kept outside the project, in ../shared";
  // Files that the reading rules accept although the table expects an error:
  // a varint in a non-minimal form is accepted, and so is an LZMA chunk
  // that ends with an end marker right after its stated size.
  const std::map<std::string, std::string> accepted = {
      {"bad-1-vli-1.xz", "non-minimal varint"},
      {"bad-1-lzma2-7.xz", "end marker inside an LZMA2 chunk"},
      {"unsupported-check.xz", "a check identifier the format reserves, read without verifying"},
  };
  // Files with delta and branch filters decode to the digests of FILTERS.tsv.
  const std::map<std::string, std::string> filtered = filterDigests(base);
  EXPECT_EQ(filtered.size(), 5u);
  std::string line;
  std::getline(tsv, line);  // column names
  int checked = 0;
  while (std::getline(tsv, line)) {
    std::istringstream fields(line);
    std::string file, expect, sha;
    std::getline(fields, file, '\t');
    std::getline(fields, expect, '\t');
    std::getline(fields, sha, '\t');
    if (file.size() < 3 || file.substr(file.size() - 3) != ".xz") continue;
    Decoded d = decompress(ReaderConfig{}, readFile(base + file));
    if (filtered.count(file)) {
      EXPECT_FALSE(d.err) << file << ": " << d.err.message();
      EXPECT_EQ(sha256Hex(d.data), filtered.at(file)) << file;
    } else if (accepted.count(file)) {
      EXPECT_FALSE(d.err) << file << " (" << accepted.at(file) << "): " << d.err.message();
    } else if (expect == "ok") {
      EXPECT_FALSE(d.err) << file << ": " << d.err.message();
      EXPECT_EQ(sha256Hex(d.data), sha) << file;
    } else {
      EXPECT_TRUE(d.err) << file << " decoded without error";
    }
    checked++;
  }
  EXPECT_GT(checked, 0);
}

TEST(Reader, StreamsPaddingAndTrailingData) {
  Bytes a = compress(WriterConfig{}, toBytes("first "));
  Bytes b = compress(WriterConfig{}, toBytes("second"));
  Bytes hdrLike = a;  // at least 12 bytes that are no stream header
  hdrLike[0] = 0x01;
  struct Case {
    std::string name;
    Bytes in;
    std::string want;  // output
    std::string err;   // "" for the regular end
  };
  const Case cases[] = {
      {"two streams", concat({a, b}), "first second", ""},
      {"padding between", concat({a, Bytes(8, 0), b}), "first second", ""},
      {"padding after", concat({a, b, Bytes(4, 0)}), "first second", ""},
      {"two zero bytes after", concat({a, Bytes(2, 0)}), "first ", "unexpected EOF"},
      {"six zero bytes after", concat({a, Bytes(6, 0)}), "first ", "unexpected EOF"},
      {"garbage after", concat({a, hdrLike}), "first ", "xz: invalid header magic bytes"},
      {"short garbage after", concat({a, toBytes("garbage")}), "first ", "unexpected EOF"},
      {"starts with padding", concat({Bytes(4, 0), a}), "", "xz: padding (4 zero bytes) encountered"},
      {"empty", {}, "", "unexpected EOF"},
      {"cut after block check", Bytes(a.begin(), a.end() - 20), "first ", "unexpected EOF"},
  };
  for (const Case& c : cases) {
    Decoded d = decompress(ReaderConfig{}, c.in);
    EXPECT_EQ(std::string(d.data.begin(), d.data.end()), c.want) << c.name;
    EXPECT_EQ(d.err ? d.err.message() : "", c.err) << c.name;
  }
}

TEST(Reader, SingleStream) {
  Bytes a = compress(WriterConfig{}, toBytes("only"));
  ReaderConfig single;
  single.SingleStream = true;
  Decoded d = decompress(single, a);
  EXPECT_FALSE(d.err);
  EXPECT_EQ(d.data, toBytes("only"));
  for (const Bytes& tail : {Bytes(4, 0), Bytes{1}, a}) {
    Decoded t = decompress(single, concat({a, tail}));
    EXPECT_EQ(t.err, errUnexpectedData) << tail.size();
    EXPECT_EQ(t.data, toBytes("only"));
  }
}

// A block whose size the caller read from the index takes memory for the
// bytes it decodes, also where the dictionary is backed with huge pages; the
// hints change nothing else, even when wrong.
TEST(Reader, SizeHintsBoundResidentDictionary) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "resident memory is not meaningful under AddressSanitizer";
#endif
  const Bytes data = textData((size_t{3} << 20) + (100 << 10));
  const Bytes file = compress(WriterConfig{}, data);
  for (int64_t hint : {int64_t(data.size()), int64_t{1}, int64_t{1} << 40}) {
    ReaderConfig c;
    c.SizeHints = {hint};
    xio::BytesReader in(file);
    auto rd = c.NewReader(&in);
    ASSERT_FALSE(rd.err) << rd.err.c_str();
    int64_t before = residentBytes();
    std::vector<uint8_t> buf(64 << 10);
    size_t at = 0;
    bool same = true;
    xio::IOResult r;
    do {
      r = rd.value->Read(buf);
      same = same && at + r.n <= data.size() && std::equal(buf.begin(), buf.begin() + r.n, data.begin() + at);
      at += r.n;
    } while (!r.err);
    EXPECT_EQ(r.err, xio::ErrEOF) << hint;
    EXPECT_TRUE(same && at == data.size()) << hint;
    if (hint == int64_t(data.size())) {
      EXPECT_LT(residentBytes() - before, int64_t(data.size()) + (512 << 10));
    }
  }
}

TEST(Reader, VerifyDictCap) {
  ReaderConfig c;
  c.DictCap = 4095;
  EXPECT_EQ(c.Verify().message(), "lzma: dictionary capacity is out of range");
  for (int32_t ok : {0, 4096}) {
    c.DictCap = ok;
    EXPECT_FALSE(c.Verify()) << ok;
  }
}

TEST(Reader, DamageGivesTheRightError) {
  const Bytes data = textData(3000);
  Bytes good = compress(WriterConfig{}, data);
  size_t n = good.size();
  // Layout: header 12, block header 12, LZMA2 data, padding, CRC-64 8,
  // index, footer 12.
  footer f;
  ASSERT_FALSE(f.UnmarshalBinary(std::span<const uint8_t>(good).last(12)));
  size_t indexAt = n - 12 - size_t(f.indexSize);
  size_t checkAt = indexAt - 8;

  Bytes badCheck = good;
  badCheck[checkAt] ^= 0x01;
  Bytes twoRecords = good;  // index claims two blocks
  twoRecords[indexAt + 1] = 2;
  Bytes footerFlags = good;  // footer names CRC-32
  footerFlags[n - 3] = CRC32;
  putUint32LE(&footerFlags[n - 12], crc32Update(0, std::span<const uint8_t>(footerFlags).subspan(n - 8, 6)));
  Bytes badIndexCRC = good;
  badIndexCRC[n - 13] ^= 0x80;
  Bytes badBackward = good;
  badBackward[n - 8] += 1;
  putUint32LE(&badBackward[n - 12], crc32Update(0, std::span<const uint8_t>(badBackward).subspan(n - 8, 6)));

  struct Case {
    std::string name;
    Bytes in;
    std::string err;
    bool allData;  // every byte was delivered before the error
  };
  const Case cases[] = {
      {"check", badCheck, "xz: checksum error for block", true},
      {"index of two records", twoRecords, "xz: index length is 2; want 1", true},
      {"footer flags", footerFlags, "xz: footer flags incorrect", true},
      {"index CRC", badIndexCRC, "xz: wrong checksum for index", true},
      {"backward size", badBackward, "xz: index size in footer wrong", true},
  };
  for (const Case& c : cases) {
    Decoded d = decompress(ReaderConfig{}, c.in);
    ASSERT_TRUE(d.err) << c.name;
    EXPECT_EQ(d.err.message(), c.err) << c.name;
    if (c.allData) {
      EXPECT_EQ(d.data, data) << c.name;
    }
  }
}

// Size deltas of withBlockSizes: leave the field out, or state half the size.
constexpr int64_t absent = INT64_MIN;
constexpr int64_t half = INT64_MIN + 1;

int64_t statedSize(int64_t actual, int64_t delta) {
  if (delta == absent) return -1;
  if (delta == half) return actual / 2;
  return actual + delta;
}

// A one-block stream of data whose block header states its sizes changed by
// the deltas; index and footer agree with the block as written.
Bytes withBlockSizes(const Bytes& data, int64_t compressedDelta, int64_t uncompressedDelta,
                     int64_t dictCap = 8 << 20) {
  Bytes good = compress(WriterConfig{}, data);
  footer f;
  EXPECT_FALSE(f.UnmarshalBinary(std::span<const uint8_t>(good).last(12)));
  size_t indexAt = good.size() - 12 - size_t(f.indexSize);
  xio::BytesReader ir(std::span<const uint8_t>(good).subspan(indexAt + 1));
  indexResult idx = readIndexBody(ir, 1);
  EXPECT_FALSE(idx.err);
  int64_t lzma2Len = idx.records[0].unpaddedSize - 12 - 8;
  blockHeader bh;
  bh.compressedSize = statedSize(lzma2Len, compressedDelta);
  bh.uncompressedSize = statedSize(int64_t(data.size()), uncompressedDelta);
  bh.filters.push_back(std::make_shared<lzmaFilter>(dictCap));
  Bytes hb = bh.MarshalBinary().value;
  Bytes out(good.begin(), good.begin() + 12);
  out.insert(out.end(), hb.begin(), hb.end());
  out.insert(out.end(), good.begin() + 24, good.begin() + long(indexAt));  // data, padding, check
  xio::BytesBuffer tail;
  EXPECT_FALSE(writeIndex(tail, {{int64_t(hb.size()) + lzma2Len + 8, int64_t(data.size())}}).err);
  int64_t indexSize = int64_t(tail.Len());
  Bytes fb = footer{indexSize, CRC64}.MarshalBinary().value;
  out.insert(out.end(), tail.Bytes().begin(), tail.Bytes().end());
  out.insert(out.end(), fb.begin(), fb.end());
  return out;
}

TEST(Reader, BlockHeaderSizesAreEnforced) {
  const Bytes data = textData(20000, 5);
  struct Case {
    std::string name;
    int64_t cDelta, uDelta;
    std::string err;
  };
  const Case cases[] = {
      {"both sizes right", 0, 0, ""},
      {"compressed size right", 0, absent, ""},
      {"uncompressed size right", absent, 0, ""},
      {"compressed size too small", -1, absent, "xz: wrong compressed size for block"},
      {"compressed size too large", 1, absent, "unexpected EOF"},
      {"uncompressed size too small", absent, -1, "xz: wrong uncompressed size for block"},
      {"uncompressed size too large", absent, 1, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    Bytes first;
    for (size_t buf : {size_t(7), size_t(32 * 1024)}) {
      Decoded d = decompress(ReaderConfig{}, withBlockSizes(data, c.cDelta, c.uDelta), buf);
      EXPECT_EQ(d.err ? d.err.message() : "", c.err) << c.name << " " << buf;
      if (!d.err) {
        EXPECT_EQ(d.data, data) << c.name;
      }
      // The block's own bytes bound what comes out: the same bytes whatever
      // the reads, a prefix of the data, never more than the stated size.
      if (buf == 7) first = d.data;
      EXPECT_EQ(d.data, first) << c.name << " " << buf;
      EXPECT_TRUE(d.data.size() <= data.size() && std::equal(d.data.begin(), d.data.end(), data.begin()))
          << c.name << " " << buf;
      if (c.uDelta == -1) {
        EXPECT_EQ(d.data.size(), data.size() - 1) << c.name << " " << buf;
      }
    }
  }
  // A compressed size far too small is caught on the read that crosses it,
  // long before the block's data are all delivered.
  Decoded d = decompress(ReaderConfig{}, withBlockSizes(data, half, absent), 7);
  EXPECT_EQ(d.err ? d.err.message() : "", "xz: wrong compressed size for block");
  EXPECT_LT(d.data.size(), data.size() / 2);
}

// A block header that states an impossible compressed size fails before
// any of the block's data are decoded; the largest possible one is let
// through to the data.
TEST(Reader, ImpossibleCompressedSizeYieldsNoData) {
  const Bytes data = textData(5000, 6);
  auto compressedField = [](const Bytes& file) {
    xio::BytesReader r(std::span<const uint8_t>(file).subspan(12));
    blockHeaderResult bh = readBlockHeader(r);
    EXPECT_FALSE(bh.err);
    return std::pair<int64_t, int64_t>{bh.h.compressedSize, bh.n};
  };
  const int64_t lzma2Len = compressedField(withBlockSizes(data, 0, 0)).first;
  // The header length with a 9-byte compressed size field.
  const int64_t hlen = compressedField(withBlockSizes(data, INT64_MAX - lzma2Len, 0)).second;
  const int64_t largest = (INT64_MAX & ~int64_t{3}) - hlen - 8;  // CRC-64
  const std::string impossible = "xz: block header states an impossible compressed size";
  struct Case {
    std::string name;
    int64_t size;
    bool possible;
  } cases[] = {
      {"zero", 0, false},
      {"2^63 - 1", INT64_MAX, false},
      {"one above the largest", largest + 1, false},
      {"the largest", largest, true},
  };
  for (const Case& c : cases) {
    Decoded d = decompress(ReaderConfig{}, withBlockSizes(data, c.size - lzma2Len, 0));
    ASSERT_TRUE(d.err) << c.name;
    if (c.possible) {
      EXPECT_NE(d.err.message(), impossible) << c.name;
    } else {
      EXPECT_EQ(d.err.message(), impossible) << c.name;
      EXPECT_EQ(d.data.size(), 0u) << c.name;
    }
  }
}

// Dictionary codes 38 to 40 (2 GiB to 4 GiB - 1) decode. A block that
// states its size needs a ring of that size only, within a small memory
// limit; one that does not is refused by the limit before anything is
// allocated.
TEST(Reader, DictionariesOfGigabytes) {
  const Bytes data = textData(20000, 8);
  ReaderConfig limited;
  limited.MemLimit = 1 << 20;
  for (int64_t cap : {int64_t{2} << 30, int64_t{3} << 30, int64_t{0xFFFFFFFF}}) {
    Decoded d = decompress(limited, withBlockSizes(data, 0, 0, cap));
    EXPECT_FALSE(d.err) << cap << ": " << d.err.message();
    EXPECT_EQ(d.data, data) << cap;
    d = decompress(limited, withBlockSizes(data, 0, absent, cap));
    ASSERT_TRUE(d.err) << cap;
    EXPECT_TRUE(d.err.Is(ErrMemLimit)) << cap << ": " << d.err.message();
    EXPECT_EQ(d.data.size(), 0u) << cap;
  }
}

// Streams whose check identifier is one the format reserves decode without
// their checks compared, and the caller hears of each such stream.
TEST(Reader, ReservedCheckIdentifiers) {
  const Bytes data = textData(3000, 9);
  struct Case {
    uint8_t written, read;  // the check written, and the identifier put in its place
  } cases[] = {{CRC32, 0x02}, {CRC32, 0x03}, {CRC64, 0x05}, {CRC64, 0x06}, {SHA256, 0x0B}};
  for (const Case& c : cases) {
    WriterConfig wc;
    wc.CheckSum = c.written;
    Bytes one = compress(wc, data);
    size_t n = one.size();
    one[7] = c.read;
    putUint32LE(&one[8], crc32Update(0, std::span<const uint8_t>(one).subspan(6, 2)));
    one[n - 3] = c.read;
    putUint32LE(&one[n - 12], crc32Update(0, std::span<const uint8_t>(one).subspan(n - 8, 6)));
    footer f;
    ASSERT_FALSE(f.UnmarshalBinary(std::span<const uint8_t>(one).last(12)));
    one[n - 12 - size_t(f.indexSize) - 1] ^= 0x55;  // the last byte of the check
    Bytes two = concat({one, one});
    ReaderConfig rc;
    std::vector<int> seen;
    rc.UnverifiedCheck = [&](uint8_t id) { seen.push_back(id); };
    Decoded d = decompress(rc, two);
    EXPECT_FALSE(d.err) << int(c.read) << ": " << d.err.message();
    EXPECT_EQ(d.data, concat({data, data})) << int(c.read);
    EXPECT_EQ(seen, (std::vector<int>{c.read, c.read}));
  }
  // The known identifiers are still verified, and not reported.
  Bytes bad = compress(WriterConfig{}, data);
  footer f;
  ASSERT_FALSE(f.UnmarshalBinary(std::span<const uint8_t>(bad).last(12)));
  bad[bad.size() - 12 - size_t(f.indexSize) - 1] ^= 0x55;
  ReaderConfig rc;
  bool told = false;
  rc.UnverifiedCheck = [&](uint8_t) { told = true; };
  EXPECT_EQ(decompress(rc, bad).err.message(), "xz: checksum error for block");
  EXPECT_FALSE(told);
  // Identifiers beyond the format's room are no stream header.
  Bytes wide = compress(WriterConfig{}, data);
  wide[7] = 0x10;
  putUint32LE(&wide[8], crc32Update(0, std::span<const uint8_t>(wide).subspan(6, 2)));
  EXPECT_EQ(decompress(ReaderConfig{}, wide).err, errInvalidFlags);
}

TEST(Reader, BlockPaddingMustBeZero) {
  // Find a payload whose LZMA2 data needs padding.
  for (int len = 1; len < 40; len++) {
    Bytes data = textData(size_t(len));
    Bytes good = compress(WriterConfig{}, data);
    footer f;
    ASSERT_FALSE(f.UnmarshalBinary(std::span<const uint8_t>(good).last(12)));
    size_t checkAt = good.size() - 12 - size_t(f.indexSize) - 8;
    if (good[checkAt - 1] != 0 || good[checkAt - 2] != 0) continue;  // no certain padding byte
    // The LZMA2 data ends with its end byte 0x00, so a zero byte right
    // before the check might be that byte; the index tells the length.
    xio::BytesReader ir(std::span<const uint8_t>(good).subspan(good.size() - 12 - size_t(f.indexSize) + 1));
    indexResult idx = readIndexBody(ir, 1);
    ASSERT_FALSE(idx.err);
    int64_t dataLen = idx.records[0].unpaddedSize - 12 - 8;
    if (padLen(dataLen) == 0) continue;
    Bytes bad = good;
    bad[checkAt - 1] = 1;
    Decoded d = decompress(ReaderConfig{}, bad);
    ASSERT_TRUE(d.err);
    EXPECT_EQ(d.err.message(), "xz: non-zero block padding");
    EXPECT_EQ(d.data, data);
    return;
  }
  FAIL() << "no payload with block padding found";
}

TEST(Reader, TruncationFailsAndBitFlipsNeverGiveWrongData) {
  // Every cut of a small two-block file fails. A single-bit flip either
  // fails or, when it only raises the packed size of an LZMA chunk (the
  // next header is read where the decoder stopped), still yields the data.
  WriterConfig c;
  c.BlockSize = 600;
  c.CheckSum = CRC32;
  const Bytes data = textData(1000);
  Bytes good = compress(c, data);
  for (size_t cut = 0; cut < good.size(); cut++) {
    Decoded d = decompress(ReaderConfig{}, Bytes(good.begin(), good.begin() + cut));
    EXPECT_TRUE(d.err) << "cut at " << cut;
  }
  for (size_t i = 0; i < good.size(); i++) {
    for (int bit = 0; bit < 8; bit++) {
      Bytes bad = good;
      bad[i] ^= uint8_t(1 << bit);
      Decoded d = decompress(ReaderConfig{}, bad, 1 + i % 50);
      if (!d.err) {
        EXPECT_EQ(d.data, data) << "flip " << i << "." << bit << " gave wrong data";
      }
    }
  }
}

TEST(Reader, ReadsWhatXZWrites) {
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  Bytes text = textData(400000, 11);
  Bytes rnd = randomData(100000, 11);
  Bytes mixed = concat({text, rnd, textData(50000, 12)});
  struct Case {
    std::string args;
    const Bytes* data;
  };
  std::vector<Case> cases;
  for (int p = 0; p <= 9; p++) cases.push_back({"-" + std::to_string(p), &text});
  cases.push_back({"-6e", &text});
  for (const char* check : {"none", "crc32", "crc64", "sha256"}) {
    cases.push_back({std::string("--check=") + check, &mixed});
  }
  cases.push_back({"-T4 --block-size=100000", &mixed});
  cases.push_back({"--block-size=1000 --check=crc32", &text});
  cases.push_back({"--lzma2=dict=64KiB,lc=0,lp=2,pb=0", &mixed});
  cases.push_back({"--lzma2=preset=1,lc=4,lp=0,mf=hc3", &mixed});
  cases.push_back({"--lzma2=dict=4KiB,nice=273,mode=normal,mf=bt2", &text});
  cases.push_back({"-0", &rnd});
  for (const Case& c : cases) {
    bool ok = false;
    Bytes xzData = runXZ("-c " + c.args, *c.data, &ok);
    ASSERT_TRUE(ok) << c.args;
    Decoded d = decompress(ReaderConfig{}, xzData);
    EXPECT_FALSE(d.err) << c.args << ": " << d.err.message();
    EXPECT_EQ(d.data, *c.data) << c.args;
  }
  bool ok = false;
  Bytes e = runXZ("-c", {}, &ok);
  Bytes one = runXZ("-c", toBytes("one "), &ok);
  Bytes two = runXZ("-c --check=sha256", toBytes("two"), &ok);
  Decoded d = decompress(ReaderConfig{}, concat({one, Bytes(4, 0), e, two, Bytes(12, 0)}));
  EXPECT_FALSE(d.err) << d.err.message();
  EXPECT_EQ(d.data, toBytes("one two"));
}

// A stream of n blocks of one byte each ('x', stored in an uncompressed
// chunk, CRC-32), whose index lists records; all blocks if records is
// empty. Block i occupies the 24 bytes at 12 + 24 * i.
Bytes oneByteBlocks(size_t n, std::vector<record> records = {}) {
  Bytes out = header{CRC32}.MarshalBinary().value;
  blockHeader bh;
  bh.filters.push_back(std::make_shared<lzmaFilter>(4096));
  Bytes block = bh.MarshalBinary().value;  // 12 bytes
  const uint8_t x = 'x';
  const Bytes data = {0x01, 0x00, 0x00, x, 0x00, 0, 0, 0};  // chunk, end, padding
  block.insert(block.end(), data.begin(), data.end());
  uint8_t check[4];
  putUint32LE(check, crc32Update(0, std::span<const uint8_t>(&x, 1)));
  block.insert(block.end(), check, check + 4);
  out.reserve(12 + n * block.size() + 4 * n + 64);
  for (size_t i = 0; i < n; i++) out.insert(out.end(), block.begin(), block.end());
  if (records.empty()) records.assign(n, record{12 + 5 + 4, 1});
  xio::BytesBuffer idx;
  xio::Result<int64_t> len = writeIndex(idx, records);
  out.insert(out.end(), idx.Bytes().begin(), idx.Bytes().end());
  Bytes fb = footer{len.value, CRC32}.MarshalBinary().value;
  out.insert(out.end(), fb.begin(), fb.end());
  return out;
}

// The index is checked record by record against the blocks, the first
// records by value and the rest through a digest, by the serial and the
// parallel reader alike; every byte comes before the error.
TEST(Reader, IndexCheckedAgainstTheBlocks) {
  const size_t n = blockRecords::exactRecords + 100;
  const record good{21, 1};
  auto changed = [&](std::vector<std::pair<size_t, record>> edits) {
    std::vector<record> r(n, good);
    for (auto& [i, rec] : edits) r[i] = rec;
    return oneByteBlocks(n, r);
  };
  const std::string beyond = "xz: the index records after record 1023 differ from the blocks";
  struct Case {
    std::string name;
    Bytes in;
    std::string err;  // empty for none
  } cases[] = {
      {"sound", oneByteBlocks(n), ""},
      {"first record", changed({{0, {21, 2}}}), "xz: record 0 is {21 1}; want {21 2}"},
      {"last record kept", changed({{1023, {25, 1}}}), "xz: record 1023 is {21 1}; want {25 1}"},
      {"first and a later one", changed({{1050, {21, 0}}, {3, {22, 1}}}), "xz: record 3 is {21 1}; want {22 1}"},
      {"first record not kept", changed({{1024, {21, 2}}}), beyond},
      {"last record", changed({{n - 1, {21, 0}}}), beyond},
      {"same sums", changed({{1030, {21, 2}}, {1031, {21, 0}}}), beyond},
  };
  for (const Case& c : cases) {
    Decoded serial = decompress(ReaderConfig{}, c.in);
    ParallelReaderConfig pc;
    pc.Workers = 2;
    ASSERT_FALSE(pc.Verify());
    xio::BytesReader src(c.in);
    auto pr = pc.NewReader(&src);
    ASSERT_FALSE(pr.err) << pr.err.message();
    Decoded parallel = drain(*pr.value, 32 << 10);
    for (const Decoded* d : {&serial, &parallel}) {
      const char* which = d == &serial ? "serial" : "parallel";
      EXPECT_EQ(d->err.message(), c.err) << c.name << " " << which;
      EXPECT_EQ(d->data, Bytes(n, 'x')) << c.name << " " << which;
    }
  }
}

// A stream of many blocks is verified against its index in bounded memory:
// the blocks' records are not kept, nor are the index's.
TEST(Reader, ManyBlocksInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "resident memory is not meaningful under AddressSanitizer";
#endif
  const size_t n = size_t{1} << 19;
  const Bytes file = oneByteBlocks(n);
  xio::BytesReader in(file);
  auto rd = ReaderConfig{}.NewReader(&in);
  ASSERT_FALSE(rd.err) << rd.err.message();
  const int64_t before = residentBytes();
  std::vector<uint8_t> buf(64 << 10);
  size_t got = 0;
  xio::IOResult r;
  do {
    r = rd.value->Read(buf);
    got += r.n;
  } while (!r.err);
  EXPECT_EQ(r.err, xio::ErrEOF) << r.err.message();
  EXPECT_EQ(got, n);
  // Keeping 16 bytes per record for the blocks and again for the index
  // would take 16 MiB.
  EXPECT_LT(residentBytes() - before, int64_t{4} << 20);
}

}  // namespace
}  // namespace xz
