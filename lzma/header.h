// The 13-byte header of a .lzma file: properties code, dictionary capacity
// (4 bytes) and uncompressed size (8 bytes), little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "internal/xio/io.h"
#include "lzma/properties.h"

namespace lzma {

constexpr int HeaderLen = 13;
// The size field value that means "size not stated".
constexpr uint64_t noHeaderSize = 0xFFFFFFFFFFFFFFFF;

struct header {
  Properties properties;
  int64_t dictCap = 0;  // 0 to 2^32 - 1, as the 4-byte field holds
  int64_t size = -1;  // -1: not stated

  // The 13 bytes; fails for invalid properties or with "lzma: DictCap %d out
  // of range" for a capacity outside 0..2^32 - 1. A size of 0 or less is
  // written as not stated.
  xio::Result<std::array<uint8_t, HeaderLen>> marshalBinary() const;
  // Fills the record from exactly 13 bytes, checking length, properties
  // code and size (below 2^63 unless all bits set), in that order. Every
  // capacity the field can hold is taken.
  xio::Error unmarshalBinary(std::span<const uint8_t> data);
};

// True when data is a header that an encoder would write: it unmarshals, its
// capacity is 2^n (n in 0..31), 2^n + 2^(n-1) (n in 1..31) or 2^32 - 1, and
// its size is not stated or at most 2^38. The shape of the capacity is what
// tells a header from other data: any other capacity is refused.
bool ValidHeader(std::span<const uint8_t> data);

}  // namespace lzma
