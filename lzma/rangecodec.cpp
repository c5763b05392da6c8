/*
 * Fills probability tables and starts and ends both halves of the range coder. The encoder holds
 * back its latest output byte, and a run of 0xFF after it, until shiftLow knows whether a carry
 * changes them; Close pushes out the rest. The decoder is usable only after its five start bytes
 * have passed the checks.
 */
#include "lzma/rangecodec.h"

#include <cstring>

#include "internal/xio/fatal.h"

namespace lzma {

void fillProbs(prob* p, size_t n) {
  size_t done = n < 32 ? n : 32;
  for (size_t i = 0; i < done; i++) p[i].p = probInit;
  while (done < n) {
    // With n = 100, 32 are stored, then 32 and 36 copied; k never exceeds done, so source and
    // target cannot overlap.
    size_t k = done < n - done ? done : n - done;
    std::memcpy(static_cast<void*>(p + done), p, k * sizeof(prob));
    done += k;
  }
}

xio::Error prob::Encode(rangeEncoder& e, uint32_t b) { return e.EncodeBit(b, *this); }

xio::Result<uint32_t> prob::Decode(rangeDecoder& d) { return d.DecodeBit(*this); }

rangeEncoder newRangeEncoder(xio::ByteWriter* bw) {
  rangeEncoder e;
  if (auto* l = dynamic_cast<LimitedByteWriter*>(bw)) {
    e.lbw = l;
  } else {
    // Shared heap ownership keeps lbw valid when the encoder is copied.
    e.own_ = std::make_shared<LimitedByteWriter>(bw, INT64_MAX);
    e.lbw = e.own_.get();
  }
  return e;
}

xio::Error rangeEncoder::writeByte(uint8_t c) {
  if (Available() < 1) return ErrLimit;
  return lbw->WriteByte(c);
}

xio::Error rangeEncoder::shiftLow() {
  // A top byte of 0xFF without a carry is only counted, as a later carry would ripple through it.
  // With cache 0x12, cacheLen 2 and a carry, the loop writes 0x13, 0x00.
  if (static_cast<uint32_t>(low) < 0xFF000000u || (low >> 32) != 0) {
    uint8_t carry = static_cast<uint8_t>(low >> 32);
    uint8_t t = cache;
    do {
      if (xio::Error err = writeByte(static_cast<uint8_t>(t + carry))) return err;
      cacheLen--;
      t = 0xFF;
    } while (cacheLen > 0);
    if (cacheLen < 0) xio::Panicf("negative cacheLen");
    cache = static_cast<uint8_t>(low >> 24);
  }
  cacheLen++;
  low = (low & 0x00FFFFFF) << 8;
  return xio::Error();
}

xio::Error rangeEncoder::Close() {
  if (err) return err;
  for (int i = 0; i < 5; i++) {
    if (xio::Error e = shiftLow()) return err = e;
  }
  return xio::Error();
}

xio::Result<rangeDecoder> newRangeDecoder(xio::ByteReader* br) {
  rangeDecoder d;
  d.br = br;
  xio::Result<uint8_t> c = br->ReadByte();
  if (c.err) return {rangeDecoder(), c.err};
  if (c.value != 0) return {rangeDecoder(), xio::Error::New("newRangeDecoder: first byte not zero")};
  for (int i = 0; i < 4; i++) {
    if (xio::Error err = d.updateCode()) return {rangeDecoder(), err};
  }
  if (d.code >= d.nrange) {
    return {rangeDecoder(), xio::Error::New("newRangeDecoder: d.code >= d.nrange")};
  }
  return {d, xio::Error()};
}

}  // namespace lzma
