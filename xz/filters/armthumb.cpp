// ARM-Thumb: the BL pair of halfwords (F000-F7FF, then F800-FFFF) carries a
// 22-bit halfword offset from the instruction's address plus 4, which becomes
// absolute. Pairs start at even positions.
#include "xz/filters/converter.h"

namespace xz::filters {
namespace {

class armThumbConverter : public Converter {
 public:
  armThumbConverter(uint32_t start, bool encode) : pos_(start), encode_(encode) {}

  size_t Convert(std::span<uint8_t> buf) override {
    uint8_t* b = buf.data();
    size_t i = 0;
    while (i + 4 <= buf.size()) {
      if ((b[i + 1] & 0xF8) != 0xF0 || (b[i + 3] & 0xF8) != 0xF8) {
        i += 2;
        continue;
      }
      uint32_t off = uint32_t(b[i + 1] & 7) << 19 | uint32_t(b[i]) << 11 |
                     uint32_t(b[i + 3] & 7) << 8 | uint32_t(b[i + 2]);
      uint32_t pc = pos_ + uint32_t(i) + 4;
      off = ((encode_ ? (off << 1) + pc : (off << 1) - pc) >> 1);
      b[i + 1] = uint8_t(0xF0 | ((off >> 19) & 7));
      b[i] = uint8_t(off >> 11);
      b[i + 3] = uint8_t(0xF8 | ((off >> 8) & 7));
      b[i + 2] = uint8_t(off);
      i += 4;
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

std::unique_ptr<Converter> newARMThumbConverter(uint32_t start, bool encode) {
  return std::make_unique<armThumbConverter>(start, encode);
}

}  // namespace xz::filters
