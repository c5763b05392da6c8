// Sparse output: decompressed data written to a regular file, with the runs
// of zeros that cover whole blocks of the file left as holes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cmd/tampxz/osfile.h"
#include "internal/xio/io.h"

class sparseWriter : public xio::Writer {
 public:
  // Blocks of this size at offsets that are multiples of it are the unit: a
  // block of zeros is skipped, anything else is written.
  static constexpr size_t blockSize = 4096;

  // Writes to f from its current offset, 0 for a new file.
  explicit sparseWriter(osFile* f) : f_(f) { tail_.reserve(blockSize); }

  xio::IOResult Write(std::span<const uint8_t> p) override;
  // Writes the last, partial block and gives the file its full size when it
  // ends in a hole. Call once, after the last Write.
  xio::Error Finish();

 private:
  // Writes the whole blocks of p, which starts at a block boundary.
  xio::Error blocks(std::span<const uint8_t> p);
  xio::Error put(std::span<const uint8_t> p);

  osFile* f_;
  int64_t pos_ = 0;      // how far the data reach
  int64_t written_ = 0;  // where the file's offset stands
  std::vector<uint8_t> tail_;  // the start of the block pos_ is in
};
