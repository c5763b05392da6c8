// Codes literal bytes, plainly or against the match byte after a match.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "internal/xio/io.h"
#include "lzma/prob.h"
#include "lzma/rangecodec.h"

namespace lzma {

// The probabilities of one literal state.
constexpr size_t litStateProbs = 0x300;

// A view of the literal table: inside a coder state it views the state's
// flat array; a codec made on its own gets storage of its own from init.
struct literalCodec {
  // 0x300 probabilities per literal state: entries 1..0xFF for plain
  // literals, 0x100..0x2FF for literals coded against a match byte.
  std::span<prob> probs;

  // Makes the table 0x300 << (lc + lp) probabilities, all probInit, in
  // place when the storage it views has room. lc outside 0..8 or lp outside
  // 0..4 is a programming error.
  void init(int32_t lc, int32_t lp);
  // Views the capacity probabilities at p (the table is empty until init).
  void bind(prob* p, size_t capacity) {
    base_ = p;
    cap_ = capacity;
    own_.reset();
    probs = {};
  }
  // Codes byte s in machine state `state`; from state 7 on (after a match)
  // the leading bits are coded against the match byte.
  xio::Error Encode(rangeEncoder& e, uint8_t s, uint32_t state, uint8_t match,
                    uint32_t litState);
  // Decodes one byte; 0 with the error on failure.
  xio::Result<uint8_t> Decode(rangeDecoder& d, uint32_t state, uint8_t match, uint32_t litState);

 private:
  prob* base_ = nullptr;
  size_t cap_ = 0;
  std::shared_ptr<prob[]> own_;
};

}  // namespace lzma
