// A source read at given offsets, such as a regular file.
#pragma once

#include <cstdint>
#include <span>

#include "internal/xio/io.h"

namespace xz {

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to p.size() bytes at offset off; ErrEOF beyond the end.
  virtual xio::IOResult ReadAt(std::span<uint8_t> p, int64_t off) = 0;
};

}  // namespace xz
