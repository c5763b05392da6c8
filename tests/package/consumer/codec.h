// The shared object's interface: plain C++, no tampxz types.
#pragma once

#include <string>

// Compresses text to .xz and to .lzma at the preset and decompresses both;
// an empty string when both give the text back, otherwise what went wrong.
std::string roundTrip(const std::string& text, int preset);
