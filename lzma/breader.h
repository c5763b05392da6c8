// Single-byte access to any byte source.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/xio/io.h"

namespace lzma {

// Adapts a byte source that lacks a single-byte read: each byte costs one
// read of one byte from the source.
class breader : public xio::ByteReader {
 public:
  explicit breader(xio::Reader* r) : r_(r) {}

  // Reads one byte from the source. A byte that arrives with an error is
  // returned without it; no byte and no error gives "breader.ReadByte: no
  // data".
  xio::Result<uint8_t> ReadByte() {
    if (xio::Error err = Fill()) return {0, err};
    return {*rpos_++, xio::Error()};
  }

  // Forwards to the source (after a byte already held, if any).
  xio::IOResult Read(std::span<uint8_t> p) override;
  xio::Error Fill() override;

 private:
  xio::Reader* r_;
  uint8_t p_[1] = {0};
};

// The single-byte source for r: r itself when it is one, else a new breader
// over r, kept in holder (which the caller owns).
xio::ByteReader* ByteReader(xio::Reader* r, std::unique_ptr<breader>& holder);

}  // namespace lzma
