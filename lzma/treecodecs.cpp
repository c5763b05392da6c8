/*
 * Codes values of a fixed bit count, choosing the probability of each bit by the bits coded before
 * it. The encoders walk the tree themselves, while the decoders pass the same table to a
 * bitDecoder through decodeWith.
 */
#include "lzma/treecodecs.h"

#include <algorithm>

#include "internal/xio/fatal.h"
#include "lzma/bitdecoder.h"

namespace lzma {

probTree makeProbTree(int bits) {
  if (bits < 1 || bits > 32) xio::Panicf("bits outside of range [1,32]");
  size_t n = size_t{1} << bits;
  std::shared_ptr<prob[]> own(new prob[n]);
  probTree t = viewProbTree(own.get(), bits);
  // Moving the pointer leaves the array where it is, so the view made above stays valid.
  t.own = std::move(own);
  return t;
}

treeCodec makeTreeCodec(int bits) { return treeCodec{makeProbTree(bits)}; }

treeReverseCodec makeTreeReverseCodec(int bits) { return treeReverseCodec{makeProbTree(bits)}; }

xio::Error treeCodec::Encode(rangeEncoder& e, uint32_t v) {
  // With 3 bits and v = 5 (binary 101) the bits 1, 0, 1 use entries 1, 3 and 6.
  uint32_t m = 1;
  for (int i = tree.bits - 1; i >= 0; i--) {
    uint32_t b = (v >> i) & 1;
    e.encode(b, tree.probs[m]);
    m = (m << 1) | b;
  }
  return e.err;
}

xio::Result<uint32_t> treeCodec::Decode(rangeDecoder& d) {
  return decodeWith(d, [&](bitDecoder<true>& b) { return b.tree(tree.probs.data(), tree.bits); });
}

xio::Error treeReverseCodec::Encode(uint32_t v, rangeEncoder& e) {
  // With 3 bits and v = 6 (binary 110) the bits are coded as 0, 1, 1 with entries 1, 2 and 5.
  uint32_t m = 1;
  for (int i = 0; i < tree.bits; i++) {
    uint32_t b = (v >> i) & 1;
    e.encode(b, tree.probs[m]);
    m = (m << 1) | b;
  }
  return e.err;
}

xio::Result<uint32_t> treeReverseCodec::Decode(rangeDecoder& d) {
  return decodeWith(d, [&](bitDecoder<true>& b) { return b.revTree(tree.probs.data(), tree.bits); });
}

}  // namespace lzma
