// PowerPC (big-endian): "bl" (opcode 18 with AA 0 and LK 1) carries a 24-bit
// word offset, which becomes absolute.
#include "xz/filters/converter.h"

namespace xz::filters {
namespace {

inline uint32_t uint32BE(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

class powerPCConverter : public Converter {
 public:
  powerPCConverter(uint32_t start, bool encode) : pos_(start), encode_(encode) {}

  size_t Convert(std::span<uint8_t> buf) override {
    uint8_t* b = buf.data();
    size_t i = 0;
    for (; i + 4 <= buf.size(); i += 4) {
      uint32_t w = uint32BE(b + i);
      // The rewritten word keeps the opcode and both low bits that are tested here, so the decoder
      // picks out the same words as the encoder.
      if ((w & 0xFC000003) != 0x48000001) continue;
      uint32_t pc = pos_ + uint32_t(i);
      // At pc 0x1000 the encoder turns 0x48000101 into 0x48001101. Sums wrap at 26 bits, and
      // subtracting the same word-aligned pc restores the offset.
      uint32_t off = encode_ ? (w & 0x03FFFFFC) + pc : (w & 0x03FFFFFC) - pc;
      w = 0x48000001 | (off & 0x03FFFFFC);
      b[i] = uint8_t(w >> 24);
      b[i + 1] = uint8_t(w >> 16);
      b[i + 2] = uint8_t(w >> 8);
      b[i + 3] = uint8_t(w);
    }
    // Leftover bytes are not counted, so the caller must pass them again at the head of the next
    // piece.
    pos_ += uint32_t(i);
    return i;
  }
  size_t MaxTail() const override { return 3; }

 private:
  uint32_t pos_;
  bool encode_;
};

}  // namespace

std::unique_ptr<Converter> newPowerPCConverter(uint32_t start, bool encode) {
  return std::make_unique<powerPCConverter>(start, encode);
}

}  // namespace xz::filters
