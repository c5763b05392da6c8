// Codecs of multi-bit values over a tree of adaptive probabilities: treeCodec
// codes the most significant bit first, treeReverseCodec the least
// significant bit first.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/xio/io.h"
#include "lzma/prob.h"
#include "lzma/rangecodec.h"

namespace lzma {

// 2^bits probabilities; entry m (1 <= m < 2^bits) is used for the bit that
// follows the already coded prefix m (the prefix with a leading 1).
struct probTree {
  std::vector<prob> probs;
  uint8_t bits = 0;

  int Bits() const { return bits; }
  // Copies the probabilities of src; copying onto itself does nothing.
  void deepcopy(const probTree& src) {
    if (this != &src) *this = src;
  }
};

// A tree of 2^bits probabilities, all probInit. bits outside 1..32 is a
// programming error.
probTree makeProbTree(int bits);
// Makes t a tree of 2^bits probabilities, all probInit, in place when it
// already has that size.
void resetProbTree(probTree& t, int bits);

struct treeCodec {
  probTree tree;

  int Bits() const { return tree.bits; }
  // Codes the low Bits() bits of v, most significant first.
  xio::Error Encode(rangeEncoder& e, uint32_t v);
  // Decodes a value of Bits() bits; 0 with the error on failure.
  xio::Result<uint32_t> Decode(rangeDecoder& d);
  void deepcopy(const treeCodec& src) { tree.deepcopy(src.tree); }
};

struct treeReverseCodec {
  probTree tree;

  int Bits() const { return tree.bits; }
  // Codes the low Bits() bits of v, least significant first. Note the
  // argument order: the value comes first.
  xio::Error Encode(uint32_t v, rangeEncoder& e);
  // Decodes a value of Bits() bits; 0 with the error on failure.
  xio::Result<uint32_t> Decode(rangeDecoder& d);
  void deepcopy(const treeReverseCodec& src) { tree.deepcopy(src.tree); }
};

treeCodec makeTreeCodec(int bits);
treeReverseCodec makeTreeReverseCodec(int bits);

}  // namespace lzma
