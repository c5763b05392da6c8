#include "xz/bits.h"

#include "xz/format.h"

namespace xz {

UvarintResult readUvarint(xio::ByteReader& r) {
  UvarintResult res;
  unsigned shift = 0;
  for (;;) {
    xio::Result<uint8_t> b = r.ReadByte();
    if (b.err) {
      res.err = b.err;
      return res;
    }
    res.n++;
    if (res.n > 10) {
      res.err = errOverflowU64;
      return res;
    }
    if (b.value < 0x80) {
      if (res.n == 10 && b.value > 1) {
        res.err = errOverflowU64;
        return res;
      }
      res.value |= uint64_t(b.value) << shift;
      return res;
    }
    // The tenth byte with its continuation bit set: shift would reach 70,
    // but the next read reports the overflow before anything is shifted.
    if (shift < 64) res.value |= uint64_t(b.value & 0x7f) << shift;
    shift += 7;
  }
}

int putUvarint(std::span<uint8_t> buf, uint64_t x) {
  int i = 0;
  while (x >= 0x80) {
    buf[i++] = uint8_t(x) | 0x80;
    x >>= 7;
  }
  buf[i++] = uint8_t(x);
  return i;
}

bool allZeros(std::span<const uint8_t> p) {
  for (uint8_t b : p) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace xz
