// Codes match distances minus minDistance: a 6-bit slot chosen by the length
// class, then the extra bits of the slot (reverse trees for slots 4..13,
// direct bits plus a 4-bit reverse align tree above).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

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

// Where the probabilities of a distance codec lie, from its first one.
namespace distOffset {
constexpr size_t posSlot = 0;                        // 4 trees of 64, one per length class
constexpr size_t posModel = posSlot + lenStates * 64;  // 10 trees, slot s has 2^((s >> 1) - 1)
constexpr size_t align = posModel + 124;             // one tree of 16
constexpr size_t size = align + 16;                  // 396 probabilities in all
// The tree of slot s (startPosModel <= s < endPosModel) within posModel:
// the trees of 2, 2, 4, 4, ..., 32, 32 probabilities follow one another.
constexpr size_t posModelTree(uint32_t s) {
  uint32_t i = s - startPosModel, k = i >> 1;
  return (size_t{4} << k) - 4 + (i & 1) * (size_t{2} << k);
}
static_assert(posModelTree(endPosModel - 1) + 32 == 124, "posModel trees fill 124 entries");
}  // namespace distOffset

// A view of distOffset::size probabilities: inside a coder state it views
// the state's flat array; a codec made on its own gets storage of its own
// from init.
struct distCodec {
  std::array<treeCodec, lenStates> posSlotCodecs;
  std::array<treeReverseCodec, endPosModel - startPosModel> posModel;
  treeReverseCodec alignCodec;

  // Sets every probability to probInit (fresh trees).
  void init();
  // Views the distOffset::size probabilities at p.
  void bind(prob* p);
  // Codes dist = distance - 1 for the length code l.
  xio::Error Encode(rangeEncoder& e, uint32_t dist, uint32_t l);
  // Decodes dist for the length code l.
  xio::Result<uint32_t> Decode(rangeDecoder& d, uint32_t l);
  // Copies the probabilities of src; copying onto itself does nothing.
  void deepcopy(const distCodec& src) {
    prob* to = posSlotCodecs[0].tree.probs.data();
    const prob* from = src.posSlotCodecs[0].tree.probs.data();
    if (to != from) std::copy_n(from, distOffset::size, to);
  }

 private:
  std::shared_ptr<prob[]> own_;
};

}  // namespace lzma
