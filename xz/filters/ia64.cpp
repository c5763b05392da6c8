// IA-64: code comes in 16-byte bundles of a 5-bit template and three 41-bit
// slots. In the slots that the template makes branch slots, an IP-relative
// call (opcode 5 with bits 9 to 11 clear) carries a 21-bit bundle offset
// (bits 13 to 32 and the sign in bit 36), which becomes absolute.
#include "xz/filters/branch.h"

namespace xz::filters {
namespace {

// Per template, the slots (bit s for slot s) that hold branch instructions.
constexpr uint8_t branchSlots[32] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0,
};

constexpr size_t bundleLen = 16;
constexpr int slotBits = 41;
constexpr int templateBits = 5;

struct ia64Step {
  static constexpr size_t instrLen = bundleLen;
  size_t convert(uint8_t* b, size_t n, uint32_t pos, bool encode) {
    return convertAligned<bundleLen>(b, n, pos, encode, [](uint8_t* bundle, uint32_t pc, bool enc) {
      uint32_t slots = branchSlots[bundle[0] & 0x1F];
      for (int s = 0; s < 3; s++) {
        if (!((slots >> s) & 1)) continue;
        int bitPos = templateBits + slotBits * s;
        uint8_t* p = bundle + bitPos / 8;
        int shift = bitPos % 8;
        // Six bytes hold the slot and at most seven bits either side of it.
        uint64_t raw = 0;
        for (int k = 0; k < 6; k++) raw |= uint64_t(p[k]) << (8 * k);
        uint64_t ins = raw >> shift;
        if (((ins >> 37) & 0xF) != 0x5 || ((ins >> 9) & 0x7) != 0) continue;
        uint32_t off = uint32_t((ins >> 13) & 0xFFFFF) | uint32_t((ins >> 36) & 1) << 20;
        off = (enc ? (off << 4) + pc : (off << 4) - pc) >> 4;
        ins &= ~(uint64_t(0x8FFFFF) << 13);
        ins |= uint64_t(off & 0xFFFFF) << 13 | uint64_t(off & 0x100000) << (36 - 20);
        raw = (raw & ((uint64_t(1) << shift) - 1)) | ins << shift;
        for (int k = 0; k < 6; k++) p[k] = uint8_t(raw >> (8 * k));
      }
    });
  }
};

}  // namespace

std::unique_ptr<Converter> newIA64Converter(uint32_t start, bool encode) {
  return newBranchConverter<ia64Step>(start, encode);
}

}  // namespace xz::filters
