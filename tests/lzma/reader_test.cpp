// The .lzma header and reader, over hand-made streams, committed fixtures
// written by xz, streams that xz writes at run time, and the conformance
// files.
#include "lzma/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/xio/bytes.h"
#include "lzma/header.h"
#include "opwriter.h"
#include "tests/resident.h"

namespace lzma {
namespace {

using bytes = std::vector<uint8_t>;

// Reads two hex digits and skips one separator per step, so "5d 00 " takes i = 0 and 3 and gives
// two bytes. The text must therefore have exactly one character between pairs; a trailing one is
// optional.
bytes hex(const std::string& s) {
  bytes b;
  for (size_t i = 0; i + 1 < s.size(); i += 3) b.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// A file that can't be opened gives an empty vector and no error, which is why the fixture tests
// assert that the result isn't empty before they use it.
bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

// The outcome of one read to the end. out keeps what was decoded before err, and opened tells a
// failure in NewReader from one in Read, which matters because a header with nothing after it also
// yields ErrEOF.
struct result {
  bool opened = false;  // NewReader succeeded
  bytes out;
  xio::Error err;  // ErrEOF for a clean end
  bool eosMarker = false;
};

// Runs NewReader and then Read until the first error, so err is set on return even for a good
// file, where it is ErrEOF. If NewReader fails, out stays empty and eosMarker stays false.
result readLzma(const bytes& file, ReaderConfig c = {}) {
  result r;
  xio::BytesReader in(file);
  auto rd = c.NewReader(&in);
  if (rd.err) {
    r.err = rd.err;
    return r;
  }
  r.opened = true;
  uint8_t buf[32768];
  for (;;) {
    xio::IOResult k = rd.value->Read(buf);
    // The bytes are appended before the error is looked at, since a Read may return both; testing
    // err first would lose the last piece of output.
    r.out.insert(r.out.end(), buf, buf + k.n);
    if (k.err) {
      r.err = k.err;
      break;
    }
  }
  r.eosMarker = rd.value->EOSMarker();
  return r;
}

// A .lzma file: header with the given fields, then the stream.
bytes lzmaFile(header h, const bytes& stream) {
  // The header is put in front of the stream. A size of 0 can't be made this way, because
  // marshalBinary writes it as eight 0xFF bytes, just like -1; tests that need a stated 0
  // overwrite bytes 5 to 12 afterwards.
  auto m = h.marshalBinary();
  EXPECT_FALSE(m.err);
  bytes f = stream;
  f.insert(f.begin(), m.value.begin(), m.value.end());
  return f;
}

// Pins the 13-byte layout: one properties byte, four bytes of dictionary capacity and eight of
// size, both little-endian. For {3, 0, 2} the first byte is (2 * 5 + 0) * 9 + 3 = 93 = 0x5D, and 8
// << 20 = 0x00800000 becomes 00 00 80 00.
TEST(Header, MarshalAndUnmarshal) {
  header h{{3, 0, 2}, 8 << 20, -1};
  auto m = h.marshalBinary();
  ASSERT_FALSE(m.err);
  EXPECT_EQ(bytes(m.value.begin(), m.value.end()), hex("5d 00 00 80 00 ff ff ff ff ff ff ff ff "));
  // A size of 0 is marshalled as unknown. Reading isn't symmetric: eight zero bytes unmarshal to a
  // size of 0, as the second row of the table below expects.
  h.size = 0;
  m = h.marshalBinary();
  EXPECT_EQ(bytes(m.value.begin() + 5, m.value.end()), bytes(8, 0xFF));
  h.size = 0x0102030405;
  m = h.marshalBinary();
  EXPECT_EQ(bytes(m.value.begin(), m.value.end()), hex("5d 00 00 80 00 05 04 03 02 01 00 00 00 "));

  header bad{{3, 0, 2}, -1, -1};
  EXPECT_EQ(bad.marshalBinary().err.message(), "lzma: DictCap -1 out of range");
  bad = header{{3, 9, 2}, 4096, -1};
  EXPECT_EQ(bad.marshalBinary().err.message(), "lzma: lp out of range");
  // A capacity of 100 marshals without error although ReaderConfig refuses anything below 4096;
  // the lower limit belongs to the reader's configuration and not to the header.
  header small{{3, 0, 2}, 100, -1};
  EXPECT_FALSE(small.marshalBinary().err);

  // Eight 0xFF bytes mean an unknown size, -1; any other size with the top bit set is refused
  // because it doesn't fit int64_t. The properties byte 0xe1 = 225 is the first invalid one, as
  // the largest valid code is (4 * 5 + 4) * 9 + 8 = 224. The last two rows are one byte short and
  // one byte long.
  struct Case {
    std::string data;
    const char* err;
    int64_t dictCap;
    int64_t size;
  } cases[] = {
      {"5d 00 00 80 00 ff ff ff ff ff ff ff ff ", "", 8 << 20, -1},
      {"5d 00 00 80 00 00 00 00 00 00 00 00 00 ", "", 8 << 20, 0},
      {"5d ff ff ff 7f ff ff ff ff ff ff ff 7f ", "", 0x7FFFFFFF, INT64_MAX},
      {"5d 00 00 00 80 ff ff ff ff ff ff ff ff ", "", 0x80000000, -1},
      {"5d ff ff ff ff ff ff ff ff ff ff ff ff ", "", 0xFFFFFFFF, -1},
      {"5d 00 00 80 00 00 00 00 00 00 00 00 80 ", "LZMA header: uncompressed size out of int64 range", 0, 0},
      {"5d 00 00 80 00 fe ff ff ff ff ff ff ff ", "LZMA header: uncompressed size out of int64 range", 0, 0},
      {"e1 00 00 80 00 ff ff ff ff ff ff ff ff ", "lzma: invalid properties code", 0, 0},
      {"5d 00 00 80 00 ff ff ff ff ff ff ff ", "lzma.unmarshalBinary: data has wrong length", 0, 0},
      {"5d 00 00 80 00 ff ff ff ff ff ff ff ff ff ", "lzma.unmarshalBinary: data has wrong length", 0, 0},
  };
  for (const Case& c : cases) {
    header u;
    bytes d = hex(c.data);
    xio::Error err = u.unmarshalBinary(d);
    EXPECT_EQ(err.message(), c.err) << c.data;
    if (!err) {
      EXPECT_EQ(u.properties, (Properties{3, 0, 2}));
      EXPECT_EQ(u.dictCap, c.dictCap);
      EXPECT_EQ(u.size, c.size);
    }
  }
  // A failed unmarshal must not leave old properties behind: z starts as {1, 1, 1} and has to come
  // back as zeros.
  header z;
  z.properties = {1, 1, 1};
  EXPECT_TRUE(z.unmarshalBinary(hex("e1 00 00 80 00 ff ff ff ff ff ff ff ff ")));
  EXPECT_EQ(z.properties, (Properties{0, 0, 0}));
}

// ValidHeader is stricter than unmarshalBinary: it also refuses capacities and sizes that parse
// but are unlikely in a real header, so that arbitrary data is less often taken for one.
TEST(Header, ValidHeader) {
  // Builds the 13 bytes by hand, low byte first, so that the cases don't depend on marshalBinary
  // and can hold values it would refuse or rewrite, such as a size of 0.
  auto make = [](uint8_t props, uint32_t cap, uint64_t size) {
    bytes b{props};
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(cap >> (8 * i)));
    for (int i = 0; i < 8; i++) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
    return b;
  };
  const uint64_t none = noHeaderSize;
  // The accepted capacities are 2^n and 2^n + 2^(n-1): 4096 is the first shape, 6144 = 4096 + 2048
  // the second, and 5000 is neither. 2^32 - 1 is accepted as a special case. A known size may be
  // at most 2^38, that value included.
  struct Case {
    bytes data;
    bool valid;
  } cases[] = {
      {make(0x5D, 1024, none), true},
      {make(0x5D, 1536, none), true},
      {make(0x5D, 4096, none), true},
      {make(0x5D, 6144, none), true},
      {make(0x5D, 8 << 20, none), true},
      {make(0x5D, 1u << 30, none), true},
      {make(0x5D, 3u << 29, none), true},
      // Every capacity of the two shapes, and 2^32 - 1, as encoders write
      // them; any other is taken for data that is no header.
      {make(0x5D, 1, none), true},
      {make(0x5D, 2, none), true},
      {make(0x5D, 3, none), true},
      {make(0x5D, 512, none), true},
      {make(0x5D, 768, none), true},
      {make(0x5D, 0x80000000, none), true},
      {make(0x5D, 0xC0000000, none), true},
      {make(0x5D, 0xFFFFFFFF, none), true},
      {make(0x5D, 5000, none), false},
      {make(0x5D, 0, none), false},
      {make(0x5D, 0x7FFFFFFF, none), false},
      {make(0x5D, 0x80000001, none), false},
      {make(0x5D, 0x40000001, none), false},
      {make(0x5D, 4096, uint64_t{1} << 38), true},
      {make(0x5D, 4096, (uint64_t{1} << 38) + 1), false},
      {make(0x5D, 4096, 0), true},
      {make(225, 4096, none), false},
      {bytes(12, 0), false},
      {bytes(14, 0), false},
  };
  for (size_t i = 0; i < std::size(cases); i++) EXPECT_EQ(ValidHeader(cases[i].data), cases[i].valid) << i;
}

TEST(Reader, ConfigAndStartErrors) {
  ReaderConfig c;
  c.fill();
  EXPECT_EQ(c.DictCap, 8 << 20);
  // 4095 is one below the smallest accepted capacity, and 4096 passes further down. Verify and
  // NewReader must report the same error, so the bad configuration is also tried on a file with a
  // proper header.
  for (int32_t cap : {4095, -1}) {
    ReaderConfig bad{cap};
    EXPECT_EQ(bad.Verify().message(), "lzma: dictionary capacity is out of range");
    EXPECT_EQ(readLzma(lzmaFile({{3, 0, 2}, 4096, -1}, bytes(5, 0)), bad).err.message(),
              "lzma: dictionary capacity is out of range");
  }
  EXPECT_FALSE(ReaderConfig{4096}.Verify());

  bytes hdr = lzmaFile({{3, 0, 2}, 4096, -1}, {});
  // The range coder's data must begin with a zero byte. Five bytes are appended so that the start
  // is complete and the value of the first one is what fails, not the length.
  bytes notZero = hdr;
  notZero.insert(notZero.end(), {1, 0, 0, 0, 0});
  struct Case {
    const char* name;
    bytes file;
    const char* err;
  } cases[] = {
      {"empty", {}, "lzma: unexpected EOF"},
      {"5 bytes", bytes(hdr.begin(), hdr.begin() + 5), "unexpected EOF"},
      {"header only", hdr, "EOF"},
      {"header and 3 bytes", lzmaFile({{3, 0, 2}, 4096, -1}, bytes(3, 0)), "EOF"},
      {"first byte not zero", notZero, "newRangeDecoder: first byte not zero"},
      {"bad properties", hex("e1 00 10 00 00 ff ff ff ff ff ff ff ff 00 00 00 00 00 "), "lzma: invalid properties code"},
  };
  for (const Case& k : cases) EXPECT_EQ(readLzma(k.file).err.message(), k.err) << k.name;
  // The callers can tell the two cases apart by error value: a cut inside the header is
  // ErrUnexpectedEOF, while a whole header with no stream after it gives ErrEOF from NewReader.
  EXPECT_EQ(readLzma(bytes(hdr.begin(), hdr.begin() + 5)).err, xio::ErrUnexpectedEOF);
  EXPECT_EQ(readLzma(hdr).err, xio::ErrEOF);
}

// Covers the ways a stream can end: by the stated size, by the marker, by both, or by neither. The
// size and the marker must agree when both are present.
TEST(Reader, StatedSizesAndMarker) {
  opWriter w;
  for (char ch : std::string("abcabcabc")) w.literal(static_cast<uint8_t>(ch));
  // Nine literals and a match of 20 make 29 bytes. The distance of 3 is shorter than the length,
  // so the match copies bytes it has just produced and the pattern goes on as abcabc...ab.
  w.match(3, 20);
  bytes noMarker = w.finish();
  // The same operations need a second writer, because finish() has already closed the first one's
  // range encoder and no marker can be added after that.
  opWriter m;
  for (char ch : std::string("abcabcabc")) m.literal(static_cast<uint8_t>(ch));
  m.match(3, 20);
  m.eos();
  bytes marker = m.finish();
  std::string want = "abcabcabc" + std::string("abcabcabcabcabcabcab");

  // With a size of 20 the match runs from byte 9 to byte 29 and so crosses the stated end. With 30
  // the marker arrives one byte early; eosMarker is still true there, since the marker was read
  // before the mismatch was reported.
  struct Case {
    const char* name;
    bytes stream;
    int64_t size;
    const char* err;
    bool eosMarker;
  } cases[] = {
      {"size", noMarker, 29, "EOF", false},
      {"marker", marker, -1, "EOF", true},
      {"size and marker", marker, 29, "EOF", true},
      {"size too small", noMarker, 20, "lzma: wrong uncompressed data size", false},
      {"size too big", marker, 30, "lzma: wrong uncompressed data size", true},
      {"no size, no marker", noMarker, -1, "unexpected EOF", false},
  };
  for (const Case& c : cases) {
    result r = readLzma(lzmaFile({{3, 0, 2}, 4096, c.size}, c.stream));
    EXPECT_EQ(r.err.message(), c.err) << c.name;
    EXPECT_EQ(r.eosMarker, c.eosMarker) << c.name;
    if (!strcmp(c.err, "EOF")) {
      EXPECT_EQ(std::string(r.out.begin(), r.out.end()), want) << c.name;
    }
  }

  // A stated size of 0 reads cleanly only when the marker comes first.
  opWriter e;
  e.eos();
  bytes zero = lzmaFile({{3, 0, 2}, 4096, -1}, e.finish());
  // Overwrites the size field, bytes 5 to 12, because marshalBinary would have written a size of 0
  // as unknown.
  for (int i = 5; i < 13; i++) zero[i] = 0;
  result r = readLzma(zero);
  EXPECT_EQ(r.err, xio::ErrEOF);
  EXPECT_TRUE(r.out.empty());
  // The first operation here is a literal, but a stated size of 0 leaves no room for output, so
  // the result must be errSize.
  bytes zeroLit = lzmaFile({{3, 0, 2}, 4096, -1}, noMarker);
  for (int i = 5; i < 13; i++) zeroLit[i] = 0;
  EXPECT_EQ(readLzma(zeroLit).err, errSize);
}

// The configured DictCap is a floor for the header's capacity: a header with 0 or 100 and a
// configuration of 4096 gives 4096. Without the raise, the match at distance 250 would reach past
// a dictionary of 100 bytes.
TEST(Reader, SmallHeaderCapacityIsRaised) {
  opWriter w;
  for (int i = 0; i < 300; i++) w.literal(static_cast<uint8_t>(i * 7));
  w.match(250, 100);  // reaches past a capacity of 100
  w.eos();
  bytes stream = w.finish();
  for (int64_t cap : {0, 100}) {
    bytes file = lzmaFile({{3, 0, 2}, cap, -1}, stream);
    xio::BytesReader in(file);
    auto rd = ReaderConfig{4096}.NewReader(&in);
    ASSERT_FALSE(rd.err);
    // The raised value is stored in the reader's header as well as used for the ring, so both must
    // show 4096.
    EXPECT_EQ(rd.value->h.dictCap, 4096);
    EXPECT_EQ(rd.value->d->Dict->Cap(), 4096);
    result r = readLzma(file, ReaderConfig{4096});
    EXPECT_EQ(r.err, xio::ErrEOF);
    EXPECT_EQ(r.out, w.data());
  }
  // The floor also applies to a header whose capacity is acceptable: 4096 with the default
  // configuration gives a ring of 8 << 20.
  bytes file = lzmaFile({{3, 0, 2}, 4096, -1}, stream);
  xio::BytesReader in(file);
  auto rd = ReaderConfig{}.NewReader(&in);
  ASSERT_FALSE(rd.err);
  EXPECT_EQ(rd.value->d->Dict->Cap(), 8 << 20);
}

TEST(Reader, HugeStatedDictionaryCostsNoMemory) {
  opWriter w;
  for (char ch : std::string("tiny")) w.literal(static_cast<uint8_t>(ch));
  w.eos();
  // The size is left unknown on purpose: a stated size would shrink the ring, and the test needs
  // one of nearly 2 GiB.
  bytes file = lzmaFile({{3, 0, 2}, 0x7FFFFFFF, -1}, w.finish());
  // Taken before NewReader so that the ring's allocation counts. The second measurement is made
  // while rd is still alive, so memory given back on destruction can't hide the cost.
  int64_t before = residentBytes();
  xio::BytesReader in(file);
  auto rd = ReaderConfig{}.NewReader(&in);
  ASSERT_FALSE(rd.err) << rd.err.c_str();
  uint8_t buf[16];
  xio::IOResult r = rd.value->Read(buf);
  EXPECT_EQ(std::string(buf, buf + r.n), "tiny");
  EXPECT_EQ(rd.value->d->Dict->Cap(), 0x7FFFFFFF);
  EXPECT_LT(residentBytes() - before, int64_t{64} << 20);
}

// A stream whose size the header states takes memory for the bytes it
// writes, also where the ring is backed with huge pages: the last huge page
// would otherwise be resident in full.
TEST(Reader, StatedSizeBoundsResidentRing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "resident memory is not meaningful under AddressSanitizer";
#endif
  // 3 MiB + 100 KiB ends shortly after the start of a second 2 MiB huge page. With that page
  // resident in full the ring would take 4194304 bytes, above the limit checked at the end,
  // 3248128 + 524288 = 3772416, so the test can tell the two apart.
  constexpr int64_t size = (int64_t{3} << 20) + (100 << 10);
  bytes file;
  {
    // The writer lives in its own block so that its copy of the data is freed before the baseline
    // is taken.
    opWriter w;
    int64_t n = 0;
    for (; n < 256; n++) w.literal(static_cast<uint8_t>(n * 7));
    // The distance of 256 repeats the opening literals, and 273 is the longest match LZMA can
    // code, which keeps the file small. The loop stops 264 bytes short of size, as another full
    // match would overshoot, and literals fill the rest.
    for (; n + 273 <= size; n += 273) w.match(256, 273);
    for (; n < size; n++) w.literal(1);
    file = lzmaFile({{3, 0, 2}, 8 << 20, size}, w.finish());
  }
  int64_t before = residentBytes();
  xio::BytesReader in(file);
  auto rd = ReaderConfig{}.NewReader(&in);
  ASSERT_FALSE(rd.err) << rd.err.c_str();
  // Allocated after the baseline, so its 64 KiB count against the 512 KiB of slack in the final
  // check.
  std::vector<uint8_t> buf(64 << 10);
  int64_t total = 0;
  xio::IOResult r;
  do {
    r = rd.value->Read(buf);
    total += static_cast<int64_t>(r.n);
  } while (!r.err);
  EXPECT_EQ(r.err, xio::ErrEOF) << r.err.c_str();
  EXPECT_EQ(total, size);
  EXPECT_LT(residentBytes() - before, size + (512 << 10));
}

// Files joined with cat read as one; anything else after a stream is an
// error that comes after the data before it.
TEST(Reader, JoinedStreamsAndTrailingData) {
  // Encodes text as literals only; without a marker the reader can find the end only from the size
  // in the header.
  auto stream = [](const std::string& text, bool marker) {
    opWriter w;
    for (char ch : text) w.literal(static_cast<uint8_t>(ch));
    if (marker) w.eos();
    return w.finish();
  };
  const bytes a = lzmaFile({{3, 0, 2}, 4096, -1}, stream("first ", true));
  // The stated 6 is the exact length of "sized ". It must stay so: the reader uses it to find
  // where the next header begins.
  const bytes sized = lzmaFile({{3, 0, 2}, 1 << 16, 6}, stream("sized ", false));
  const bytes other = lzmaFile({{3, 0, 2}, 0xFFFFFFFF, 5}, stream("third", true));
  // With no stated size the ring can't be reduced, so this stream needs all 4294967295 bytes and
  // is refused under the 1 MiB limit. The stream named other has the same dictionary field but
  // states a size of 5, which lets it through.
  const bytes bigDict = lzmaFile({{3, 0, 2}, 0xFFFFFFFF, -1}, stream("big", true));
  const bytes header(sized.begin(), sized.begin() + HeaderLen);
  auto cat = [](std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  ReaderConfig limited{4096, 1 << 20};
  // What follows a stream is judged by whether it forms a header: a lone 0x5D, text or zeros are
  // trailing data, but a complete valid header commits the reader to another stream, so a cut
  // after it is ErrUnexpectedEOF. In each failing row the output of the earlier streams must still
  // come out.
  struct Case {
    const char* name;
    bytes file;
    ReaderConfig config;
    std::string out;
    xio::Error err;  // ErrEOF for a clean end; empty to match errText
    std::string errText;
  } cases[] = {
      {"marker, then sized", cat({a, sized}), {}, "first sized ", xio::ErrEOF, ""},
      {"sized, then marker, then another dictionary", cat({sized, a, other}), {}, "sized first third", xio::ErrEOF, ""},
      {"the same file twice", cat({a, a}), {}, "first first ", xio::ErrEOF, ""},
      {"one byte after", cat({a, {0x5D}}), {}, "first ", ErrTrailingData, ""},
      {"text after", cat({a, bytes{'j', 'u', 'n', 'k', '\n'}}), {}, "first ", ErrTrailingData, ""},
      {"zeros after", cat({a, bytes(16, 0)}), {}, "first ", ErrTrailingData, ""},
      {"after a stated size", cat({sized, bytes(20, 'x')}), {}, "sized ", ErrTrailingData, ""},
      {"a header alone after", cat({a, header}), {}, "first ", xio::ErrUnexpectedEOF, ""},
      {"a cut stream after", cat({a, bytes(sized.begin(), sized.end() - 1)}), {}, "first sized", xio::ErrUnexpectedEOF, ""},
      {"a stream over the limit after", cat({a, bigDict}), limited, "first ", xio::Error(),
       "lzma: the stream needs a dictionary of 4294967295 bytes, more than the memory limit of 1048576 bytes"},
  };
  for (const Case& c : cases) {
    result r = readLzma(c.file, c.config);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out) << c.name;
    // An empty xio::Error tests as false and selects the comparison by text, which the limit error
    // needs because its message carries the numbers.
    if (c.err) {
      EXPECT_EQ(r.err, c.err) << c.name << ": " << r.err.c_str();
    } else {
      EXPECT_EQ(r.err.message(), c.errText) << c.name;
    }
  }
  EXPECT_EQ(ErrTrailingData.message(), "lzma: unexpected data after stream");
}

// Every dictionary field reads, up to 2^32 - 1. The ring is the stated
// dictionary, bounded by a stated size; the memory limit refuses what is
// left over it before allocating.
TEST(Reader, DictionaryFieldsAndTheRing) {
  opWriter w;
  for (char ch : std::string("ring ring")) w.literal(static_cast<uint8_t>(ch));
  w.eos();
  const bytes stream = w.finish();
  ReaderConfig limited{4096, 1 << 20};
  // The rows fit this rule: take the larger of the field and DictCap, then, if a size is stated,
  // no more than that size, but at least 4096. So 16 << 20 with size 100000 gives 100000, and
  // 0xFFFFFFFF with size 9 gives 4096. The limit is compared with the result: exactly 1 << 20
  // passes, 2 << 20 doesn't.
  struct Case {
    int64_t dict, size;
    ReaderConfig config;
    int64_t ring;  // 0: refused by the limit
  } cases[] = {
      {1, -1, {}, 8 << 20},
      {0x80000000, -1, {}, 0x80000000},
      {0xFFFFFFFF, -1, {}, 0xFFFFFFFF},
      {0xFFFFFFFF, 9, {}, 4096},
      {0xFFFFFFFF, 9, limited, 4096},
      {0xFFFFFFFF, -1, limited, 0},
      {2 << 20, -1, limited, 0},
      {1 << 20, -1, limited, 1 << 20},
      {16 << 20, 100000, {}, 100000},
  };
  for (const Case& c : cases) {
    bytes file = lzmaFile({{3, 0, 2}, c.dict, c.size}, stream);
    xio::BytesReader in(file);
    auto rd = c.config.NewReader(&in);
    if (c.ring == 0) {
      EXPECT_TRUE(rd.err) << c.dict;
      // Only the end of the message is matched, as the needed size at its start differs from row
      // to row.
      EXPECT_NE(rd.err.message().find("more than the memory limit of 1048576 bytes"), std::string::npos) << c.dict;
      continue;
    }
    ASSERT_FALSE(rd.err) << c.dict << ": " << rd.err.c_str();
    EXPECT_EQ(rd.value->d->Dict->Cap(), c.ring) << c.dict << " " << c.size;
    result r = readLzma(file, c.config);
    // The stream holds 9 bytes and a marker, so it ends cleanly with a size of 9 or an unknown
    // size. In the row that states 100000 the marker comes too early and errSize is due.
    EXPECT_EQ(r.err, c.size == 9 || c.size < 0 ? xio::ErrEOF : errSize) << c.dict;
  }
}

std::string sourceDir() { return TAMPXZ_SOURCE_DIR; }

TEST(Reader, FixturesWrittenByXz) {
  std::string dir = sourceDir() + "/tests/lzma/fixtures/";
  bytes want = readFile(dir + "input.bin");
  ASSERT_FALSE(want.empty()) << "missing " << dir << "input.bin";
  for (const char* name :
       {"preset0.lzma", "preset9e.lzma", "lc0lp4pb4-dict4k.lzma", "lc4lp0pb0.lzma", "lc1lp1pb1-hc4.lzma"}) {
    bytes file = readFile(dir + name);
    ASSERT_FALSE(file.empty()) << name;
    EXPECT_TRUE(ValidHeader(std::span<const uint8_t>(file).first(13))) << name;
    result r = readLzma(file);
    EXPECT_EQ(r.err, xio::ErrEOF) << name << ": " << r.err.c_str();
    // Compared inside EXPECT_TRUE so that a failure doesn't print both buffers in full.
    EXPECT_TRUE(r.out == want) << name;
    EXPECT_TRUE(r.eosMarker) << name;
  }
}

// Truncation at every offset and damaged bytes end in an error (or, for a
// damage the stream cannot detect, a clean end), never a crash or a hang.
TEST(Reader, DamagedInputEndsInAnError) {
  std::string dir = sourceDir() + "/tests/lzma/fixtures/";
  bytes file = readFile(dir + "lc0lp4pb4-dict4k.lzma");
  ASSERT_FALSE(file.empty());
  bytes want = readFile(dir + "input.bin");
  size_t prevOut = 0;
  for (size_t cut = 0; cut < file.size(); cut++) {
    result r = readLzma(bytes(file.begin(), file.begin() + static_cast<long>(cut)));
    ASSERT_TRUE(r.err) << cut;
    // Within the first five stream bytes NewReader itself fails, with the
    // source's EOF; later the reader reports the unexpected end.
    if (cut < 13 + 5) {
      // 13 header bytes and the 5 that start the range decoder make 18, so a cut at 17 still fails
      // in NewReader and a cut at 18 is the first to fail in Read.
      EXPECT_FALSE(r.opened) << cut;
    } else {
      ASSERT_EQ(r.err, xio::ErrUnexpectedEOF) << "truncated at " << cut;
    }
    // Everything decodable before the cut comes out: a prefix of the data
    // that grows with the cut, all of it when only the flush bytes are cut.
    ASSERT_LE(r.out.size(), want.size()) << cut;
    // std::equal reads as many bytes of want as r.out holds, so the size check above has to come
    // first.
    ASSERT_TRUE(std::equal(r.out.begin(), r.out.end(), want.begin())) << cut;
    ASSERT_GE(r.out.size(), prevOut) << cut;
    prevOut = r.out.size();
  }
  // The last cut in the loop is file.size() - 1, so prevOut now holds the output of a file that
  // lacks just its final byte.
  EXPECT_EQ(prevOut, want.size()) << "a file cut by one byte still yields all its data";
  // A fixed seed makes each run damage the same bytes, so a failing trial number can be
  // reproduced.
  std::mt19937 rng(5);
  for (int trial = 0; trial < 300; trial++) {
    bytes bad = file;
    // Offsets start at 13 to leave the header intact. XOR with a value from 1 to 255 can't be
    // zero, so the chosen byte does change.
    size_t at = 13 + rng() % (bad.size() - 13);
    bad[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    result r = readLzma(bad);
    // ErrEOF also counts as an error here, so damage that goes unnoticed passes; what is tested is
    // that reading stops and that the output stays bounded.
    ASSERT_TRUE(r.err) << trial;
    // Damaged data decodes to garbage only until the damage shows.
    ASSERT_LE(r.out.size(), 2 * want.size()) << trial;
  }
}

// The shell returns a nonzero status when the command is missing, so this doubles as a check that
// it is installed.
bool haveXz() { return std::system("xz --version >/dev/null 2>&1") == 0; }

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return t ? t : "/tmp";
}

// Every kind of stream xz writes, presets and option variants over lc, lp,
// pb and small dictionaries, decodes byte for byte.
TEST(Reader, StreamsWrittenByXz) {
  if (!haveXz()) GTEST_SKIP() << "the xz command is not installed";
  // The process id keeps test processes that run at the same time out of each other's files.
  std::string dir = tempDir() + "/tampxz-lzma-reader-" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  // About 300 KB: text-like words, binary noise and long repeats.
  bytes input;
  std::mt19937 rng(9);
  const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "\t", "epsilon "};
  while (input.size() < 200000) {
    const char* wd = words[rng() % 6];
    input.insert(input.end(), wd, wd + strlen(wd));
    if (rng() % 50 == 0) {
      for (int i = 0; i < 64; i++) input.push_back(static_cast<uint8_t>(rng()));
    }
  }
  input.insert(input.end(), input.begin() + 1000, input.begin() + 90000);
  std::string in = dir + "/input";
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(input.data()), static_cast<long>(input.size()));
  }
  std::vector<std::string> opts;
  for (int p = 0; p <= 9; p++) opts.push_back("-" + std::to_string(p));
  opts.push_back("-9e");
  opts.push_back("-0e");
  // lc + lp may be at most 4, so each is taken from 0 to 4 with the other held at 0; the mixed
  // case lc=2,lp=2 is added below.
  for (int lc = 0; lc <= 4; lc++) opts.push_back("--lzma1=preset=6,lc=" + std::to_string(lc) + ",lp=0");
  for (int lp = 0; lp <= 4; lp++) opts.push_back("--lzma1=preset=6,lc=0,lp=" + std::to_string(lp));
  for (int pb = 0; pb <= 4; pb++) opts.push_back("--lzma1=preset=1,pb=" + std::to_string(pb));
  for (const char* d : {"4KiB", "6KiB", "64KiB", "1MiB"}) opts.push_back(std::string("--lzma1=preset=6,dict=") + d);
  opts.push_back("--lzma1=preset=6,lc=2,lp=2,pb=4,dict=4KiB,mf=bt2");
  opts.push_back("--lzma1=preset=6,mode=fast,mf=hc3,nice=273");
  for (const std::string& o : opts) {
    std::string out = dir + "/out.lzma";
    // -c sends the result to standard output, so the input file stays in place for the next option
    // set.
    std::string cmd = "xz --format=lzma -T1 -c " + o + " " + in + " > " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    result r = readLzma(readFile(out));
    EXPECT_EQ(r.err, xio::ErrEOF) << o << ": " << r.err.c_str();
    EXPECT_TRUE(r.out == input) << o;
  }
  std::system(("rm -rf " + dir).c_str());
}

