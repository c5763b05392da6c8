#include "cmd/tampxz/profiler.h"

#include <dlfcn.h>

namespace {

using startFn = int (*)(const char*);
using stopFn = void (*)();

stopFn profilerStop = nullptr;

// gperftools' profiler library, as its run-time package installs it.
constexpr char library[] = "libprofiler.so.0";

}  // namespace

xio::Error startProfiler(const std::string& file) {
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    // The loader's reason names the file it found or says that none was.
    const char* why = dlerror();
    return xio::Error::New(std::string("cpuprofile: cannot load the CPU profiler (gperftools' ") + library +
                           "): " + (why ? why : "no reason given"));
  }
  auto start = reinterpret_cast<startFn>(dlsym(lib, "ProfilerStart"));
  auto stop = reinterpret_cast<stopFn>(dlsym(lib, "ProfilerStop"));
  if (start == nullptr || stop == nullptr) {
    return xio::Error::New(std::string("cpuprofile: ") + library + " lacks ProfilerStart or ProfilerStop");
  }
  if (!start(file.c_str())) {
    return xio::Error::New("cpuprofile: cannot start the CPU profiler on " + file);
  }
  profilerStop = stop;
  return xio::Error();
}

void stopProfiler() {
  if (profilerStop != nullptr) {
    profilerStop();
    profilerStop = nullptr;
  }
}
