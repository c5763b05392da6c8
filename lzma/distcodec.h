// Codes match distances minus minDistance: a 6-bit slot chosen by the length
// class, then the extra bits of the slot (reverse trees for slots 4..13,
// direct bits plus a 4-bit reverse align tree above).
#pragma once

#include <array>
#include <cstdint>

#include "internal/xio/io.h"
#include "lzma/directcodec.h"
#include "lzma/treecodecs.h"

namespace lzma {

constexpr uint32_t lenStates = 4;      // length classes for the slot
constexpr int posSlotBits = 6;         // 64 slots
constexpr uint32_t startPosModel = 4;  // first slot with extra bits
constexpr uint32_t endPosModel = 14;   // first slot with direct extra bits
constexpr int alignBits = 4;           // low bits coded by the align tree
constexpr uint32_t ntz32Const = 0x4D7651F;

// The length class of a length code l: l for l < 4, else 3.
inline uint32_t lenState(uint32_t l) { return l < lenStates ? l : lenStates - 1; }

// The number of leading zero bits of x (32 for 0).
uint32_t nlz32(uint32_t x);

struct distCodec {
  std::array<treeCodec, lenStates> posSlotCodecs;
  std::array<treeReverseCodec, endPosModel - startPosModel> posModel;
  treeReverseCodec alignCodec;

  // Makes fresh trees.
  void init();
  // Codes dist = distance - 1 for the length code l.
  xio::Error Encode(rangeEncoder& e, uint32_t dist, uint32_t l);
  // Decodes dist for the length code l.
  xio::Result<uint32_t> Decode(rangeDecoder& d, uint32_t l);
  void deepcopy(const distCodec& src) {
    if (this != &src) *this = src;
  }
};

}  // namespace lzma
