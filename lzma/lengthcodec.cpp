/*
 * Codes a length as one or two choice bits that pick a range, then the offset within that range
 * through a tree, all over one flat run of probabilities.
 */
#include "lzma/lengthcodec.h"

#include "lzma/bitdecoder.h"

namespace lzma {

void lengthCodec::bind(prob* p) {
  own_.reset();
  choice = std::span<prob, 2>(p + lenOffset::choice, 2);
  for (size_t i = 0; i < 16; i++) {
    low[i].tree = viewProbTree(p + lenOffset::low + 8 * i, 3);
    mid[i].tree = viewProbTree(p + lenOffset::mid + 8 * i, 3);
  }
  high.tree = viewProbTree(p + lenOffset::high, 8);
}

void lengthCodec::init() {
  if (choice.data() == nullptr) {
    std::shared_ptr<prob[]> own(new prob[lenOffset::size]);
    // bind clears own_, so the new array stays in a local until the views are set; stored in own_
    // first, it would be freed here.
    bind(own.get());
    own_ = std::move(own);
  }
  fillProbs(choice.data(), lenOffset::size);
}

xio::Error lengthCodec::Encode(rangeEncoder& e, uint32_t l, uint32_t posState) {
  if (l > maxLenCode) return xio::Error::New("lengthCodec.Encode: l out of range");
  if (l < 8) {
    e.encode(0, choice[0]);
    return low[posState].Encode(e, l);
  }
  e.encode(1, choice[0]);
  if (l < 16) {
    e.encode(0, choice[1]);
    return mid[posState].Encode(e, l - 8);
  }
  e.encode(1, choice[1]);
  // For l = 271 this codes 255, the last leaf of the 8-bit tree.
  return high.Encode(e, l - 16);
}

xio::Result<uint32_t> lengthCodec::Decode(rangeDecoder& d, uint32_t posState) {
  return decodeWith(d, [&](bitDecoder<true>& b) { return b.length(choice.data(), posState); });
}

}  // namespace lzma
