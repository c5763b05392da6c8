// The library's presets give exactly what the command writes at -0 ... -9,
// for .xz and .lzma.
#include "xz/preset.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>

#include "internal/xio/bytes.h"
#include "lzma/preset.h"
#include "tests/xz/testutil.h"

namespace xz {
namespace {

using namespace xz::testing;

// Compresses data in a single write and returns the finished file. Checks here are EXPECT, because
// ASSERT cannot be used in a function that returns a value; a refused config therefore records a
// failure and returns empty bytes before w.value is touched.
Bytes compressLzma(const lzma::WriterConfig& c, const Bytes& data) {
  xio::BytesBuffer out;
  auto w = c.NewWriter(&out);
  EXPECT_FALSE(w.err) << w.err.message();
  if (w.err) return {};
  EXPECT_FALSE(w.value->Write(data).err);
  // Close must come before the buffer is copied, since the end of the output is only complete once
  // the writer has finished.
  EXPECT_FALSE(w.value->Close());
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

TEST(Preset, DictionaryCapacities) {
  const struct {
    int32_t preset;
    // In bytes: 256 << 10 is 262144 (256 KiB) and 64 << 20 is 64 MiB. Levels 3 and 4 share a size,
    // as do 5 and 6, so a level cannot be told from its dictionary alone.
    int32_t dictCap;
  } cases[] = {{0, 256 << 10}, {1, 1 << 20}, {2, 2 << 20}, {3, 4 << 20}, {4, 4 << 20},
               {5, 8 << 20},   {6, 8 << 20}, {7, 16 << 20}, {8, 32 << 20}, {9, 64 << 20}};
  for (const auto& c : cases) {
    EXPECT_EQ(lzma::PresetDictCap(c.preset).value, c.dictCap) << c.preset;
    auto l = lzma::PresetWriterConfig(c.preset);
    ASSERT_FALSE(l.err) << l.err.message();
    EXPECT_EQ(l.value.DictCap, c.dictCap);
    EXPECT_EQ(*l.value.Properties, (lzma::Properties{3, 0, 2}));
    auto x = PresetWriterConfig(c.preset);
    ASSERT_FALSE(x.err) << x.err.message();
    EXPECT_EQ(x.value.DictCap, c.dictCap);
    // Without the extreme flag, the xz config has this one matcher at all ten levels.
    EXPECT_EQ(x.value.Matcher, lzma::MatchAlgorithm::HashTable4);
    // The extreme variant keeps the dictionary and runs its level's parser
    // and effort, the same in both formats.
    auto le = lzma::PresetWriterConfig(c.preset, true);
    auto xe = PresetWriterConfig(c.preset, true);
    auto lvl = lzma::PresetExtremeLevel(c.preset);
    ASSERT_FALSE(le.err || xe.err || lvl.err);
    EXPECT_EQ(le.value.DictCap, c.dictCap);
    EXPECT_EQ(xe.value.DictCap, c.dictCap);
    EXPECT_EQ(le.value.Matcher, lvl.value.Parser);
    EXPECT_EQ(xe.value.Matcher, lvl.value.Parser);
    // The search effort is compared apart from the parser, and on the xz config only.
    EXPECT_EQ(xe.value.Matcher.Depth(), lvl.value.Depth);
    EXPECT_EQ(xe.value.Matcher.NiceLen(), lvl.value.NiceLen);
    EXPECT_FALSE(xe.value.Matcher.verify()) << c.preset;
  }
}

// The -e levels rise in effort: the fast parser at the low levels, the
// price-based one from -4e on, neither searching less than the level below
// with the same parser.
TEST(Preset, ExtremeLevelsRiseInEffort) {
  // Holds the level below; it is filled at the end of each round and not read while p is 0.
  lzma::ExtremeLevel prev;
  for (int32_t p = lzma::MinPreset; p <= lzma::MaxPreset; p++) {
    auto l = lzma::PresetExtremeLevel(p);
    ASSERT_FALSE(l.err);
    EXPECT_EQ(l.value.Parser, p < 4 ? lzma::MatchAlgorithm::Lazy : lzma::MatchAlgorithm::Optimal) << p;
    // Effort is compared only within one parser: at p = 4 the parser changes from Lazy to Optimal,
    // so depth and nice length may drop there. Equal effort on neighbouring levels passes.
    if (p > 0 && l.value.Parser == prev.Parser) {
      EXPECT_GE(l.value.Depth, prev.Depth) << p;
      EXPECT_GE(l.value.NiceLen, prev.NiceLen) << p;
    }
    prev = l.value;
  }
  EXPECT_EQ(lzma::PresetExtremeLevel(10).err.message(), "lzma: preset 10 out of range");
}

TEST(Preset, RefusedPresets) {
  const struct {
    int32_t preset;
    bool extreme;
    const char* want;
  } cases[] = {
      {-1, false, "lzma: preset -1 out of range"},
      {10, false, "lzma: preset 10 out of range"},
      {10, true, "lzma: preset 10 out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lzma::PresetWriterConfig(c.preset, c.extreme).err.message(), c.want);
    // The xz function must pass on the lzma error text unchanged, prefix included.
    EXPECT_EQ(PresetWriterConfig(c.preset, c.extreme).err.message(), c.want);
  }
  EXPECT_EQ(lzma::PresetDictCap(-1).err.message(), "lzma: preset -1 out of range");
  EXPECT_EQ(lzma::PresetDictCap(10).err.message(), "lzma: preset 10 out of range");
}

// Every preset of both formats, library against the built command.
TEST(Preset, SameBytesAsTheCommand) {
  std::string tampxz = std::string(TAMPXZ_BINARY_DIR) + "/cmd/tampxz/tampxz";
  if (!std::filesystem::exists(tampxz)) GTEST_SKIP() << "the tampxz program is not built: " << tampxz;
  Bytes data = textData(300000);
  // Together 370000 bytes, more than the 262144-byte dictionary of preset 0 but within the 1 MiB
  // of preset 1.
  Bytes tail = randomData(70000);
  data.insert(data.end(), tail.begin(), tail.end());
  std::string in = tempPath("preset_in"), out = tempPath("preset_out");
  // Removed on every way out, failed assertions included.
  struct Cleanup {
    // Own copies of the paths; the results of remove are ignored, so a file that was never created
    // does no harm.
    std::string a, b;
    ~Cleanup() {
      std::remove(a.c_str());
      std::remove(b.c_str());
    }
  } cleanup{in, out};
  writeFile(in, data);
  for (int32_t p = lzma::MinPreset; p <= lzma::MaxPreset; p++) {
    // Each string is pasted after -F, so "xz -e" supplies both the format and the extra flag.
    for (std::string format : {"xz", "lzma", "xz -e", "lzma -e"}) {
      // "lzma" has 4 characters and "xz -e" has 5, so only the strings with the flag are longer
      // than 4.
      bool extreme = format.size() > 4;
      std::string cmd = tampxz + " -c -" + std::to_string(p) + " -F " + format + " <" + in + " >" + out;
      int st = std::system(cmd.c_str());
      // system returns a wait status, not an exit code. Stopping here keeps a failed command's
      // output from being compared.
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << cmd;
      Bytes lib;
      if (format.substr(0, 2) == "xz") {
        lib = compress(PresetWriterConfig(p, extreme).value, data);
      } else {
        lib = compressLzma(lzma::PresetWriterConfig(p, extreme).value, data);
      }
      EXPECT_EQ(lib, readFile(out)) << cmd;
    }
  }
}

}  // namespace
}  // namespace xz
