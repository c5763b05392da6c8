// The CPU profiler behind --cpuprofile (gperftools), loaded only when asked
// for: linked normally, its library and the ones it needs would be loaded by
// every run, costing start-up time and resident memory.
#pragma once

#include <string>

#include "internal/xio/error.h"

// Loads the profiler and starts it writing into file.
xio::Error startProfiler(const std::string& file);
// Stops the profiler if it runs; the profile is complete afterwards.
void stopProfiler();
