/*
 * Builds message text: printf-style formatting that tries a stack buffer before allocating, and
 * quoting that makes any byte sequence printable.
 */
#include "internal/xio/format.h"

#include <cstdio>

namespace xio {

std::string Vsprintf(const char* format, va_list ap) {
  va_list ap2;
  // The first vsnprintf uses up ap, so a second pass needs its own copy.
  va_copy(ap2, ap);
  char small[256];
  int n = vsnprintf(small, sizeof small, format, ap);
  if (n < 0) {
    va_end(ap2);
    return std::string();
  }
  // n leaves out the terminating zero: 255 characters fit in small, 256 need the second pass.
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(ap2);
    return std::string(small, static_cast<size_t>(n));
  }
  std::string s(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(s.data(), s.size(), format, ap2);
  va_end(ap2);
  s.resize(static_cast<size_t>(n));
  return s;
}

std::string Sprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = Vsprintf(format, ap);
  va_end(ap);
  return s;
}

std::string Quote(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          out += static_cast<char>(c);
        } else {
          // Works byte by byte: 0x1b becomes \x1b, and a multi-byte UTF-8 character becomes
          // several escapes.
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace xio
