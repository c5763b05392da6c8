// UTF-8 decoding of option names, one character at a time.
#pragma once

#include <cstddef>
#include <string>

namespace gflag {

struct Rune {
  char32_t value;
  size_t size;  // bytes taken, at least 1
};

// The character starting at s[i] (i < s.size()); an invalid or truncated
// sequence gives U+FFFD and size 1.
Rune decodeRune(const std::string& s, size_t i);

// The UTF-8 encoding of r.
std::string encodeRune(char32_t r);

}  // namespace gflag
