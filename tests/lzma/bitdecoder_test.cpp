#include "lzma/bitdecoder.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

namespace lzma {
namespace {

// Hands out its bytes one at a time, so that the checked flavour refills
// its window before every byte.
class trickle : public xio::ByteReader {
 public:
  explicit trickle(const std::vector<uint8_t>& d) : d_(d) {}
  xio::IOResult Read(std::span<uint8_t> p) override { return ReadWindow(p); }
  xio::Error Fill() override {
    if (i_ == d_.size()) return xio::ErrEOF;
    rpos_ = d_.data() + i_++;
    rend_ = rpos_ + 1;
    return xio::Error();
  }
  size_t used() const { return i_ - size_t(rend_ - rpos_); }

 private:
  const std::vector<uint8_t>& d_;
  size_t i_ = 0;
};

struct outcome {
  std::vector<uint32_t> values;
  uint32_t range, code;
  size_t used;
  std::array<uint16_t, 1024> probs;
  bool failed;
};

// Runs one kind of primitive on a fresh tree of probabilities set to p0,
// with the range decoder registers (range, code).
template <bool Checked>
outcome run(int kind, uint32_t range, uint32_t code, uint16_t p0, const std::vector<uint8_t>& in) {
  std::array<prob, 1024> probs;  // room for a literal state, a length or a distance codec
  for (prob& q : probs) q.p = p0;
  std::vector<uint8_t> padded = in;
  padded.resize(in.size() + 1024, 0);  // zeros, as the checked flavour reads after the end
  trickle src(in);
  xio::Error err;
  rcRegs r{range, code, padded.data(), padded.data() + padded.size(), padded.data()};
  if constexpr (Checked) r.ip = r.iend = r.wstart = nullptr;
  bitDecoder<Checked> b{r, &src, &err};
  outcome o;
  for (int rep = 0; rep < 6; rep++) {
    switch (kind) {
      case 0: o.values.push_back(b.bit(&probs[1 + rep])); break;
      case 1: o.values.push_back(b.bitv(&probs[1 + rep], probs[1 + rep].p)); break;
      case 2: o.values.push_back(b.template tree<3>(probs.data())); break;
      case 3: o.values.push_back(b.template tree<8>(probs.data())); break;
      case 4: o.values.push_back(b.revTree(probs.data(), 4)); break;
      case 5: o.values.push_back(b.direct(26)); break;
      case 6: o.values.push_back(b.tree(probs.data(), 5)); break;
      case 7: o.values.push_back(b.literal(probs.data())); break;
      case 8: o.values.push_back(b.matchedLiteral(probs.data(), 0xA5u + rep)); break;
      case 9: o.values.push_back(b.length(probs.data(), rep % 4)); break;
      case 10: o.values.push_back(b.distance(probs.data(), rep % 5, [](uint32_t) {})); break;
    }
  }
  o.range = r.range;
  o.code = r.code;
  if constexpr (Checked) {
    src.Consume(size_t(r.ip - r.wstart));
    o.used = src.used();
  } else {
    o.used = size_t(r.ip - padded.data());
  }
  o.failed = bool(err);
  for (size_t i = 0; i < probs.size(); i++) o.probs[i] = probs[i].p;
  return o;
}

// Both flavours of every primitive give the same values, registers,
// probabilities and input consumed, over a table of registers, probabilities
// and inputs; where the input is short, the checked flavour reports the end
// and goes on as if zeros followed.
TEST(BitDecoder, CheckedAndUncheckedAgree) {
  const uint32_t ranges[] = {1u << 24, (1u << 24) + 1, 0x12345678, 0x80000000, 0xFFFFFFFF};
  const uint16_t probsAt[] = {1, 31, 32, 1024, 2016, 2017};
  std::mt19937 rng(17);
  for (uint32_t range : ranges) {
    for (uint32_t code : {0u, 1u, range / 3, range / 2, range - 1}) {
      for (uint16_t p0 : probsAt) {
        for (size_t len : {size_t(0), size_t(3), size_t(40)}) {
          std::vector<uint8_t> in(len);
          for (auto& c : in) c = uint8_t(rng());
          for (int kind = 0; kind < 11; kind++) {
            outcome u = run<false>(kind, range, code, p0, in);
            outcome c = run<true>(kind, range, code, p0, in);
            ASSERT_EQ(c.values, u.values) << kind << " " << range << " " << code << " " << p0;
            ASSERT_EQ(c.range, u.range);
            ASSERT_EQ(c.code, u.code);
            ASSERT_EQ(c.probs, u.probs);
            ASSERT_EQ(c.failed, u.used > len) << "the end is reported when bytes were missing";
            if (!c.failed) {
              ASSERT_EQ(c.used, u.used);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace lzma
