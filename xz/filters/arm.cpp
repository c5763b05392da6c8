// ARM (32-bit, little-endian): BL with the condition "always" (top byte EB)
// carries a 24-bit word offset from the instruction's address plus 8, which
// becomes absolute.
#include "xz/filters/branch.h"

namespace xz::filters {
namespace {

struct armStep {
  static constexpr size_t instrLen = 4;
  size_t convert(uint8_t* b, size_t n, uint32_t pos, bool encode) {
    return convertAligned<instrLen>(b, n, pos, encode, [](uint8_t* p, uint32_t pc, bool enc) {
      if (p[3] != 0xEB) return;
      uint32_t off = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
      uint32_t word = (pc + 8) >> 2;
      off = enc ? off + word : off - word;
      p[0] = uint8_t(off);
      p[1] = uint8_t(off >> 8);
      p[2] = uint8_t(off >> 16);
    });
  }
};

}  // namespace

std::unique_ptr<Converter> newARMConverter(uint32_t start, bool encode) {
  return newBranchConverter<armStep>(start, encode);
}

}  // namespace xz::filters
