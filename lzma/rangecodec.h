// The binary range coder of the LZMA format, in its encoding and decoding
// halves. Both normalise when the range falls below 2^24, moving one byte
// between the coder and the byte stream.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/xio/io.h"
#include "lzma/bytewriter.h"
#include "lzma/prob.h"

namespace lzma {

// Normalisation threshold of both halves.
constexpr uint32_t rangeTop = 1u << 24;

class rangeEncoder {
 public:
  // Codes bit b (low bit counts) with probability p and adapts p. A
  // failure of the output is kept in err (the first one), and from then on
  // nothing more is written, so coders test err once per symbol instead of
  // once per bit.
  void encode(uint32_t b, prob& p) {
    // Without a branch on the bit, which the processor cannot predict.
    uint32_t bound = p.bound(nrange);
    uint32_t one = 0u - (b & 1);
    low += bound & one;
    nrange = (bound & ~one) | ((nrange - bound) & one);
    uint32_t q = p.p;
    p.p = static_cast<uint16_t>(q + ((((1u << probbits) - q) >> movebits) & ~one) - ((q >> movebits) & one));
    if (nrange < rangeTop) {
      nrange <<= 8;
      shift();
    }
  }
  // Codes bit b (low bit counts) with the fixed probability one half.
  void directEncode(uint32_t b) {
    nrange >>= 1;
    if (b & 1) low += nrange;
    if (nrange < rangeTop) {
      nrange <<= 8;
      shift();
    }
  }

  // As encode, returning err.
  xio::Error EncodeBit(uint32_t b, prob& p) {
    encode(b, p);
    return err;
  }
  // As directEncode, returning err.
  xio::Error DirectEncodeBit(uint32_t b) {
    directEncode(b);
    return err;
  }

  // Writes the held-back bytes and the four bytes of low. Neither flushes
  // nor closes the sink. The encoder is not used afterwards.
  xio::Error Close();

  // The allowance left once the held-back bytes and the four bytes of a
  // final flush are counted as written.
  int64_t Available() const { return lbw->N - cacheLen - 4; }

  // Moves the top byte of low out, releasing held-back bytes when the carry
  // is known.
  xio::Error shiftLow();
  // shiftLow that keeps its first failure in err; after a failure the
  // bytes are dropped.
  void shift() {
    if (err) {
      low = (low & 0x00FFFFFF) << 8;
      return;
    }
    if (xio::Error e = shiftLow()) err = e;
  }
  // Writes one byte if Available() >= 1, else fails with ErrLimit.
  xio::Error writeByte(uint8_t c);

  LimitedByteWriter* lbw = nullptr;  // receives the output
  uint32_t nrange = 0xFFFFFFFF;
  uint64_t low = 0;       // bit 32 is a pending carry
  int64_t cacheLen = 1;   // cache plus cacheLen-1 pending 0xFF bytes
  uint8_t cache = 0;
  xio::Error err;  // the first failure of the output

 private:
  friend rangeEncoder newRangeEncoder(xio::ByteWriter* bw);
  std::shared_ptr<LimitedByteWriter> own_;  // set when the sink was not limited
};

// An encoder over bw. A LimitedByteWriter is used directly, so its owner's
// allowance applies; any other sink gets an allowance of 2^63 - 1.
rangeEncoder newRangeEncoder(xio::ByteWriter* bw);

// The arithmetic of one decoded bit with probability p, before
// normalisation: the rule that every decoding of a bit uses.
inline uint32_t decodeBitStep(uint32_t& range, uint32_t& code, prob& p) {
  uint32_t bound = p.bound(range);
  if (code < bound) {
    range = bound;
    p.inc();
    return 0;
  }
  code -= bound;
  range -= bound;
  p.dec();
  return 1;
}

// The arithmetic of one bit of probability one half, before normalisation.
inline uint32_t directBitStep(uint32_t& range, uint32_t& code) {
  range >>= 1;
  code -= range;
  uint32_t t = 0u - (code >> 31);
  code += range & t;
  return t + 1;
}

class rangeDecoder {
 public:
  // Decodes one bit with probability p and adapts p. The bit comes with the
  // source's error when normalisation could not read a byte.
  xio::Result<uint32_t> DecodeBit(prob& p) {
    uint32_t bit = decodeBitStep(nrange, code, p);
    if (nrange < rangeTop) {
      nrange <<= 8;
      return {bit, updateCode()};
    }
    return {bit, xio::Error()};
  }

  // Decodes one bit of fixed probability one half.
  xio::Result<uint32_t> DirectDecodeBit() {
    uint32_t bit = directBitStep(nrange, code);
    if (nrange < rangeTop) {
      nrange <<= 8;
      return {bit, updateCode()};
    }
    return {bit, xio::Error()};
  }

  // Shifts one input byte into code; a read error leaves code unchanged.
  xio::Error updateCode() {
    xio::Result<uint8_t> c = br->ReadByte();
    if (c.err) return c.err;
    code = (code << 8) | c.value;
    return xio::Error();
  }

  // True when code is 0, as it is after a cleanly ended stream.
  bool possiblyAtEnd() const { return code == 0; }

  xio::ByteReader* br = nullptr;  // compressed input
  uint32_t nrange = 0xFFFFFFFF;
  uint32_t code = 0;
};

// Makes a decoder over br, reading exactly five bytes: a zero byte and the
// initial code. Fails with "newRangeDecoder: first byte not zero", with
// "newRangeDecoder: d.code >= d.nrange", or with the source's error.
xio::Result<rangeDecoder> newRangeDecoder(xio::ByteReader* br);

}  // namespace lzma
