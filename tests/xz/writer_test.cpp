/*
 * Checks the stream writer from three sides: exact bytes and index records of small outputs,
 * errors from bad configurations, failing sinks and use after Close, and round trips through our
 * reader and the xz command. Most tests go through compress, which creates a writer, feeds it in
 * pieces and closes it; the index and footer can be examined only after that Close. indexOf then
 * works back from the footer to the records, which show how the data were split into blocks.
 */
#include "xz/writer.h"

#include <gtest/gtest.h>

#include "tests/xz/testutil.h"
#include "xz/bits.h"

namespace xz {
namespace {

using namespace xz::testing;

TEST(Writer, EmptyInputIsThe56ByteStream) {
  // The rows add up to 12 + 12 + 4 + 8 + 8 + 12 = 56 bytes. Empty input still gets one block, and
  // a change to a default that is stored in the stream, such as check or dictionary size, changes
  // these bytes.
  const Bytes want = {
      0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00, 0x04, 0xE6, 0xD6, 0xB4, 0x46,  // stream header
      0x02, 0x00, 0x21, 0x01, 0x16, 0x00, 0x00, 0x00, 0x74, 0x2F, 0xE5, 0xA3,  // block header
      0x00, 0x00, 0x00, 0x00,                                                  // LZMA2 end, padding
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // CRC-64
      0x00, 0x01, 0x15, 0x00, 0x3F, 0x53, 0x33, 0x17,                          // index
      0x1F, 0xB6, 0xF3, 0x7D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x59, 0x5A,  // footer
  };
  EXPECT_EQ(compress(WriterConfig{}, {}), want);
}

TEST(Writer, VerifyFillsDefaultsAndChecks) {
  WriterConfig c;
  // Verify writes the defaults into c itself; Properties is dereferenced next, so a failure has to
  // end the test here.
  ASSERT_FALSE(c.Verify());
  EXPECT_EQ(*c.Properties, (lzma::Properties{3, 0, 2}));
  EXPECT_EQ(c.DictCap, 8388608);
  EXPECT_EQ(c.BufSize, 4096);
  EXPECT_EQ(c.BlockSize, INT64_MAX);
  EXPECT_EQ(c.CheckSum, CRC64);

  struct Case {
    WriterConfig c;
    std::string want;
  };
  WriterConfig badCheck;
  badCheck.CheckSum = 0x02;
  WriterConfig badBlock;
  badBlock.BlockSize = -1;
  WriterConfig badLCLP;
  // lc 4 and lp 1 sum to 5, one above the limit.
  badLCLP.Properties = lzma::Properties{4, 1, 2};
  WriterConfig smallDict;
  // One below 4096, which a later test uses as a valid capacity.
  smallDict.DictCap = 4095;
  const Case cases[] = {
      {badCheck, "xz: invalid flags"},
      {badBlock, "xz: block size out of range"},
      {badLCLP, "lzma: sum of lc and lp exceeds 4"},
      {smallDict, "lzma: dictionary capacity is out of range"},
  };
  // Each case is copied because Verify may fill in fields, which the const table would not allow.
  for (Case c : cases) {
    EXPECT_EQ(c.c.Verify().message(), c.want);
    xio::BytesBuffer out;
    // NewWriter has to refuse the same configuration with the same message, so a caller may skip
    // Verify.
    EXPECT_EQ(c.c.NewWriter(&out).err.message(), c.want);
  }
}

TEST(Writer, NoCheckSumWinsOverCheckSum) {
  WriterConfig c;
  c.CheckSum = SHA256;
  c.NoCheckSum = true;
  Bytes out = compress(c, toBytes("abc"));
  ASSERT_GE(out.size(), 12u);
  // The two flag bytes follow the six magic bytes. The second holds the check: 0 here, 4 for the
  // CRC-64 of the empty stream above.
  EXPECT_EQ(out[6], 0);
  EXPECT_EQ(out[7], 0);
  Decoded d = decompress(ReaderConfig{}, out);
  EXPECT_FALSE(d.err);
  EXPECT_EQ(d.data, toBytes("abc"));
}

// Reads the index of a single-stream file from its footer.
std::vector<record> indexOf(const Bytes& xz) {
  footer f;
  EXPECT_FALSE(f.UnmarshalBinary(std::span<const uint8_t>(xz).last(12)));
  // indexSize includes the indicator byte, so start is the indicator's position and start + 1 that
  // of the count. For the 56-byte stream with its 8-byte index, start is 56 - 12 - 8 = 36.
  size_t start = xz.size() - 12 - size_t(f.indexSize);
  xio::BytesReader r(std::span<const uint8_t>(xz).subspan(start + 1));
  // The count is read from the index itself.
  xio::BytesReader cr(std::span<const uint8_t>(xz).subspan(start + 1));
  // readIndexBody wants the expected count but reads the stored one too, so the count is taken
  // through a second reader and r stays in front of it.
  int32_t count = int32_t(readUvarint(cr).value);
  indexResult ir = readIndexBody(r, count);
  EXPECT_FALSE(ir.err) << ir.err.message();
  // n leaves out the indicator byte, which was skipped before reading.
  EXPECT_EQ(ir.n + 1, f.indexSize);
  return ir.records;
}

TEST(Writer, BlockSizeSplitsBlocks) {
  struct Case {
    size_t n;
    size_t piece;
    std::vector<int64_t> blocks;
  };
  // Block limits must not depend on how the data arrive: pieces of 7 end at 7, 14, 21 and 25, so
  // two of them straddle the limits at 10 and 20. An exact multiple, 20, must not leave an empty
  // block behind, while no data at all still give one block of size 0.
  const Case cases[] = {
      {25, 25, {10, 10, 5}},
      {25, 1, {10, 10, 5}},
      {25, 7, {10, 10, 5}},
      {20, 20, {10, 10}},
      {0, 1, {0}},
  };
  for (const Case& c : cases) {
    WriterConfig config;
    config.BlockSize = 10;
    Bytes data = textData(c.n);
    Bytes out = compress(config, data, c.piece);
    std::vector<record> idx = indexOf(out);
    ASSERT_EQ(idx.size(), c.blocks.size()) << c.n << "/" << c.piece;
    for (size_t i = 0; i < idx.size(); i++) EXPECT_EQ(idx[i].uncompressedSize, c.blocks[i]);
    Decoded d = decompress(ReaderConfig{}, out);
    EXPECT_FALSE(d.err) << d.err.message();
    EXPECT_EQ(d.data, data);
  }
}

TEST(Writer, UnpaddedSizeAndBlockHeaderDictCode) {
  // A 5 MiB dictionary is stated as the 6 MiB code 21.
  WriterConfig c;
  c.DictCap = 5 << 20;
  c.NoCheckSum = true;
  Bytes out = compress(c, toBytes("hello, hello, hello"));
  // Byte 4 of the block header, after the 12-byte stream header, is the dictionary code. Codes go
  // from 4 MiB (20) to 6 MiB (21), so 5 MiB is rounded up.
  EXPECT_EQ(out[12 + 4], 21);
  std::vector<record> idx = indexOf(out);
  ASSERT_EQ(idx.size(), 1u);
  // Stream header, block header, LZMA2 data, padding, index, footer: with
  // no check the unpadded size is header plus data.
  footer f;
  ASSERT_FALSE(f.UnmarshalBinary(std::span<const uint8_t>(out).last(12)));
  int64_t blockEnd = int64_t(out.size()) - 12 - f.indexSize;
  // With a single block, all that lies between stream header and index is that block with its
  // padding.
  int64_t padded = blockEnd - 12;
  EXPECT_EQ(padded - idx[0].unpaddedSize, padLen(idx[0].unpaddedSize));
}

TEST(Writer, UseAfterClose) {
  xio::BytesBuffer out;
  std::unique_ptr<Writer> w = WriterConfig{}.NewWriter(&out).value;
  ASSERT_FALSE(w->Close());
  // Taken after the first Close, so the last comparison shows that the refused calls added nothing
  // to the output.
  size_t n = out.Len();
  EXPECT_EQ(w->Write(toBytes("x")).err, errClosed);
  EXPECT_EQ(w->Close(), errClosed);
  EXPECT_EQ(out.Len(), n);
  EXPECT_EQ(errClosed.message(), "xz: writer already closed");
}

TEST(Writer, SinkErrorsAreReturned) {
  // A sink that fails after a number of bytes.
  class failingWriter : public xio::Writer {
   public:
    explicit failingWriter(size_t room) : room_(room) {}
    xio::IOResult Write(std::span<const uint8_t> p) override {
      // A write that does not fit is counted up to the room left and uses it up, so later writes
      // with data fail as well.
      if (p.size() > room_) {
        size_t k = room_;
        room_ = 0;
        return {k, xio::Error::New("disk full")};
      }
      room_ -= p.size();
      return {p.size(), xio::Error()};
    }

   private:
    size_t room_;
  };
  Bytes data = randomData(200000);
  // The same data and configuration give the same length again, so total - 1 is short by exactly
  // the last footer byte.
  size_t total = compress(WriterConfig{}, data).size();
  // The rooms end at different places: before the stream header, right after it, inside the block
  // header, amid the data and at the footer's last byte.
  for (size_t room : {size_t(0), size_t(12), size_t(20), size_t(70000), total - 1}) {
    failingWriter fw(room);
    xio::Result<std::unique_ptr<Writer>> w = WriterConfig{}.NewWriter(&fw);
    // The error may surface in any of the three calls; the first one is kept, and w.value is not
    // touched if creation failed.
    xio::Error err = w.err;
    if (!err) err = w.value->Write(data).err;
    if (!err) err = w.value->Close();
    ASSERT_TRUE(err) << room;
    EXPECT_EQ(err.message(), "disk full") << room;
  }
}

// Configurations the xz command must read back byte for byte.
TEST(Writer, XZReadsWhatWeWrite) {
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  struct Case {
    std::string name;
    WriterConfig c;
    Bytes data;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, WriterConfig c, Bytes data) {
    cases.push_back({std::move(name), c, std::move(data)});
  };
  add("empty", {}, {});
  add("one byte", {}, {'x'});
  add("text", {}, textData(100000));
  for (uint8_t check : {None, CRC32, CRC64, SHA256}) {
    WriterConfig c;
    c.CheckSum = check;
    // None is requested through NoCheckSum, which overrides CheckSum.
    c.NoCheckSum = check == None;
    add("check " + flagString(check), c, textData(5000, check));
  }
  WriterConfig bt;
  bt.Matcher = lzma::MatchAlgorithm::BinaryTree;
  add("binary tree", bt, textData(300000, 3));
  WriterConfig blocks;
  // 300000 bytes give four full blocks and one of 20000.
  blocks.BlockSize = 70000;
  add("blocks of 70000", blocks, textData(300000, 4));
  WriterConfig small;
  small.BlockSize = 1;
  add("blocks of 1", small, textData(10, 5));
  WriterConfig props;
  props.Properties = lzma::Properties{0, 2, 0};
  // The smallest dictionary accepted, far shorter than the data, so the window has to slide.
  props.DictCap = 4096;
  add("lc0 lp2 pb0 4 KiB", props, textData(50000, 6));
  add("random (stored chunks)", {}, randomData(300000));
  Bytes big = textData(3 << 20, 8);  // several LZMA chunks
  add("3 MiB text", {}, big);
  // Text around random data makes the encoder meet compressible and incompressible input in turn,
  // in both directions.
  Bytes mixed = textData(100000, 9);
  Bytes rnd = randomData(150000, 9);
  mixed.insert(mixed.end(), rnd.begin(), rnd.end());
  Bytes more = textData(100000, 10);
  mixed.insert(mixed.end(), more.begin(), more.end());
  add("text, random, text", {}, mixed);
  for (const Case& c : cases) {
    Bytes out = compress(c.c, c.data);
    bool ok = false;
    Bytes back = runXZ("-dc", out, &ok);
    EXPECT_TRUE(ok) << c.name;
    EXPECT_EQ(back, c.data) << c.name;
    // The same bytes go through our reader as well; the xz command catches mistakes that our
    // writer and reader might share.
    Decoded d = decompress(ReaderConfig{}, out);
    EXPECT_FALSE(d.err) << c.name << ": " << d.err.message();
    EXPECT_EQ(d.data, c.data) << c.name;
  }
}

}  // namespace
}  // namespace xz