// The .lzma files of the conformance set behave as EXPECTED.tsv says.
TEST(Reader, ConformanceFiles) {
  const char* shared = std::getenv("TAMPXZ_SHARED_DIR");
  if (!shared) GTEST_SKIP() << "TAMPXZ_SHARED_DIR is not set (the folder beside the clone with the peer's conformance files)";
  std::string dir = std::string(shared) + "/conformance/";
  std::ifstream tsv(dir + "EXPECTED.tsv");
  if (!tsv) GTEST_SKIP() << "no " << dir << "EXPECTED.tsv: the peer's conformance files are kept outside the project, in ../shared";
  if (std::system("sha256sum --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sha256sum is not installed";
  std::string line;
  int checked = 0;
  while (std::getline(tsv, line)) {
    std::istringstream fields(line);
    std::string file, expect, sha;
    std::getline(fields, file, '\t');
    std::getline(fields, expect, '\t');
    std::getline(fields, sha, '\t');
    // The length is checked first because size() - 5 is unsigned and would wrap for a shorter
    // name. Rows for other formats are skipped and aren't counted.
    if (file.size() < 5 || file.substr(file.size() - 5) != ".lzma") continue;
    result r = readLzma(readFile(dir + file));
    if (expect == "error") {
      // A clean end is also a nonempty error, so ErrEOF has to be ruled out for files that are
      // expected to fail.
      EXPECT_TRUE(r.err && r.err != xio::ErrEOF) << file;
    } else {
      ASSERT_EQ(r.err, xio::ErrEOF) << file << ": " << r.err.c_str();
      std::string tmp = tempDir() + "/tampxz-conf-" + std::to_string(getpid());
      {
        // The inner block closes the stream, which flushes the output to disk before sha256sum
        // opens the file.
        std::ofstream f(tmp, std::ios::binary);
        f.write(reinterpret_cast<const char*>(r.out.data()), static_cast<long>(r.out.size()));
      }
      FILE* p = popen(("sha256sum " + tmp).c_str(), "r");
      // A SHA-256 digest is 64 hex digits. The extra byte stays zero and ends the string; the file
      // name that sha256sum prints after the digest isn't read.
      char got[65] = {0};
      ASSERT_EQ(fread(got, 1, 64, p), 64u);
      pclose(p);
      std::remove(tmp.c_str());
      EXPECT_EQ(std::string(got), sha) << file;
    }
    checked++;
  }
  // Without this, a table with no .lzma rows would pass without having tested anything.
  EXPECT_GT(checked, 0) << "no .lzma rows in EXPECTED.tsv";
}

}  // namespace
}  // namespace lzma
