// ARM64: BL carries a 26-bit word offset, which becomes absolute. ADRP
// carries a 21-bit page offset; it becomes absolute only within 512 MiB
// (18 bits), since larger ones are rare and converting them would hurt more
// often than help. The result keeps 18 bits and their sign.
#include "xz/bits.h"
#include "xz/filters/branch.h"

namespace xz::filters {
namespace {

struct arm64Step {
  static constexpr size_t instrLen = 4;
  size_t convert(uint8_t* b, size_t n, uint32_t pos, bool encode) {
    return convertAligned<instrLen>(b, n, pos, encode, [](uint8_t* p, uint32_t pc, bool enc) {
      uint32_t w = uint32LE(p);
      if ((w >> 26) == 0x25) {  // BL
        uint32_t off = enc ? w + (pc >> 2) : w - (pc >> 2);
        putUint32LE(p, 0x94000000 | (off & 0x03FFFFFF));
      } else if ((w & 0x9F000000) == 0x90000000) {  // ADRP
        uint32_t imm = ((w >> 29) & 3) | ((w >> 3) & 0x1FFFFC);
        if (((imm + 0x20000) & 0x1C0000) != 0) return;
        imm = enc ? imm + (pc >> 12) : imm - (pc >> 12);
        imm = (imm & 0x1FFFF) | ((0 - (imm & 0x20000)) & 0x1E0000);
        putUint32LE(p, (w & 0x9000001F) | (imm & 3) << 29 | (imm & 0x1FFFFC) << 3);
      }
    });
  }
};

}  // namespace

std::unique_ptr<Converter> newARM64Converter(uint32_t start, bool encode) {
  return newBranchConverter<arm64Step>(start, encode);
}

}  // namespace xz::filters
