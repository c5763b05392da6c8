/*
 * These tests compress byte vectors with the writer and check the result by decoding it again and
 * by looking at header bytes, errors and sizes. Most data goes through compress, which returns the
 * whole stream in one buffer; readBack then decodes it with the project's reader, and xzDecompress
 * with the xz command when that is installed. The round-trip tests cross the data from inputs with
 * the settings from configs, which depend on the length of each input. The later tests drive a
 * writer directly to pin down size limits, rejected settings, use after Close and the defaults
 * that Verify fills in.
 */
#include "lzma/writer.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "internal/xio/bytes.h"
#include "lzma/reader.h"
#include "xz_peer.h"

namespace lzma {
namespace {

using bytes = std::vector<uint8_t>;

// Compresses data with the configuration into one buffer.
xio::Result<bytes> compress(const WriterConfig& cfg, const bytes& data, size_t block = 7001) {
  xio::BytesBuffer out;
  auto w = cfg.NewWriter(&out);
  if (w.err) return {{}, w.err};
  // Feeding the data in blocks makes the writer carry its state across calls: 100000 bytes arrive
  // as 14 writes of 7001 and a last one of 1986. Empty data makes no write at all, so the stream
  // then comes from NewWriter and Close alone.
  for (size_t i = 0; i < data.size(); i += block) {
    size_t n = std::min(block, data.size() - i);
    auto r = w.value->Write(std::span<const uint8_t>(data.data() + i, n));
    if (r.err) return {{}, r.err};
    // A write that takes fewer bytes without giving an error would otherwise show up only later,
    // as a confusing mismatch after decoding.
    if (r.n != n) return {{}, xio::Error::New("short write")};
  }
  // Close has to come before the buffer is read: it completes the stream, and it is also where a
  // wrong stated size is reported.
  if (xio::Error err = w.value->Close()) return {{}, err};
  auto b = out.Bytes();
  // The result is a copy because out is destroyed when the function returns.
  return {bytes(b.begin(), b.end()), xio::Error()};
}

// Each call starts a shell to run xz, so keep it out of tight loops.
bool haveXz() { return xzpeer::available(); }
bool xzDecompress(const bytes& lz, bytes* out) { return xzpeer::decompress(lz, out); }

// Decompresses with our reader; also reports whether the stream ended with
// the marker.
xio::Error readBack(const bytes& lz, bytes* out, bool* marker) {
  xio::BytesReader src(lz);
  auto r = ReaderConfig{}.NewReader(&src);
  if (r.err) return r.err;
  out->clear();
  uint8_t buf[8192];
  for (;;) {
    auto n = r.value->Read(buf);
    // The bytes are appended before the error is looked at, so data delivered together with ErrEOF
    // is kept. The marker is queried only after the end was reached; on any other error *marker
    // stays untouched.
    out->insert(out->end(), buf, buf + n.n);
    if (n.err == xio::ErrEOF) break;
    if (n.err) return n.err;
  }
  *marker = r.value->EOSMarker();
  return xio::Error();
}

// Test inputs of the kinds the compressor meets.
std::vector<std::pair<std::string, bytes>> inputs() {
  std::vector<std::pair<std::string, bytes>> v;
  v.push_back({"empty", {}});
  v.push_back({"one byte", {'x'}});
  v.push_back({"long run", bytes(300000, 0)});
  bytes runs;
  // Lengths run from 1 to 700 and values cycle through 0, 1 and 2. For i = 19, 703 % 700 = 3 gives
  // a run of four bytes of value 1.
  for (int i = 0; i < 200; i++) runs.insert(runs.end(), static_cast<size_t>(1 + i * 37 % 700), uint8_t(i % 3));
  v.push_back({"mixed runs", runs});
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(42);
  bytes rnd(100000);
  for (auto& b : rnd) b = static_cast<uint8_t>(rng());
  v.push_back({"random", rnd});
  std::string text;
  for (int i = 0; i < 3000; i++) {
    // The first number repeats after 1000 lines and the second after 17, so no whole line recurs
    // within the 3000, yet long parts of them match.
    text += "line " + std::to_string(i * 7919 % 1000) + ": the quick brown fox {\"key\": [" +
            std::to_string(i % 17) + "]}\n";
  }
  // EveryPresetCapacityRoundTrips takes this entry by its index, 5. New inputs must go after it,
  // as the optional corpus files do.
  v.push_back({"text", bytes(text.begin(), text.end())});
  const char* shared = std::getenv("TAMPXZ_SHARED_DIR");
  if (shared) {
    for (const char* name : {"manpages.txt", "cxx-headers.tar", "ctest.elf", "ec2-api.json", "mime.xml",
                             "random.bin"}) {
      std::ifstream f(std::string(shared) + "/corpus/" + name, std::ios::binary);
      if (!f) continue;
      bytes b(200000);
      f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
      // A file shorter than 200000 bytes ends the read early; gcount gives what was really read
      // and the rest of the buffer is cut off.
      b.resize(static_cast<size_t>(f.gcount()));
      v.push_back({name, b});
    }
  }
  return v;
}

struct namedConfig {
  std::string name;
  WriterConfig cfg;
  bool xzAccepts;  // xz refuses LC + LP > 4 in .lzma files
};

// size must be the length of the data that will be compressed, since Close fails when a stated
// size is not met.
std::vector<namedConfig> configs(size_t size) {
  std::vector<namedConfig> v;
  WriterConfig def;
  v.push_back({"defaults", def, true});
  WriterConfig bt;
  bt.Matcher = MatchAlgorithm::BinaryTree;
  v.push_back({"binary tree", bt, true});
  WriterConfig sized;
  sized.Size = static_cast<int64_t>(size);
  v.push_back({"stated size", sized, true});
  WriterConfig sizedEOS = sized;
  sizedEOS.EOSMarker = true;
  sizedEOS.Matcher = MatchAlgorithm::BinaryTree;
  v.push_back({"stated size and marker", sizedEOS, true});
  WriterConfig small;
  // These are the lowest values accepted; ConfigurationErrors shows 4095 and 272 being refused.
  small.DictCap = 4096;
  small.BufSize = 273;
  v.push_back({"smallest dictionary and lookahead", small, true});
  WriterConfig props;
  props.Properties = Properties{0, 2, 0};
  v.push_back({"lc0 lp2 pb0", props, true});
  WriterConfig big;
  big.Properties = Properties{8, 4, 4};
  v.push_back({"lc8 lp4 pb4", big, false});
  return v;
}

TEST(Writer, RoundTripsThroughOurReader) {
  for (auto& [iname, data] : inputs()) {
    for (auto& c : configs(data.size())) {
      auto lz = compress(c.cfg, data);
      ASSERT_FALSE(lz.err) << iname << " / " << c.name << ": " << lz.err.message();
      bytes back;
      bool marker = false;
      xio::Error err = readBack(lz.value, &back, &marker);
      ASSERT_FALSE(err) << iname << " / " << c.name << ": " << err.message();
      ASSERT_TRUE(back == data) << iname << " / " << c.name;
      // The stream is judged against a verified copy, because Verify may turn EOSMarker on where
      // the configuration left it unset.
      WriterConfig v = c.cfg;
      ASSERT_FALSE(v.Verify());
      EXPECT_EQ(marker, v.EOSMarker) << iname << " / " << c.name;
    }
  }
}

TEST(Writer, RoundTripsThroughXz) {
  if (!haveXz()) GTEST_SKIP() << "the xz command is not installed";
  for (auto& [iname, data] : inputs()) {
    for (auto& c : configs(data.size())) {
      if (!c.xzAccepts) continue;
      auto lz = compress(c.cfg, data);
      ASSERT_FALSE(lz.err) << iname << " / " << c.name << ": " << lz.err.message();
      bytes back;
      ASSERT_TRUE(xzDecompress(lz.value, &back)) << iname << " / " << c.name;
      ASSERT_TRUE(back == data) << iname << " / " << c.name;
    }
  }
}

TEST(Writer, EveryPresetCapacityRoundTrips) {
  // The command's presets differ only in the dictionary capacity, 2^18 to
  // 2^26 bytes. Data that repeats after 300 KiB only matches with the larger
  // capacities.
  bytes data = inputs()[5].second;  // text
  bytes rnd(300 * 1024);
  std::mt19937 rng(3);
  for (auto& b : rnd) b = static_cast<uint8_t>(rng());
  data.insert(data.end(), rnd.begin(), rnd.end());
  // The repeat lies 307200 bytes back, beyond 2^18 = 262144 but within 2^20. Only the larger
  // capacities can therefore save most of these 50000 random bytes, which the 40000 byte margin
  // below checks.
  data.insert(data.end(), rnd.begin(), rnd.begin() + 50000);
  size_t smallest = 0;
  // 18 must stay first: its result sets smallest, which every later capacity is compared with.
  for (int exp : {18, 20, 21, 22, 23, 24, 25, 26}) {
    WriterConfig cfg;
    cfg.Properties = Properties{3, 0, 2};
    cfg.DictCap = 1 << exp;
    auto lz = compress(cfg, data);
    ASSERT_FALSE(lz.err) << exp;
    // The properties byte is (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9 + 3 = 93 = 0x5D.
    EXPECT_EQ(lz.value[0], 0x5D);
    // The capacity is little-endian in bytes 1 to 4. For 2^20 they are 00 00 10 00, and 0x10 << 16
    // gives 1048576.
    EXPECT_EQ(lz.value[1] | lz.value[2] << 8 | lz.value[3] << 16 | uint32_t(lz.value[4]) << 24, 1u << exp);
    if (exp == 18) smallest = lz.value.size();
    if (exp > 18) {
      EXPECT_LT(lz.value.size() + 40000, smallest) << "the repeat is found with 2^" << exp;
    }
    bytes back;
    bool marker = false;
    ASSERT_FALSE(readBack(lz.value, &back, &marker)) << exp;
    ASSERT_TRUE(back == data) << exp;
    if (haveXz()) {
      ASSERT_TRUE(xzDecompress(lz.value, &back)) << exp;
      ASSERT_TRUE(back == data) << exp;
    }
  }
}

TEST(Writer, DefaultHeaderAndEmptyStream) {
  auto lz = compress(WriterConfig{}, {});
  ASSERT_FALSE(lz.err);
  // Properties byte, then the capacity 0x00800000 (8 MiB) in little-endian order, then eight 0xFF
  // bytes for an unknown size.
  const bytes header = {0x5D, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_GE(lz.value.size(), header.size() + 5);
  EXPECT_EQ(bytes(lz.value.begin(), lz.value.begin() + 13), header);
  EXPECT_EQ(lz.value[13], 0) << "a range coded stream starts with a zero byte";
  // The marker alone needs only a few bytes beyond the five of the flush.
  EXPECT_LE(lz.value.size(), 13u + 5 + 8);
}

TEST(Writer, StatedSize) {
  WriterConfig cfg;
  cfg.Size = 100;
  xio::BytesBuffer out;
  auto w = cfg.NewWriter(&out);
  ASSERT_FALSE(w.err);
  bytes data(150, 'q');
  // The writer takes the 100 bytes that fit and refuses the other 50. The stated size is then met
  // exactly, so Close succeeds in spite of the earlier error.
  auto r = w.value->Write(data);
  EXPECT_EQ(r.n, 100u);
  EXPECT_EQ(r.err, ErrNoSpace);
  ASSERT_FALSE(w.value->Close());
  auto b = out.Bytes();
  // Size 100 in the header, and no marker: xz decodes exactly 100 bytes.
  EXPECT_EQ(b[5], 100);
  for (int i = 6; i < 13; i++) EXPECT_EQ(b[i], 0);
  if (haveXz()) {
    bytes back;
    ASSERT_TRUE(xzDecompress(bytes(b.begin(), b.end()), &back));
    EXPECT_EQ(back, bytes(100, 'q'));
  }

  // The second stream is appended to the same buffer; only its errors matter from here on.
  auto w2 = cfg.NewWriter(&out);
  ASSERT_FALSE(w2.err);
  ASSERT_FALSE(w2.value->Write(bytes(60, 'q')).err);
  // Too little data can be noticed only at Close, as more writes could still have followed the 60
  // bytes.
  EXPECT_EQ(w2.value->Close(), errSize);
  EXPECT_EQ(errSize.message(), "lzma: wrong uncompressed data size");
}

TEST(Writer, ConfigurationErrors) {
  auto with = [](auto f) {
    WriterConfig c;
    f(c);
    return c;
  };
  // The first three bad property sets break several limits at once, so their messages also fix the
  // order of the checks: lc, then lp, then pb.
  struct tc {
    const char* name;
    WriterConfig cfg;
    const char* err;  // nullptr: accepted
  } cases[] = {
      {"defaults", {}, nullptr},
      {"lc 9", with([](WriterConfig& c) { c.Properties = Properties{9, 5, 5}; }), "lzma: lc out of range"},
      {"lp 5", with([](WriterConfig& c) { c.Properties = Properties{3, 5, 5}; }), "lzma: lp out of range"},
      {"pb 5", with([](WriterConfig& c) { c.Properties = Properties{3, 0, 5}; }), "lzma: pb out of range"},
      {"lc 8 lp 4", with([](WriterConfig& c) { c.Properties = Properties{8, 4, 4}; }), nullptr},
      {"dict 4095", with([](WriterConfig& c) { c.DictCap = 4095; }), "lzma: dictionary capacity is out of range"},
      {"dict negative", with([](WriterConfig& c) { c.DictCap = -1; }), "lzma: dictionary capacity is out of range"},
      {"dict 4096", with([](WriterConfig& c) { c.DictCap = 4096; }), nullptr},
      {"lookahead 272", with([](WriterConfig& c) { c.BufSize = 272; }), "lzma: lookahead buffer size too small"},
      {"lookahead 273", with([](WriterConfig& c) { c.BufSize = 273; }), nullptr},
      {"negative size", with([](WriterConfig& c) {
         c.SizeInHeader = true;
         c.Size = -1;
       }),
       "lzma: negative size not supported"},
      {"matcher 4", with([](WriterConfig& c) { c.Matcher = MatchAlgorithm(4); }),
       "lzma: unsupported match algorithm value"},
      {"nice length 1", with([](WriterConfig& c) { c.Matcher = MatchAlgorithm(MatchAlgorithm::Lazy, 8, 1); }),
       "lzma: unsupported match algorithm value"},
      {"nice length 274",
       with([](WriterConfig& c) { c.Matcher = MatchAlgorithm(MatchAlgorithm::Optimal, 8, 274); }),
       "lzma: unsupported match algorithm value"},
      {"negative depth", with([](WriterConfig& c) { c.Matcher = MatchAlgorithm(MatchAlgorithm::Lazy, -1, 0); }),
       "lzma: unsupported match algorithm value"},
      {"lazy, defaults", with([](WriterConfig& c) { c.Matcher = MatchAlgorithm::Lazy; }), nullptr},
  };
  for (auto& c : cases) {
    // Verify changes the configuration it is called on. Working on a copy leaves c.cfg as given,
    // so NewWriter below has to reject it by itself.
    WriterConfig v = c.cfg;
    xio::Error err = v.Verify();
    if (!c.err) {
      EXPECT_FALSE(err) << c.name << ": " << err.message();
      continue;
    }
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.message(), c.err) << c.name;
    xio::BytesBuffer out;
    auto w = c.cfg.NewWriter(&out);
    EXPECT_TRUE(w.err) << c.name;
    EXPECT_EQ(out.Len(), 0u) << c.name << ": nothing is written";
  }
}

TEST(Writer, UseAfterClose) {
  xio::BytesBuffer out;
  auto w = WriterConfig{}.NewWriter(&out);
  ASSERT_FALSE(w.err);
  ASSERT_FALSE(w.value->Write(bytes(1000, 'a')).err);
  ASSERT_FALSE(w.value->Close());
  // The length is taken after Close, so it covers the finished stream; the refused calls below
  // must not change it.
  size_t n = out.Len();
  EXPECT_EQ(w.value->Write(bytes(10, 'b')).err, errClosed);
  EXPECT_EQ(w.value->Close(), errClosed);
  EXPECT_EQ(out.Len(), n) << "nothing is added to a finished stream";
}

TEST(Writer, VerifyFillsDefaults) {
  WriterConfig c;
  ASSERT_FALSE(c.Verify());
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(*c.Properties, (Properties{3, 0, 2}));
  EXPECT_EQ(c.DictCap, 8388608);
  EXPECT_EQ(c.BufSize, 4096);
  EXPECT_FALSE(c.SizeInHeader);
  EXPECT_TRUE(c.EOSMarker);
  WriterConfig s;
  // A nonzero Size is enough: Verify sets SizeInHeader from it and leaves the marker off, since
  // the size already tells where the data ends.
  s.Size = 5;
  ASSERT_FALSE(s.Verify());
  EXPECT_TRUE(s.SizeInHeader);
  EXPECT_FALSE(s.EOSMarker);
  // Stating size 0 states no size; the marker is then the only end.
  WriterConfig z;
  z.SizeInHeader = true;
  ASSERT_FALSE(z.Verify());
  EXPECT_TRUE(z.EOSMarker);
}

}  // namespace
}  // namespace lzma
