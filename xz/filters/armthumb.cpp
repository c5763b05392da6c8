// ARM-Thumb: the BL pair of halfwords (F000-F7FF, then F800-FFFF) carries a
// 22-bit halfword offset from the instruction's address plus 4, which becomes
// absolute. Pairs start at even positions.
#include "xz/filters/branch.h"

namespace xz::filters {
namespace {

struct armThumbStep {
  static constexpr size_t instrLen = 4;
  size_t convert(uint8_t* b, size_t n, uint32_t pos, bool encode) {
    size_t i = 0;
    while (i + 4 <= n) {
      if ((b[i + 1] & 0xF8) != 0xF0 || (b[i + 3] & 0xF8) != 0xF8) {
        i += 2;
        continue;
      }
      uint32_t off = uint32_t(b[i + 1] & 7) << 19 | uint32_t(b[i]) << 11 |
                     uint32_t(b[i + 3] & 7) << 8 | uint32_t(b[i + 2]);
      uint32_t pc = pos + uint32_t(i) + 4;
      off = ((encode ? (off << 1) + pc : (off << 1) - pc) >> 1);
      b[i + 1] = uint8_t(0xF0 | ((off >> 19) & 7));
      b[i] = uint8_t(off >> 11);
      b[i + 3] = uint8_t(0xF8 | ((off >> 8) & 7));
      b[i + 2] = uint8_t(off);
      i += 4;
    }
    return i;
  }
};

}  // namespace

std::unique_ptr<Converter> newARMThumbConverter(uint32_t start, bool encode) {
  return newBranchConverter<armThumbStep>(start, encode);
}

}  // namespace xz::filters
