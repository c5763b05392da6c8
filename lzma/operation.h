// The two kinds of operation an LZMA stream is made of: a literal byte and a
// match that copies bytes from earlier in the data.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace lzma {

constexpr int32_t minMatchLen = 2;
constexpr int32_t maxMatchLen = 273;
constexpr int64_t minDistance = 1;

// One literal byte.
struct lit {
  uint8_t b = 0;

  int32_t Len() const { return 1; }
  // "L{%c/%02x}", the byte as a character when printable (else '.').
  std::string String() const;
};

// A copy of n bytes starting distance bytes back. n = 1 is only meaningful
// with the most recent distance (a short repeat).
struct match {
  int64_t distance = 0;
  int32_t n = 0;

  int32_t Len() const { return n; }
  // "M{%d,%d}" with distance and n.
  std::string String() const;
};

// An operation is either a literal or a match.
using operation = std::variant<lit, match>;

// The number of bytes the operation produces.
inline int32_t Len(const operation& op) {
  return std::visit([](const auto& o) { return o.Len(); }, op);
}
std::string String(const operation& op);

// The end-of-stream marker, coded as an ordinary match.
constexpr match eosMatch{int64_t{1} << 32, 2};

}  // namespace lzma
