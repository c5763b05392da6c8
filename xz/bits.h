// Little helpers for the byte layouts of the xz records: variable-length
// integers, little-endian fixed-width integers and padding.
#pragma once

#include <cstdint>
#include <span>

#include "internal/xio/io.h"

namespace xz {

// Result of readUvarint: the value, the number of bytes consumed and an error.
struct UvarintResult {
  uint64_t value = 0;
  int32_t n = 0;
  xio::Error err;
};

// Reads a varint of at most 10 bytes, 7 bits per byte, least significant
// group first. A read error is returned as it came, with the value and count
// so far; more than 10 bytes or a value beyond 64 bits gives errOverflowU64.
// Non-minimal encodings are accepted.
UvarintResult readUvarint(xio::ByteReader& r);

// Writes the shortest varint form of x into buf (at least 10 bytes) and
// returns its length, 1 to 10.
int putUvarint(std::span<uint8_t> buf, uint64_t x);

inline uint32_t uint32LE(const uint8_t* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline void putUint32LE(uint8_t* b, uint32_t x) {
  for (int i = 0; i < 4; i++) b[i] = uint8_t(x >> (8 * i));
}
inline void putUint64LE(uint8_t* b, uint64_t x) {
  for (int i = 0; i < 8; i++) b[i] = uint8_t(x >> (8 * i));
}

// The number of zero bytes (0 to 3) that bring n to a multiple of 4.
inline int padLen(int64_t n) {
  int k = int(n % 4);
  if (k < 0) k += 4;
  return k == 0 ? 0 : 4 - k;
}

// True if every byte of p is zero (true for no bytes).
bool allZeros(std::span<const uint8_t> p);

}  // namespace xz
