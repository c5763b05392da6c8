// Codecs of multi-bit values over a tree of adaptive probabilities: treeCodec
// codes the most significant bit first, treeReverseCodec the least
// significant bit first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

#include "internal/xio/io.h"
#include "lzma/prob.h"
#include "lzma/rangecodec.h"

namespace lzma {

// 2^bits probabilities; entry m (1 <= m < 2^bits) is used for the bit that
// follows the already coded prefix m (the prefix with a leading 1). A tree
// is a view: inside a coder state it views the state's flat array; a tree
// made on its own (makeProbTree) views storage that it shares with its
// copies.
struct probTree {
  std::span<prob> probs;
  uint8_t bits = 0;
  std::shared_ptr<prob[]> own;  // storage of a tree made on its own

  int Bits() const { return bits; }
  // Copies the probabilities of src (a tree of the same size); copying onto
  // itself does nothing.
  void deepcopy(const probTree& src) {
    if (probs.data() != src.probs.data()) std::copy(src.probs.begin(), src.probs.end(), probs.begin());
  }
};

// The tree of 2^bits probabilities at p.
inline probTree viewProbTree(prob* p, int bits) { return {std::span<prob>(p, size_t{1} << bits), uint8_t(bits), {}}; }

// A tree of 2^bits probabilities, all probInit, in storage of its own. bits
// outside 1..32 is a programming error.
probTree makeProbTree(int bits);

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
