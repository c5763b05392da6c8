// Sizes as people read and type them: "3596 B", "13.8 KiB", "64MiB".
#pragma once

#include <cstdint>
#include <string>

#include "internal/xio/io.h"

// n bytes for display: whole bytes below 10 KiB, else one decimal in the
// largest binary unit (KiB, MiB, GiB, ...) that keeps the number at least 1.
std::string humanSize(int64_t n);

// The compression ratio compressed / uncompressed with three decimals, or
// "---" when nothing was uncompressed.
std::string ratioText(int64_t compressed, int64_t uncompressed);

// Parses a size: a decimal number with an optional unit k, K, KiB, KB, M,
// MiB, MB, G, GiB or GB (all binary multiples), or a percentage "N%" of
// ramBytes. The result is at least 1 byte unless the text is "0".
xio::Result<int64_t> parseSize(const std::string& s, int64_t ramBytes);

// The physical memory of the machine, in bytes; 0 if it cannot be found.
int64_t physicalMemory();
