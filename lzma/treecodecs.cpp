#include "lzma/treecodecs.h"

#include <algorithm>

#include "internal/xio/fatal.h"

namespace lzma {

probTree makeProbTree(int bits) {
  if (bits < 1 || bits > 32) xio::Panicf("bits outside of range [1,32]");
  size_t n = size_t{1} << bits;
  std::shared_ptr<prob[]> own(new prob[n]);
  probTree t = viewProbTree(own.get(), bits);
  t.own = std::move(own);
  return t;
}

treeCodec makeTreeCodec(int bits) { return treeCodec{makeProbTree(bits)}; }

treeReverseCodec makeTreeReverseCodec(int bits) { return treeReverseCodec{makeProbTree(bits)}; }

xio::Error treeCodec::Encode(rangeEncoder& e, uint32_t v) {
  uint32_t m = 1;
  for (int i = tree.bits - 1; i >= 0; i--) {
    uint32_t b = (v >> i) & 1;
    e.encode(b, tree.probs[m]);
    m = (m << 1) | b;
  }
  return e.err;
}

xio::Result<uint32_t> treeCodec::Decode(rangeDecoder& d) {
  uint32_t m = 1;
  for (int j = 0; j < tree.bits; j++) {
    xio::Result<uint32_t> b = d.DecodeBit(tree.probs[m]);
    if (b.err) return {0, b.err};
    m = (m << 1) | b.value;
  }
  return {m - (uint32_t{1} << tree.bits), xio::Error()};
}

xio::Error treeReverseCodec::Encode(uint32_t v, rangeEncoder& e) {
  uint32_t m = 1;
  for (int i = 0; i < tree.bits; i++) {
    uint32_t b = (v >> i) & 1;
    e.encode(b, tree.probs[m]);
    m = (m << 1) | b;
  }
  return e.err;
}

xio::Result<uint32_t> treeReverseCodec::Decode(rangeDecoder& d) {
  uint32_t m = 1, v = 0;
  for (int j = 0; j < tree.bits; j++) {
    xio::Result<uint32_t> b = d.DecodeBit(tree.probs[m]);
    if (b.err) return {0, b.err};
    m = (m << 1) | b.value;
    v |= b.value << j;
  }
  return {v, xio::Error()};
}

}  // namespace lzma
