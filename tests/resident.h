// The resident memory of the test process, for tests that bound what a
// decoder takes.
#pragma once

#include <cstdint>
#include <fstream>

#include <unistd.h>

inline int64_t residentBytes() {
  std::ifstream f("/proc/self/statm");
  int64_t size = 0, resident = 0;
  f >> size >> resident;
  return resident * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}
