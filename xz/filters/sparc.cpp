// SPARC (big-endian): "call" carries a 30-bit word offset; when it lies
// within 16 MiB (its top eight bits all equal) it becomes absolute, kept to
// 22 bits and their sign.
#include "xz/filters/branch.h"

namespace xz::filters {
namespace {

struct sparcStep {
  static constexpr size_t instrLen = 4;
  size_t convert(uint8_t* b, size_t n, uint32_t pos, bool encode) {
    return convertAligned<instrLen>(b, n, pos, encode, [](uint8_t* p, uint32_t pc, bool enc) {
      uint32_t w = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
      uint32_t top = w >> 22;
      if (top != 0x100 && top != 0x1FF) return;
      uint32_t off = (enc ? (w << 2) + pc : (w << 2) - pc) >> 2;
      w = 0x40000000 | (((0 - ((off >> 22) & 1)) << 22) & 0x3FFFFFFF) | (off & 0x3FFFFF);
      p[0] = uint8_t(w >> 24);
      p[1] = uint8_t(w >> 16);
      p[2] = uint8_t(w >> 8);
      p[3] = uint8_t(w);
    });
  }
};

}  // namespace

std::unique_ptr<Converter> newSPARCConverter(uint32_t start, bool encode) {
  return newBranchConverter<sparcStep>(start, encode);
}

}  // namespace xz::filters
