#include "lzma/operation.h"

#include "internal/xio/format.h"

namespace lzma {

namespace {

// Printable when, as a Latin-1 code point, it is 0x20-0x7E, 0xA1-0xAC or
// 0xAE-0xFF.
bool printable(uint8_t c) {
  return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c <= 0xAC) || c >= 0xAE;
}

}  // namespace

std::string lit::String() const {
  std::string s = "L{";
  if (!printable(b)) {
    s += '.';
  } else if (b < 0x80) {
    s += static_cast<char>(b);
  } else {
    // The Latin-1 code point in UTF-8.
    s += static_cast<char>(0xC0 | (b >> 6));
    s += static_cast<char>(0x80 | (b & 0x3F));
  }
  s += xio::Sprintf("/%02x}", b);
  return s;
}

std::string match::String() const {
  return xio::Sprintf("M{%lld,%d}", static_cast<long long>(distance), n);
}

std::string String(const operation& op) {
  return std::visit([](const auto& o) { return o.String(); }, op);
}

}  // namespace lzma
