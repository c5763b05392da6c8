// Codes literal bytes, plainly or against the match byte after a match.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/xio/io.h"
#include "lzma/prob.h"
#include "lzma/rangecodec.h"

namespace lzma {

struct literalCodec {
  // 0x300 probabilities per literal state: entries 1..0xFF for plain
  // literals, 0x100..0x2FF for literals coded against a match byte.
  std::vector<prob> probs;

  // Allocates 0x300 << (lc + lp) probabilities, all probInit. lc outside
  // 0..8 or lp outside 0..4 is a programming error.
  void init(int32_t lc, int32_t lp);
  // Codes byte s in machine state `state`; from state 7 on (after a match)
  // the leading bits are coded against the match byte.
  xio::Error Encode(rangeEncoder& e, uint8_t s, uint32_t state, uint8_t match,
                    uint32_t litState);
  // Decodes one byte; 0 with the error on failure.
  xio::Result<uint8_t> Decode(rangeDecoder& d, uint32_t state, uint8_t match, uint32_t litState);
  void deepcopy(const literalCodec& src) {
    if (this != &src) probs = src.probs;
  }
};

}  // namespace lzma
