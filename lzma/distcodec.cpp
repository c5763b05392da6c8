/*
 * Maps a distance to a slot plus extra bits and sends each part through its own coder, while
 * decoding passes the whole run of probabilities to the bit decoder. The trees are only views into
 * one flat array, so bind or init has to come before any coding.
 */
#include "lzma/distcodec.h"

#include "lzma/bitdecoder.h"

namespace lzma {

namespace {

// The de Bruijn table of ntz32Const: entry (ntz32Const << k) >> 27 is k.
struct ntzTable {
  int8_t v[32];
  constexpr ntzTable() : v() {
    for (int k = 0; k < 32; k++) v[static_cast<uint32_t>(ntz32Const << k) >> 27] = static_cast<int8_t>(k);
  }
};
constexpr ntzTable ntz32Table;

}  // namespace

uint32_t nlz32(uint32_t x) {
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  // All ones would wrap to 0 in the x + 1 below, which is no power of two.
  if (x == 0xFFFFFFFF) return 0;
  // The smeared x plus one is a power of two, and the table gives its exponent: 5 becomes 7, then
  // 8, entry 3, result 29.
  return 32 - static_cast<uint32_t>(ntz32Table.v[((x + 1) * ntz32Const) >> 27]);
}

void distCodec::bind(prob* p) {
  own_.reset();
  for (uint32_t i = 0; i < lenStates; i++) {
    posSlotCodecs[i].tree = viewProbTree(p + distOffset::posSlot + 64 * i, posSlotBits);
  }
  for (uint32_t slot = startPosModel; slot < endPosModel; slot++) {
    posModel[slot - startPosModel].tree =
        viewProbTree(p + distOffset::posModel + distOffset::posModelTree(slot), int((slot >> 1) - 1));
  }
  alignCodec.tree = viewProbTree(p + distOffset::align, alignBits);
}

void distCodec::init() {
  if (posSlotCodecs[0].tree.probs.data() == nullptr) {
    std::shared_ptr<prob[]> own(new prob[distOffset::size]);
    // Comes before own_ is set, because bind resets own_ and would free this array.
    bind(own.get());
    own_ = std::move(own);
  }
  fillProbs(posSlotCodecs[0].tree.probs.data(), distOffset::size);
}

xio::Error distCodec::Encode(rangeEncoder& e, uint32_t dist, uint32_t l) {
  uint32_t slot, bits = 0;
  if (dist < startPosModel) {
    slot = dist;
  } else {
    bits = 30 - nlz32(dist);
    // For dist 100, bits is 5 and the slot 2 + 10 + 1 = 13, whose 5-bit tree codes the remaining
    // 4.
    slot = startPosModel - 2 + (bits << 1) + ((dist >> bits) & 1);
  }
  posSlotCodecs[lenState(l)].Encode(e, slot);
  if (slot < startPosModel) return e.err;
  if (slot < endPosModel) return posModel[slot - startPosModel].Encode(dist, e);
  directCodec{static_cast<uint8_t>(bits - alignBits)}.Encode(e, dist >> alignBits);
  return alignCodec.Encode(dist, e);
}

xio::Result<uint32_t> distCodec::Decode(rangeDecoder& d, uint32_t l) {
  return decodeWith(d, [&](bitDecoder<true>& b) {
    return b.distance(posSlotCodecs[0].tree.probs.data(), l, [](uint32_t) {});
  });
}

}  // namespace lzma
