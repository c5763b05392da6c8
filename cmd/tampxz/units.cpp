/*
 * Turns byte counts into text for people, reads typed sizes back, and asks the system for the
 * physical memory. The functions share no state: parseSize takes the memory size as an argument,
 * and the 0 that physicalMemory returns on failure makes it refuse percentages.
 */
#include "cmd/tampxz/units.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "internal/xio/format.h"

std::string humanSize(int64_t n) {
  if (n < 10240) return xio::Sprintf("%lld B", (long long)n);
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = double(n) / 1024;
  size_t u = 0;
  // The second condition stops at the last unit. For example, 14131 bytes are divided once and
  // give "13.8 KiB".
  while (v >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    u++;
  }
  return xio::Sprintf("%.1f %s", v, units[u]);
}

std::string ratioText(int64_t compressed, int64_t uncompressed) {
  if (uncompressed <= 0) return "---";
  return xio::Sprintf("%.3f", double(compressed) / double(uncompressed));
}

xio::Result<int64_t> parseSize(const std::string& s, int64_t ramBytes) {
  const xio::Error bad = xio::Error::Errorf("invalid size %s", xio::Quote(s).c_str());
  size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') digits++;
  // Any 18-digit number fits in int64_t, so strtoll cannot overflow; leading zeros count as digits
  // too.
  if (digits == 0 || digits > 18) return {0, bad};
  int64_t v = std::strtoll(s.substr(0, digits).c_str(), nullptr, 10);
  std::string unit = s.substr(digits);
  if (unit == "%") {
    if (v < 1 || v > 100) return {0, bad};
    if (ramBytes <= 0) return {0, xio::Error::New("the size of the physical memory is unknown")};
    // Dividing first keeps the product within ramBytes. It rounds down, and to 0 below 100 bytes,
    // hence the minimum of 1.
    return {std::max<int64_t>(1, ramBytes / 100 * v), xio::Error()};
  }
  int shift = 0;
  if (unit.empty()) {
    shift = 0;
  } else if (unit == "k" || unit == "K" || unit == "KiB" || unit == "KB") {
    shift = 10;
  } else if (unit == "M" || unit == "MiB" || unit == "MB") {
    shift = 20;
  } else if (unit == "G" || unit == "GiB" || unit == "GB") {
    shift = 30;
  } else {
    return {0, bad};
  }
  // Tested before shifting, which could overflow: with G, v may be at most 8589934591.
  if (v > (INT64_MAX >> shift)) return {0, bad};
  return {v << shift, xio::Error()};
}

int64_t physicalMemory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return int64_t(pages) * int64_t(pageSize);
}
