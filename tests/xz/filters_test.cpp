// The delta and branch filters against the xz command, which serves as the
// reference for what each conversion does: raw streams through
//   xz --format=raw --FILTER --lzma2 -c | xz --format=raw --lzma2 -dc
// give the encoding direction, and the mirror image the decoding direction.
#include "xz/filters/filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "internal/xio/bytes.h"
#include "tests/xz/testutil.h"
#include "xz/filters/chain.h"
#include "xz/filters/converter.h"
#include "xz/filters/stream.h"
#include "xz/lzmafilter.h"

namespace xz {
namespace {

using namespace xz::testing;
using namespace xz::filters;

// One branch filter with what the tests need to build it here and to name it to xz. The bool
// passed to make selects the direction: true encodes, false decodes.
struct Kind {
  const char* name;  // the option of xz and tampxz
  std::unique_ptr<Converter> (*make)(uint32_t, bool);
  uint32_t start;  // a non-zero start offset the filter accepts
};

// Each offset is a multiple of the filter's instruction size, 16 for ia64, while x86 takes the odd
// 0x12345. The arm and ia64 offsets lie so close to 2^32 that addresses wrap around within the
// larger samples, after 256 and 65536 bytes. x86 must stay first, because X86Cases uses kinds[0].
const Kind kinds[] = {
    {"x86", newX86Converter, 0x12345},
    {"arm64", newARM64Converter, 0x7FFFF000},
    {"arm", newARMConverter, 0xFFFFFF00},
    {"armthumb", newARMThumbConverter, 0x1002},
    {"powerpc", newPowerPCConverter, 0x80000000},
    {"sparc", newSPARCConverter, 0x123450},
    {"ia64", newIA64Converter, 0xFFFF0000},
};

// Runs the xz pipeline "xz A -c | xz B -dc" over in.
Bytes xzPipe(const std::string& a, const std::string& b, const Bytes& in) {
  std::string ip = tempPath("pin"), op = tempPath("pout");
  writeFile(ip, in);
  // The filter options go before --lzma2, which has to be last in a chain. LZMA2 is undone by the
  // second command, so what remains is the conversion of a or the inverse conversion of b. Raw
  // streams carry no header, hence both sides have to be given the same preset.
  std::string cmd = "xz --format=raw " + a + " --lzma2=preset=0 -c <" + ip + " | xz --format=raw " +
                    b + " --lzma2=preset=0 -dc >" + op;
  // The shell reports the status of the last command in a pipeline, here that of the decoder.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Bytes out = readFile(op);
  std::remove(ip.c_str());
  std::remove(op.c_str());
  return out;
}

std::string option(const Kind& k, uint32_t start) {
  // A start of 0 leaves the argument out, which is the default offset.
  return "--" + std::string(k.name) + (start ? "=start=" + std::to_string(start) : "");
}

// Converts through convertWriter, written in pieces of the given size.
Bytes encodeInPieces(const Kind& k, uint32_t start, const Bytes& in, size_t piece) {
  xio::BytesBuffer out;
  convertWriter w(&out, k.make(start, true));
  // For empty input the loop does not run, so nothing is written and Close alone has to cope with
  // it. With data, piece must not be 0 or the loop would not advance.
  for (size_t i = 0; i < in.size(); i += piece) {
    size_t n = std::min(piece, in.size() - i);
    EXPECT_FALSE(xio::WriteAll(w, std::span<const uint8_t>(in).subspan(i, n)));
  }
  // The output is read after Close because an instruction split by the end of a write cannot be
  // converted until its remaining bytes, or the end of the data, are known.
  EXPECT_FALSE(w.Close());
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

// A source that hands out at most n bytes per read.
class trickleReader : public xio::Reader {
 public:
  trickleReader(const Bytes& b, size_t n) : r_(b), n_(n) {}
  xio::IOResult Read(std::span<uint8_t> p) override {
    // Shortening p before the call lets r_ keep track of the position and report the end as usual.
    return r_.Read(p.first(std::min(p.size(), n_)));
  }

 private:
  xio::BytesReader r_;
  size_t n_;
};

// Converts through convertReader, read in pieces of the given size from a
// source that delivers at most srcPiece bytes at a time.
Bytes decodeInPieces(std::unique_ptr<Converter> c, const Bytes& in, size_t piece,
                     size_t srcPiece = size_t(-1)) {
  trickleReader src(in, srcPiece);
  // The reader gets a pointer to src, so src is declared first and outlives it.
  convertReader r(&src, std::move(c));
  Bytes out;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    xio::IOResult k = r.Read(buf);
    // The bytes are taken before the error is looked at, since a read may deliver data and an
    // error together. The loop ends on an error alone; a read of 0 bytes without one simply goes
    // round again.
    out.insert(out.end(), buf.begin(), buf.begin() + k.n);
    if (k.err) {
      EXPECT_EQ(k.err, xio::ErrEOF);
      return out;
    }
  }
}

// Data dense in the instructions each converter looks for, so that
// neighbouring and overlapping candidates are common.
Bytes synthetic(const std::string& name, size_t n, uint64_t seed) {
  // The 16 extra bytes let the code below look ahead, up to r[i + 3], without a bounds check, even
  // at the end of b.
  Bytes r = randomData(n + 16, seed);
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    uint8_t x = r[i];
    if (name == "x86") {
      static const uint8_t hot[] = {0xE8, 0xE9, 0x00, 0xFF, 0xE8, 0x00, 0xFF, 0x12};
      // About half of the bytes come from hot, which holds the call and jump opcodes E8 and E9 and
      // the values 00 and FF that a nearby target has in its top byte. The top bit of x decides
      // and its low three bits pick the entry.
      b[i] = (x & 0x80) ? hot[x & 7] : r[i + 1];
    } else if (name == "armthumb") {
      // Halfwords are little endian, so the byte at an odd place is the high one; 0xF0 to 0xFF
      // there mark the two halves of a BL.
      b[i] = (i % 2 == 1 && (x & 1)) ? uint8_t(0xF0 | (x & 0x0F)) : r[i + 3];
    } else {
      b[i] = x;
    }
  }
  // Plant word-sized instructions at aligned and unaligned places.
  auto put32 = [&](size_t at, uint32_t w, bool big) {
    for (int k = 0; k < 4 && at + size_t(k) < n; k++) {
      // ARM code is little endian while PowerPC and SPARC words go in with the high byte first:
      // for k = 0 the big form takes bits 24 to 31, the little form bits 0 to 7.
      b[at + size_t(k)] = uint8_t(big ? w >> (24 - 8 * k) : w >> (8 * k));
    }
  };
  // The step is 4, or 8 when r[at] is a multiple of 3, so planted words often touch but now and
  // then leave four bytes of the earlier fill between them.
  for (size_t at = 0; at + 4 <= n; at += 4 + (r[at] % 3 == 0 ? 1 : 0) * 4) {
    uint32_t w = uint32_t(r[at]) | uint32_t(r[at + 1]) << 8 | uint32_t(r[at + 2]) << 16 |
                 uint32_t(r[at + 3]) << 24;
    if (name == "arm64") {
      // The four choices are a BL with a random 26-bit offset, an ADRP with a small immediate, an
      // ADRP with a wide one, and the random word itself. In the third, the XOR flips bits 5 to 23
      // when bit 23 is set, so that bit is clear in the result either way.
      uint32_t kinds4[] = {0x94000000 | (w & 0x03FFFFFF),
                           0x90000000 | (w & 0x6000001F) | (w & 0x1E0) << 3,
                           (0x90000000 | (w & 0x60FFFFFF)) ^ (w & 0x00800000 ? 0x00FFFFE0 : 0), w};
      put32(at, kinds4[r[at] & 3], false);
    } else if (name == "arm") {
      if (r[at] & 1) put32(at, 0xEB000000 | (w & 0xFFFFFF), false);
    } else if (name == "powerpc") {
      // This is a branch with the link bit set and the absolute bit clear; the mask keeps the
      // random offset away from those two low bits.
      if (r[at] & 1) put32(at, 0x48000001 | (w & 0x03FFFFFC), true);
    } else if (name == "sparc") {
      // Bits 22 to 29 are all set or all clear, the sign extension of a 22-bit offset, so both
      // backward and forward calls turn up.
      uint32_t top = (r[at] & 2) ? 0x7FC00000 : 0x40000000;
      if (r[at] & 1) put32(at, top | (w & 0x3FFFFF), true);
    }
  }
  if (name == "ia64") {
    for (size_t at = 0; at + 16 <= n; at += 16) {
      static const uint8_t templates[] = {0x10, 0x11, 0x12, 0x13, 0x16, 0x17, 0x18, 0x1C};
      // The low five bits of a bundle are its template, and the ones listed have a branch in slot
      // 2. The upper three bits already belong to slot 0 and stay random.
      b[at] = uint8_t((b[at] & 0xE0) | templates[r[at] & 7]);
      // Opcode 5 with bits 9 to 11 clear in slot 2 (bits 87 to 127).
      if (r[at + 1] & 1) {
        // The top four bits of byte 15 are the opcode of slot 2, here 5. The two lowest bits are
        // kept, and bit 2 is taken from the top bit of another random byte.
        b[at + 15] = uint8_t((b[at + 15] & 0x03) | 0x50 | (r[at + 2] & 0x80) >> 5);
        b[at + 11] = uint8_t(b[at + 11] & ~0x0E);
      }
    }
  }
  return b;
}

struct Sample {
  std::string what;
  Bytes data;
};

std::vector<Sample> samples(const std::string& name) {
  std::vector<Sample> s;
  for (const char* exe : {"/bin/ls", "/usr/bin/xz"}) {
    Bytes b = readFile(exe);
    // The limit keeps the many xz pipelines short. A program that yields no data is left out
    // instead of failing the test.
    if (b.size() > 400000) b.resize(400000);
    if (!b.empty()) s.push_back({exe, b});
  }
  // Neither size is a multiple of 4 or 16, so the data ends in an incomplete instruction.
  s.push_back({"synthetic", synthetic(name, 100003, 5)});
  s.push_back({"random", randomData(30001, 9)});
  // The lengths run from nothing to one byte more than a 16-byte IA-64 bundle, the largest unit,
  // so both incomplete and complete units occur at the end.
  for (size_t n = 0; n <= 17; n++)
    s.push_back({"short " + std::to_string(n), synthetic(name, n, n + 1)});
  return s;
}

TEST(BranchConverters, MatchXZInBothDirections) {
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  for (const Kind& k : kinds) {
    std::vector<Sample> all = samples(k.name);
    // One pipeline per sample and direction: concatenating the short ones
    // would not test their ends.
    for (uint32_t start : {uint32_t(0), k.start}) {
      for (const Sample& s : all) {
        std::string what = option(k, start) + " " + s.what;
        Bytes enc = xzPipe(option(k, start), "", s.data);
        EXPECT_EQ(encodeInPieces(k, start, s.data, 1 << 20), enc) << what;
        // The sample was never encoded, but a decoder accepts any bytes. Comparing on such input
        // checks decoding on its own, which a round trip could not do if both directions shared a
        // mistake.
        Bytes dec = xzPipe("", option(k, start), s.data);
        EXPECT_EQ(decodeInPieces(k.make(start, false), s.data, 1 << 20), dec) << what;
        // The larger samples are decoded again from xz's encoding in reads of 4096 bytes, so
        // instructions meet buffer ends. The short ones would fit into a single read.
        if (s.data.size() > 1000) {
          EXPECT_EQ(decodeInPieces(k.make(start, false), enc, 4096), s.data) << what;
        }
      }
    }
  }
}

Bytes fromHex(const std::string& h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// The x86 rules on small cases, with the results the xz pipeline gave for
// them, so that they hold where xz is missing too.
TEST(BranchConverters, X86Cases) {
  struct Case {
    std::string what, in, enc, dec;
    uint32_t start;
  };
  // The operand gets the address behind the 5-byte instruction added: in the first case 1 + 0 + 5
  // = 6, and decoding gives 1 - 5 = -4, stored as fcffffff. With start 0x100000 the sum is
  // 0x100006. In the jmp case 0x00ffffff + 5 = 0x01000004, and as bit 24 is set the top byte
  // becomes ff.
  const Case cases[] = {
      {"call forward", "e801000000", "e806000000", "e8fcffffff", 0},
      {"call backward", "0000e8fdffffff", "0000e804000000", "0000e8f6ffffff", 0},
      {"jmp, bit 24 repeated in the top byte", "e9ffffff0041", "e9040000ff41", "e9faffff0041", 0},
      {"start offset", "e801000000", "e806001000", "e8fcffefff", 0x100000},
      {"two E8 two and three bytes back block it", "41e8e841e841410000414141",
       "41e8e841e841410000414141", "41e8e841e841410000414141", 0},
      {"a near-looking byte under the earlier E8 is flipped", "e8e8fafffe00e8e8fafffe00",
       "e8e805000100e8e805000100", "e8e8f4fffe00e8e8eefffe00", 0},
      {"too short at the end", "0000e8000000", "0000e8000000", "0000e8000000", 0},
  };
  for (const Case& c : cases) {
    Bytes in = fromHex(c.in);
    EXPECT_EQ(encodeInPieces(kinds[0], c.start, in, in.size()), fromHex(c.enc)) << c.what;
    EXPECT_EQ(decodeInPieces(newX86Converter(c.start, false), in, 64), fromHex(c.dec)) << c.what;
  }
}

TEST(BranchConverters, PiecesOfEverySmallSizeGiveTheSameResult) {
  for (const Kind& k : kinds) {
    // 5007 bytes leave a remainder of 3 for 4-byte instructions and of 15 for bundles, so each run
    // also has to deal with a tail.
    Bytes data = synthetic(k.name, 5000 + 7, 11);
    Bytes whole = encodeInPieces(k, k.start, data, data.size());
    // Pieces up to 33 go past two whole bundles, so a unit can be split at any of its bytes or
    // arrive together with part of the next.
    for (size_t piece = 1; piece <= 33; piece++) {
      EXPECT_EQ(encodeInPieces(k, k.start, data, piece), whole) << k.name << " " << piece;
      EXPECT_EQ(decodeInPieces(k.make(k.start, false), whole, piece), data)
          << k.name << " " << piece;
      // Large reads over a source that delivers little at a time.
      EXPECT_EQ(decodeInPieces(k.make(k.start, false), whole, 8192, piece), data)
          << k.name << " source " << piece;
    }
  }
}

TEST(Delta, MatchesXZAndReadsInPieces) {
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  Bytes data = readFile("/bin/ls");
  data.resize(std::min<size_t>(data.size(), 70001));
  // 1 and 256 are the ends of the allowed range.
  for (int dist : {1, 2, 3, 4, 7, 100, 255, 256}) {
    std::string opt = "--delta=dist=" + std::to_string(dist);
    Bytes enc = xzPipe(opt, "", data);
    Bytes dec = xzPipe("", opt, data);
    auto writeDelta = [&](size_t piece) {
      xio::BytesBuffer out;
      // Each call builds a new converter, because delta coding depends on the preceding dist
      // bytes, which have to carry over between pieces but not between runs.
      convertWriter w(&out, newDeltaConverter(dist, true));
      for (size_t i = 0; i < data.size(); i += piece) {
        EXPECT_FALSE(xio::WriteAll(
            w, std::span<const uint8_t>(data).subspan(i, std::min(piece, data.size() - i))));
      }
      EXPECT_FALSE(w.Close());
      return Bytes(out.Bytes().begin(), out.Bytes().end());
    };
    EXPECT_EQ(writeDelta(1 << 20), enc) << dist;
    EXPECT_EQ(decodeInPieces(newDeltaConverter(dist, false), data, 1 << 20), dec) << dist;
    // Pieces shorter and longer than the distance.
    for (size_t piece : {size_t(1), size_t(3), size_t(255), size_t(257), size_t(40000)}) {
      EXPECT_EQ(writeDelta(piece), enc) << dist << " " << piece;
      EXPECT_EQ(decodeInPieces(newDeltaConverter(dist, false), enc, piece), data)
          << dist << " " << piece;
    }
  }
}

}  // namespace
}  // namespace xz

