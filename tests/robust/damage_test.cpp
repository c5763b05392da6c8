// A damage sweep over small .xz and .lzma files, ours and xz's: every
// truncation and a single-bit flip at every byte. Decompression must end in an
// error or in output that equals the original (for .xz, output whose check was
// verified), quickly and without a crash.
#include <gtest/gtest.h>

#include <chrono>

#include "lzma/reader.h"
#include "lzma/writer.h"
#include "tests/robust/robust_util.h"
#include "xz/reader.h"
#include "xz/writer.h"

namespace robust {
namespace {

struct Sample {
  std::string name;
  bool isXz;
  Bytes data;
};

// Decodes data; true when it decoded without error.
bool decode(const Sample& s, const Bytes& data, Bytes* out) {
  xio::BytesReader src(data);
  if (s.isXz) {
    auto r = xz::ReaderConfig{}.NewReader(&src);
    if (r.err) return false;
    return readAll(*r.value, out).ok();
  }
  lzma::ReaderConfig cfg;
  cfg.DictCap = lzma::MinDictCap;
  auto r = cfg.NewReader(&src);
  if (r.err) return false;
  return readAll(*r.value, out).ok();
}

std::vector<Sample> samples(const Bytes& original) {
  std::vector<Sample> v = {
      {"ours-crc64", true, ourXz(original, 0x04, 0)},
      {"ours-crc32-blocks", true, ourXz(original, 0x01, 1500)},
      {"ours-sha256", true, ourXz(original, 0x0A, 0)},
      {"ours-none", true, ourXz(original, 0x00, 0)},
      {"ours-lzma-marker", false, ourLzma(original, false)},
      {"ours-lzma-size", false, ourLzma(original, true)},
  };
  if (haveXz()) {
    bool ok1, ok2, ok3;
    v.push_back({"xz-crc64", true, runXz("-0", original, &ok1)});
    v.push_back({"xz-sha256-sizes", true, runXz("-0 --check=sha256 -T2 --block-size=1000", original, &ok2)});
    v.push_back({"xz-lzma", false, runXz("--format=lzma -0", original, &ok3)});
    EXPECT_TRUE(ok1 && ok2 && ok3) << "xz failed to compress the sample";
  }
  return v;
}

TEST(DamageSweep, TruncationsAndBitFlipsEndInErrorOrVerifiedOutput) {
  if (!haveXz()) std::fprintf(stderr, "xz not found: sweeping our own files only\n");
  const Bytes original = sample();
  for (const Sample& s : samples(original)) {
    SCOPED_TRACE(s.name);
    Bytes out;
    ASSERT_TRUE(decode(s, s.data, &out)) << "the undamaged file must decode";
    ASSERT_EQ(out, original);

    auto start = std::chrono::steady_clock::now();
    size_t silent = 0;  // flips that decoded without error to other data
    for (size_t cut = 0; cut < s.data.size(); cut++) {
      Bytes damaged(s.data.begin(), s.data.begin() + static_cast<ptrdiff_t>(cut));
      out.clear();
      if (decode(s, damaged, &out)) {
        EXPECT_EQ(out, original) << "truncation at " << cut << " gave other data without an error";
      }
    }
    for (size_t i = 0; i < s.data.size(); i++) {
      Bytes damaged = s.data;
      damaged[i] ^= static_cast<uint8_t>(1u << (i % 8));
      out.clear();
      if (decode(s, damaged, &out) && out != original) {
        // Only .lzma has no integrity check; an .xz flip must never pass.
        EXPECT_FALSE(s.isXz) << "flip at byte " << i << " gave other data without an error";
        silent++;
      }
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Each of the ~2n decodes works on a few KiB; a hang or a runaway decode
    // shows up as a sweep far beyond this bound.
    EXPECT_LT(secs, 120.0) << "sweep took " << secs << " s";
    if (!s.isXz) std::fprintf(stderr, "%s: %zu of %zu flips decoded to other data (no check in .lzma)\n",
                              s.name.c_str(), silent, s.data.size());
  }
}

}  // namespace
}  // namespace robust
