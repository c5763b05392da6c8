/*
 * Codes a byte as binary decisions, top bit first, each under a probability picked by the bits
 * before it. The encoder gathers those bits in symbol behind a leading 1, so 0x100 means all eight
 * are done. init must size the table first.
 */
#include "lzma/literalcodec.h"

#include "internal/xio/fatal.h"
#include "lzma/bitdecoder.h"
#include "lzma/properties.h"

namespace lzma {

void literalCodec::init(int32_t lc, int32_t lp) {
  if (lc < minLC || lc > maxLC) xio::Panicf("lc out of range");
  if (lp < minLP || lp > maxLP) xio::Panicf("lp out of range");
  size_t n = litStateProbs << (lc + lp);
  // A smaller table reuses the storage at hand; a bound view that is too small gives way to an
  // array of its own.
  if (n > cap_) {
    own_.reset(new prob[n]);
    base_ = own_.get();
    cap_ = n;
  }
  probs = std::span<prob>(base_, n);
  fillProbs(probs.data(), n);
}

xio::Error literalCodec::Encode(rangeEncoder& e, uint8_t s, uint32_t state, uint8_t match,
                                uint32_t litState) {
  prob* k = probs.data() + size_t{litState} * 0x300;
  uint32_t symbol = 1;
  uint32_t r = s;
  if (state >= 7) {
    uint32_t m = match;
    for (;;) {
      uint32_t matchBit = (m >> 7) & 1;
      m <<= 1;
      uint32_t bit = (r >> 7) & 1;
      r <<= 1;
      e.encode(bit, k[0x100 * (1 + matchBit) + symbol]);
      symbol = (symbol << 1) | bit;
      // After the first differing bit the plain entries take over: for s = 0x41 against 0x61 that
      // is the third bit, leaving symbol = 10 and five bits to code.
      if (bit != matchBit || symbol >= 0x100) break;
    }
  }
  while (symbol < 0x100) {
    uint32_t bit = (r >> 7) & 1;
    r <<= 1;
    e.encode(bit, k[symbol]);
    symbol = (symbol << 1) | bit;
  }
  return e.err;
}

xio::Result<uint8_t> literalCodec::Decode(rangeDecoder& d, uint32_t state, uint8_t match,
                                          uint32_t litState) {
  prob* k = probs.data() + size_t{litState} * litStateProbs;
  xio::Result<uint32_t> v = decodeWith(d, [&](bitDecoder<true>& b) {
    return state >= 7 ? b.matchedLiteral(k, match) : b.literal(k);
  });
  return {static_cast<uint8_t>(v.value), v.err};
}

}  // namespace lzma
