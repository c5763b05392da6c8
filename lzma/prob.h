// The adaptive bit probability of the range coder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/xio/io.h"

namespace lzma {

// Probabilities are fractions of 2^probbits.
constexpr int probbits = 11;
// Adaptation shift: each coded bit moves the probability 1/32 of the way.
constexpr int movebits = 5;
// Initial value of every probability (one half).
constexpr uint16_t probInit = 1 << (probbits - 1);

class rangeEncoder;
class rangeDecoder;

// The probability, in units of 1/2048, that the next bit is 0.
struct prob {
  uint16_t p = probInit;

  // (r >> 11) * p; cannot overflow 32 bits.
  uint32_t bound(uint32_t r) const { return (r >> probbits) * p; }
  // Adapts after a 0 bit.
  void inc() { p = static_cast<uint16_t>(p + (((1u << probbits) - p) >> movebits)); }
  // Adapts after a 1 bit.
  void dec() { p = static_cast<uint16_t>(p - (p >> movebits)); }
  uint32_t Bits() const { return 1; }

  // Codes bit b (its low bit) with this probability.
  xio::Error Encode(rangeEncoder& e, uint32_t b);
  // Decodes one bit with this probability.
  xio::Result<uint32_t> Decode(rangeDecoder& d);
};

// Sets n probabilities to probInit, at the speed of a block copy: a short
// run is stored, then copied onto the rest in doubling pieces.
void fillProbs(prob* p, size_t n);

}  // namespace lzma
