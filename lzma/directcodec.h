// Codes values as bits of fixed probability one half, most significant first.
#pragma once

#include <cstdint>

#include "internal/xio/io.h"
#include "lzma/rangecodec.h"

namespace lzma {

struct directCodec {
  uint8_t bits = 0;  // the number of bits coded

  int Bits() const { return bits; }
  // Codes the low Bits() bits of v.
  xio::Error Encode(rangeEncoder& e, uint32_t v) {
    for (int i = bits - 1; i >= 0; i--) e.directEncode(v >> i);
    return e.err;
  }
  // Decodes Bits() bits; 0 with the error on failure.
  xio::Result<uint32_t> Decode(rangeDecoder& d) {
    uint32_t v = 0;
    for (int i = 0; i < bits; i++) {
      xio::Result<uint32_t> b = d.DirectDecodeBit();
      if (b.err) return {0, b.err};
      v = (v << 1) | b.value;
    }
    return {v, xio::Error()};
  }
};

}  // namespace lzma
