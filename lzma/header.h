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
  int32_t dictCap = 0;
  int64_t size = -1;  // -1: not stated

  // The 13 bytes; fails for invalid properties or with "lzma: DictCap %d out
  // of range" for a negative capacity. A size of 0 or less is written as not
  // stated.
  xio::Result<std::array<uint8_t, HeaderLen>> marshalBinary() const;
  // Fills the record from exactly 13 bytes, checking length, properties
  // code, capacity (below 2^31) and size (below 2^63 unless all bits set),
  // in that order.
  xio::Error unmarshalBinary(std::span<const uint8_t> data);
};

// True when data is a header that the xz tools would write: it unmarshals,
// its capacity is 2^n or 2^n + 2^(n-1) for n in 10..30, and its size is not
// stated or at most 2^38.
bool ValidHeader(std::span<const uint8_t> data);

}  // namespace lzma