namespace xz {
namespace {

using namespace xz::testing;
using namespace xz::filters;

std::shared_ptr<filter> parsed(const std::string& name, const std::string& opts = "") {
  xio::Result<std::shared_ptr<filter>> f = ParseFilter(name, opts);
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_FALSE(f.err) << name << " " << opts << ": " << f.err.message();
  return f.value;
}

TEST(FilterRecords, ChainRoundTripsThroughTheBlockHeader) {
  blockHeader h;
  h.filters = {parsed("x86"), parsed("delta", "dist=256"), parsed("arm64", "start=4096"),
               std::make_shared<lzmaFilter>(1 << 20)};
  // Size and flags take 2 bytes and the records 2, 3, 6 and 3, together 16, which needs no
  // padding. With the CRC32 the header has 20 bytes, stored as 20 / 4 - 1 = 4.
  xio::Result<Bytes> b = h.MarshalBinary();
  ASSERT_FALSE(b.err) << b.err.message();
  // Size, flags (4 filters), x86 without properties, delta 255, ARM64 with
  // its offset, LZMA2.
  EXPECT_EQ(Bytes(b.value.begin(), b.value.begin() + 16),
            (Bytes{0x04, 0x03, 0x04, 0x00, 0x03, 0x01, 0xFF, 0x0A, 0x04, 0x00, 0x10, 0x00, 0x00,
                   0x21, 0x01, 0x10}));
  xio::BytesReader r(b.value);
  blockHeaderResult got = readBlockHeader(r);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.h.String(),
            "filter x86 filter delta dist 256 filter ARM64 start 0x1000 "
            "filter LZMA dict cap 0x100000");
}

TEST(FilterRecords, MalformedRecordsNameTheFilter) {
  struct Case {
    Bytes record;
    std::string want;
  };
  // Filter ids are uvarints, so 0x80 0x01 is the single id 0x80. The last record announces four
  // property bytes but holds two, and the error of the truncated source comes through without a
  // filter name.
  const Case cases[] = {
      {{0x03, 0x00}, "xz: delta filter (id 0x03): properties are not one byte"},
      {{0x03, 0x02, 0x00, 0x00}, "xz: delta filter (id 0x03): properties are not one byte"},
      {{0x04, 0x01, 0x00}, "xz: x86 filter (id 0x04): properties are neither empty nor 4 bytes"},
      {{0x07, 0x04, 0x02, 0x00, 0x00, 0x00},
       "xz: ARM filter (id 0x07): start offset 2 is not a multiple of 4"},
      {{0x06, 0x04, 0x08, 0x00, 0x00, 0x00},
       "xz: IA-64 filter (id 0x06): start offset 8 is not a multiple of 16"},
      {{0x08, 0x04, 0x01, 0x00, 0x00, 0x00},
       "xz: ARM-Thumb filter (id 0x08): start offset 1 is not a multiple of 2"},
      {{0x0A, 0x05, 0, 0, 0, 0, 0}, "xz: filter id 0x0a: properties size 5 too large"},
      {{0x0B, 0x00}, "xz: invalid filter id 0x0b"},
      {{0x02, 0x00}, "xz: invalid filter id 0x02"},
      {{0x80, 0x01, 0x00}, "xz: invalid filter id 0x80"},
      {{0x04, 0x04, 0x00, 0x00}, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    xio::BytesReader r(c.record);
    xio::Result<std::shared_ptr<filter>> f = readFilter(r);
    ASSERT_TRUE(f.err) << c.want;
    EXPECT_EQ(f.err.message(), c.want);
  }
  // Start offsets are kept; x86 takes any.
  const Bytes offset = {0x04, 0x04, 0x03, 0x00, 0x00, 0x80};
  xio::BytesReader r(offset);
  xio::Result<std::shared_ptr<filter>> f = readFilter(r);
  ASSERT_FALSE(f.err) << f.err.message();
  EXPECT_EQ(f.value->String(), "x86 start 0x80000003");
}

TEST(FilterRecords, ChainLimitsHold) {
  xio::BytesReader src(Bytes{});
  // The source is empty and the chain lacks LZMA2 at its end, so the error has to come from
  // checking the chain.
  xio::Result<std::unique_ptr<filterReader>> fr =
      newFilterReader(ReaderConfig{}, &src, {parsed("x86")});
  ASSERT_TRUE(fr.err);
  EXPECT_EQ(fr.err.message(), "xz: wrong last filter");
  WriterConfig c;
  // Filters lists what goes before LZMA2, which is added to the count: these four make five, and
  // the three at the end of the test make the permitted four.
  c.Filters = {parsed("x86"), parsed("delta"), parsed("arm"), parsed("sparc")};
  EXPECT_EQ(c.Verify().message(), "xz: more than four filters");
  // LZMA2 must not be listed here itself, as it can only stand at the end of the chain.
  c.Filters = {std::make_shared<lzmaFilter>(4096)};
  EXPECT_EQ(c.Verify().message(), "xz: last filter is not last");
  c.Filters = {parsed("x86"), parsed("delta"), parsed("arm")};
  EXPECT_FALSE(c.Verify());
}

TEST(FilterRecords, CommandLineNames) {
  struct Case {
    std::string name, opts, want;  // want: the filter's text or the error
  };
  // 4294967292 is 2^32 - 4, the largest multiple of 4 that fits 32 bits, and 4294967296 is the
  // first value that does not.
  const Case cases[] = {
      {"x86", "", "x86"},
      {"x86", "start=7", "x86 start 0x7"},
      {"arm64", "start=0x1000", "ARM64 start 0x1000"},
      {"powerpc", "start=4294967292", "PowerPC start 0xfffffffc"},
      {"delta", "", "delta dist 1"},
      {"delta", "dist=256", "delta dist 256"},
      {"delta", "dist=0", "--delta: distance 0 is not between 1 and 256"},
      {"delta", "dist=257", "--delta: distance 257 is not between 1 and 256"},
      {"delta", "start=4", "--delta: \"start=4\": want dist=N"},
      {"x86", "start=", "--x86: \"start=\": want start=OFFSET"},
      {"x86", "start=4294967296", "--x86: start offset 4294967296 does not fit 32 bits"},
      {"ia64", "start=8", "--ia64: start offset 8 is not a multiple of 16"},
      {"sparc", "dist=4", "--sparc: \"dist=4\": want start=OFFSET"},
  };
  for (const Case& c : cases) {
    xio::Result<std::shared_ptr<filter>> f = ParseFilter(c.name, c.opts);
    EXPECT_EQ(f.err ? f.err.message() : f.value->String(), c.want) << c.name << " " << c.opts;
  }
}

// Data for the stream tests: the start of a real executable, a piece of
// text and a tail that is no multiple of any instruction size.
Bytes program() {
  Bytes b = readFile("/bin/ls");
  b.resize(std::min<size_t>(b.size(), 150000));
  Bytes t = textData(20003, 3);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// The same chain written twice, in the order the filters are applied when encoding. LZMA2 is in
// neither form, because the test supplies it on both sides.
struct Chain {
  std::string xzOptions;  // for the xz command
  std::vector<std::pair<std::string, std::string>> ours;
};

std::vector<Chain> chains() {
  std::vector<Chain> v;
  for (const Kind& k : kinds) {
    // Without an offset the record has no properties, with one it has four bytes, so both forms of
    // the record are written and read.
    v.push_back({option(k, 0), {{k.name, ""}}});
    v.push_back({option(k, k.start), {{k.name, "start=" + std::to_string(k.start)}}});
  }
  v.push_back({"--delta=dist=4", {{"delta", "dist=4"}}});
  v.push_back({"--x86 --delta=dist=2", {{"x86", ""}, {"delta", "dist=2"}}});
  v.push_back({"--delta --arm64=start=64", {{"delta", ""}, {"arm64", "start=64"}}});
  return v;
}

TEST(FilteredStreams, InteropWithXZBothWays) {
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  for (const Bytes& data : {program(), Bytes{}}) {
    for (const Chain& ch : chains()) {
      std::string what = ch.xzOptions + " size " + std::to_string(data.size());
      WriterConfig wc;
      wc.DictCap = 1 << 20;
      for (const auto& [name, opts] : ch.ours) wc.Filters.push_back(parsed(name, opts));
      Bytes ours = compress(wc, data, 7777);
      // A stream without blocks takes 32 bytes: 12 of header, 8 of index and 12 of footer. More is
      // expected here even when data is empty.
      ASSERT_GT(ours.size(), 32u) << what;
      bool ok = false;
      EXPECT_EQ(runXZ("-dc", ours, &ok), data) << what;
      EXPECT_TRUE(ok) << what;
      Bytes theirs = runXZ(ch.xzOptions + " --lzma2=preset=1 -c", data, &ok);
      ASSERT_TRUE(ok) << what;
      // The same records in the block header as xz writes (for no data xz
      // writes no block).
      size_t hlen = (size_t(theirs[12]) + 1) * 4;
      // With empty data theirs[12] is the start of the index and not a header size, so hlen has a
      // meaning only inside this branch.
      if (!data.empty()) {
        // The range begins at the block flags and stops eight bytes before the end of the header,
        // leaving out the CRC32 and the four bytes in front of it.
        EXPECT_EQ(Bytes(ours.begin() + 13, ours.begin() + 12 + int(hlen) - 4 - 4),
                  Bytes(theirs.begin() + 13, theirs.begin() + 12 + int(hlen) - 4 - 4))
            << what;
      }
      for (size_t buf : {size_t(1), size_t(5), size_t(32 * 1024)}) {
        if (buf == 1 && data.size() > 50000) continue;  // slow, and covered by smaller pieces
        Decoded d = decompress(ReaderConfig{}, theirs, buf);
        EXPECT_FALSE(d.err) << what << ": " << d.err.message();
        EXPECT_EQ(d.data, data) << what << " buf " << buf;
      }
    }
  }
}

}  // namespace
}  // namespace xz

namespace xz {
namespace {

using namespace xz::testing;

// Errors below a filter reach the reader's caller, after the data that came
// before them.
TEST(FilteredStreams, ErrorsPassThroughTheChain) {
  Bytes data = program();
  WriterConfig wc;
  wc.Filters = {filters::ParseFilter("x86", "").value, filters::ParseFilter("delta", "").value};
  Bytes good = compress(wc, data);
  // The last byte of the CRC-64, before the index (its length from the
  // footer's backward size) and the footer.
  size_t end = good.size() - 12;
  // The backward size is stored as size / 4 - 1, so a value of 2 stands for an index of 12 bytes.
  // The two low bytes suffice for an index of up to 256 KiB.
  size_t indexLen = (size_t(good[end + 4]) | size_t(good[end + 5]) << 8) * 4 + 4;
  Bytes badCheck = good;
  // The block's data and headers stay intact, so all of it decodes before the mismatch is found;
  // hence atLeast is the full size in that case.
  badCheck[end - indexLen - 1] ^= 1;
  struct Case {
    std::string name;
    Bytes in;
    std::string err;
    size_t atLeast;  // bytes delivered before the error
  };
  // Half of the compressed file has to yield at least a quarter of the data, which shows that
  // decoded bytes are not lost when the error arrives.
  const Case cases[] = {
      {"cut in the data", Bytes(good.begin(), good.begin() + good.size() / 2), "unexpected EOF",
       data.size() / 4},
      {"check", badCheck, "xz: checksum error for block", data.size()},
  };
  for (const Case& c : cases) {
    for (size_t buf : {size_t(7), size_t(32 * 1024)}) {
      Decoded d = decompress(ReaderConfig{}, c.in, buf);
      ASSERT_TRUE(d.err) << c.name;
      EXPECT_NE(d.err.message().find(c.err), std::string::npos)
          << c.name << ": " << d.err.message();
      // This has to stop the test on failure, because std::equal below walks over d.data and would
      // run past the end of a shorter data.
      ASSERT_LE(d.data.size(), data.size()) << c.name;
      EXPECT_GE(d.data.size(), c.atLeast) << c.name << " " << buf;
      EXPECT_TRUE(std::equal(d.data.begin(), d.data.end(), data.begin())) << c.name << " " << buf;
    }
  }
}

}  // namespace
}  // namespace xz
