/*
 * Converts between UTF-8 bytes and code points, so that FlagSet can walk option clusters by
 * character and use each character's encoding as a map key.
 */
#include "internal/gflag/utf8.h"

namespace gflag {

Rune decodeRune(const std::string& s, size_t i) {
  constexpr Rune bad{0xFFFD, 1};
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return {c, 1};
  size_t n;
  // Collects the payload bits: C3 A9 starts with 3, then (3 << 6) | 0x29 gives 0xE9.
  char32_t r;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return bad;
  }
  // Checked before any continuation byte is read, so the loop stays inside the string.
  if (s.size() - i < n) return bad;
  for (size_t k = 1; k < n; k++) {
    unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return bad;
    r = (r << 6) | (cc & 0x3F);
  }
  // Rejects encodings longer than needed, values above the Unicode range and surrogates; C0 80
  // gives 0, below the two-byte minimum 0x80.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return bad;
  return {r, n};
}

std::string encodeRune(char32_t r) {
  std::string out;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
  return out;
}

}  // namespace gflag
