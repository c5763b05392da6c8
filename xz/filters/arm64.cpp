// ARM64: BL carries a 26-bit word offset, which becomes absolute. ADRP
// carries a 21-bit page offset; it becomes absolute only within 512 MiB
// (18 bits), since larger ones are rare and converting them would hurt more
// often than help. The result keeps 18 bits and their sign.
#include "xz/bits.h"
#include "xz/filters/converter.h"

namespace xz::filters {
namespace {

class arm64Converter : public Converter {
 public:
  arm64Converter(uint32_t start, bool encode) : pos_(start), encode_(encode) {}

  size_t Convert(std::span<uint8_t> buf) override {
    uint8_t* b = buf.data();
    size_t i = 0;
    for (; i + 4 <= buf.size(); i += 4) {
      uint32_t w = uint32LE(b + i);
      uint32_t pc = pos_ + uint32_t(i);
      if ((w >> 26) == 0x25) {  // BL
        uint32_t off = encode_ ? w + (pc >> 2) : w - (pc >> 2);
        putUint32LE(b + i, 0x94000000 | (off & 0x03FFFFFF));
      } else if ((w & 0x9F000000) == 0x90000000) {  // ADRP
        uint32_t imm = ((w >> 29) & 3) | ((w >> 3) & 0x1FFFFC);
        if (((imm + 0x20000) & 0x1C0000) != 0) continue;
        imm = encode_ ? imm + (pc >> 12) : imm - (pc >> 12);
        imm = (imm & 0x1FFFF) | ((0 - (imm & 0x20000)) & 0x1E0000);
        putUint32LE(b + i, (w & 0x9000001F) | (imm & 3) << 29 | (imm & 0x1FFFFC) << 3);
      }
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

std::unique_ptr<Converter> newARM64Converter(uint32_t start, bool encode) {
  return std::make_unique<arm64Converter>(start, encode);
}

}  // namespace xz::filters
