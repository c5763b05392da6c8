// A single-byte sink with an allowance: every compressed byte leaves the
// encoder through one, so the LZMA2 writer can bound the size of a chunk.
#pragma once

#include <cstdint>

#include "internal/xio/io.h"

namespace lzma {

// The allowance of a LimitedByteWriter is used up: text "limit reached".
extern const xio::Error ErrLimit;

class LimitedByteWriter : public xio::ByteWriter {
 public:
  LimitedByteWriter(xio::ByteWriter* bw, int64_t n) : BW(bw), N(n) {}

  // Passes c to BW while N > 0 and then lowers N; ErrLimit when N <= 0.
  // A failing BW leaves N unchanged.
  xio::Error WriteByte(uint8_t c) {
    if (N <= 0) return ErrLimit;
    if (xio::Error err = BW->WriteByte(c)) return err;
    N--;
    return xio::Error();
  }

  // Writes the bytes one by one under the same rule; stops at the first error.
  xio::IOResult Write(std::span<const uint8_t> p) override;

  xio::ByteWriter* BW;  // receives the bytes
  int64_t N;            // bytes that may still be written

 protected:
  xio::Error WriteByteSlow(uint8_t c) override { return WriteByte(c); }
};

}  // namespace lzma
