// ARM (32-bit, little-endian): BL with the condition "always" (top byte EB)
// carries a 24-bit word offset from the instruction's address plus 8, which
// becomes absolute.
#include "xz/filters/converter.h"

namespace xz::filters {
namespace {

class armConverter : public Converter {
 public:
  armConverter(uint32_t start, bool encode) : pos_(start), encode_(encode) {}

  size_t Convert(std::span<uint8_t> buf) override {
    uint8_t* b = buf.data();
    size_t i = 0;
    for (; i + 4 <= buf.size(); i += 4) {
      if (b[i + 3] != 0xEB) continue;
      uint32_t off = uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16;
      uint32_t pc = (pos_ + uint32_t(i) + 8) >> 2;
      off = encode_ ? off + pc : off - pc;
      b[i] = uint8_t(off);
      b[i + 1] = uint8_t(off >> 8);
      b[i + 2] = uint8_t(off >> 16);
    }
    pos_ += uint32_t(i);
    return i;
  }
  size_t MaxTail() const override { return 3; }

 private:
  uint32_t pos_;
  bool encode_;
};

}  // namespace

std::unique_ptr<Converter> newARMConverter(uint32_t start, bool encode) {
  return std::make_unique<armConverter>(start, encode);
}

}  // namespace xz::filters
