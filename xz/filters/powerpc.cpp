// PowerPC (big-endian): "bl" (opcode 18 with AA 0 and LK 1) carries a 24-bit
// word offset, which becomes absolute.
#include "xz/filters/branch.h"

namespace xz::filters {
namespace {

// Assembles the word byte by byte, so the result is the same on a little-endian or a big-endian
// host and p needs no alignment.
inline uint32_t uint32BE(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

inline void putUint32BE(uint8_t* b, uint32_t w) {
  b[0] = uint8_t(w >> 24);
  b[1] = uint8_t(w >> 16);
  b[2] = uint8_t(w >> 8);
  b[3] = uint8_t(w);
}

struct powerPCStep {
  static constexpr size_t instrLen = 4;
  size_t convert(uint8_t* b, size_t n, uint32_t pos, bool encode) {
    return convertAligned<instrLen>(b, n, pos, encode, [](uint8_t* p, uint32_t pc, bool enc) {
      uint32_t w = uint32BE(p);
      if ((w & 0xFC000003) != 0x48000001) return;
      // With pc 0x1000, the word 0x48000101 (offset 0x100) becomes 0x48001101, and decoding
      // subtracts 0x1000 again. The mask drops carries past bit 25, so the sum wraps modulo 2^26
      // and stays reversible.
      uint32_t off = enc ? (w & 0x03FFFFFC) + pc : (w & 0x03FFFFFC) - pc;
      putUint32BE(p, 0x48000001 | (off & 0x03FFFFFC));
    });
  }
};

}  // namespace

std::unique_ptr<Converter> newPowerPCConverter(uint32_t start, bool encode) {
  return newBranchConverter<powerPCStep>(start, encode);
}

}  // namespace xz::filters
