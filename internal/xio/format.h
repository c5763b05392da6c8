// Text formatting helpers for messages.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace xio {

// printf-style formatting into a std::string.
std::string Sprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Vsprintf(const char* format, va_list ap);

// The text in double quotes with backslash escapes: \" \\ \n \t \r and \xNN for
// other bytes that are not printable ASCII. This is the %q form of messages.
std::string Quote(std::string_view s);

}  // namespace xio
