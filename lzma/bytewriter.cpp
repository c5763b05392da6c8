/*
 * Bulk writes go through WriteByte, so a span can be accepted in part.
 */
#include "lzma/bytewriter.h"

namespace lzma {

const xio::Error ErrLimit = xio::Error::New("limit reached");

xio::IOResult LimitedByteWriter::Write(std::span<const uint8_t> p) {
  size_t n = 0;
  for (uint8_t c : p) {
    // The refused byte is not counted: N = 2 and three bytes give 2 with ErrLimit.
    if (xio::Error err = WriteByte(c)) return {n, err};
    n++;
  }
  return {n, xio::Error()};
}

}  // namespace lzma
