// The one-call buffer functions of both formats: round trips, the output
// limit at and beyond its edge, and damaged input.
#include "xz/oneshot.h"

#include <gtest/gtest.h>

#include <functional>

#include "lzma/oneshot.h"
#include "lzma/preset.h"
#include "tests/xz/testutil.h"
#include "xz/preset.h"

namespace xz {
namespace {

using namespace xz::testing;

// One row per format, so that each test body runs unchanged over both.
struct Format {
  const char* name;
  std::function<xio::Result<Bytes>(const Bytes&)> compress;
  std::function<xio::Result<Bytes>(const Bytes&, size_t)> decompress;
  const char* peerArgs;  // xz options that read this format
};

// The -F option names the format to the xz command, so it does not have to detect it. Preset 1 is
// in range, so value is taken without looking at err.
const Format formats[] = {
    {"xz", [](const Bytes& d) { return CompressBuffer(d, PresetWriterConfig(1).value); },
     [](const Bytes& in, size_t limit) { return DecompressBuffer(in, limit); }, "-dc -F xz"},
    {"lzma", [](const Bytes& d) { return lzma::CompressBuffer(d, lzma::PresetWriterConfig(1).value); },
     [](const Bytes& in, size_t limit) { return lzma::DecompressBuffer(in, limit); }, "-dc -F lzma"},
};

// Text followed by random bytes, 230000 in all, so that one input has both a part that compresses
// well and a part that hardly does.
Bytes sample() {
  Bytes d = textData(200000);
  Bytes r = randomData(30000);
  d.insert(d.end(), r.begin(), r.end());
  return d;
}

TEST(OneShot, RoundTripsAndThePeerReadsThem) {
  for (const Format& f : formats) {
    for (const Bytes& data : {Bytes{}, toBytes("a"), sample()}) {
      xio::Result<Bytes> c = f.compress(data);
      ASSERT_FALSE(c.err) << f.name << ": " << c.err.message();
      // A limit of SIZE_MAX cannot be reached, so any error here comes from the data.
      xio::Result<Bytes> d = f.decompress(c.value, SIZE_MAX);
      EXPECT_FALSE(d.err) << f.name << ": " << d.err.message();
      EXPECT_EQ(d.value, data) << f.name;
      // The library's own round trip is checked in any case; only the comparison with the xz
      // command depends on its being installed.
      if (haveXZ()) {
        bool ok = false;
        EXPECT_EQ(runXZ(f.peerArgs, c.value, &ok), data) << f.name;
        EXPECT_TRUE(ok) << f.name;
      }
    }
  }
}

// The limit is an error only when there is more data than it allows, not when the output just
// reaches it. For the 230000 bytes of sample, a limit of 230000 succeeds, while 229999 fails and
// still returns 229999 bytes. By the same rule a limit of zero is enough for empty data.
TEST(OneShot, OutputLimit) {
  const Bytes data = sample();
  struct Case {
    const char* what;
    Bytes data;
    size_t limit;
    bool exceeded;
  };
  const Case cases[] = {
      {"limit exactly the size", data, data.size(), false},
      {"limit one byte short", data, data.size() - 1, true},
      {"limit far short", data, 1000, true},
      {"limit zero, data", data, 0, true},
      {"limit zero, empty data", {}, 0, false},
      {"limit one byte, one byte", toBytes("x"), 1, false},
  };
  for (const Format& f : formats) {
    for (const Case& c : cases) {
      xio::Result<Bytes> comp = f.compress(c.data);
      ASSERT_FALSE(comp.err);
      xio::Result<Bytes> d = f.decompress(comp.value, c.limit);
      if (c.exceeded) {
        // Both formats report the limit with the same lzma error value, so a caller needs only one
        // comparison.
        EXPECT_EQ(d.err, lzma::ErrOutputLimit) << f.name << ", " << c.what << ": " << d.err.message();
        // What was decoded up to the limit is handed out with the error.
        EXPECT_EQ(d.value, Bytes(c.data.begin(), c.data.begin() + c.limit)) << f.name << ", " << c.what;
      } else {
        EXPECT_FALSE(d.err) << f.name << ", " << c.what << ": " << d.err.message();
        EXPECT_EQ(d.value, c.data) << f.name << ", " << c.what;
      }
    }
  }
}

TEST(OneShot, DamagedInputIsAnError) {
  const Bytes data = sample();
  for (const Format& f : formats) {
    const Bytes good = f.compress(data).value;
    Bytes flipped = good;
    flipped[good.size() / 2] ^= 0x10;
    Bytes trailing = good;
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
    struct Case {
      const char* what;
      Bytes in;
    };
    const Case cases[] = {
        {"empty", {}},
        {"header only", Bytes(good.begin(), good.begin() + 13)},
        {"cut by one byte", Bytes(good.begin(), good.end() - 1)},
        {"one bit flipped", flipped},
        {"junk after the stream", trailing},
    };
    for (const Case& c : cases) {
      xio::Result<Bytes> d = f.decompress(c.in, SIZE_MAX);
      EXPECT_TRUE(d.err) << f.name << ", " << c.what;
      EXPECT_NE(d.err, lzma::ErrOutputLimit) << f.name << ", " << c.what;
      // ErrEOF is how a reader signals its regular end, so a caller could take it for success;
      // damage has to show up as some other error.
      EXPECT_NE(d.err, xio::ErrEOF) << f.name << ", " << c.what;
      // Output decoded before the damage was found may be returned, but never more than the
      // original size.
      EXPECT_LE(d.value.size(), data.size()) << f.name << ", " << c.what;
    }
  }
}

TEST(OneShot, ConfigurationErrors) {
  WriterConfig x;
  // 0x02 is not an accepted check ID. The configuration is rejected through the result's err, like
  // a failure on the data.
  x.CheckSum = 0x02;
  EXPECT_EQ(CompressBuffer(toBytes("abc"), x).err.message(), "xz: invalid flags");
  lzma::WriterConfig l;
  // One byte below the smallest dictionary, 4096.
  l.DictCap = 4095;
  EXPECT_EQ(lzma::CompressBuffer(toBytes("abc"), l).err.message(), "lzma: dictionary capacity is out of range");
}

}  // namespace
}  // namespace xz
