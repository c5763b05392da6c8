// Speed of the filters' decoding side alone: each converter behind
// convertReader over a file held in memory, read in 32 KiB pieces as the
// command reads, in MB/s of output. For scale, the same reads from memory
// without a converter. Best of several runs.
//
// Usage: bench_filter_convert [file] [runs]; the file defaults to
// $TAMPXZ_SHARED_DIR/corpus/ctest.elf, else <source dir>/../shared/corpus/ctest.elf.
#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/xio/bytes.h"
#include "xz/filters/converter.h"
#include "xz/filters/stream.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Reads everything from r in 32 KiB pieces; returns the byte count.
size_t drain(xio::Reader& r) {
  std::vector<uint8_t> buf(32 * 1024);
  size_t n = 0;
  for (;;) {
    xio::IOResult k = r.Read(buf);
    n += k.n;
    if (k.err) return n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  if (argc > 1) {
    path = argv[1];
  } else if (const char* shared = std::getenv("TAMPXZ_SHARED_DIR")) {
    path = std::string(shared) + "/corpus/ctest.elf";
  } else {
    std::string here = __FILE__;
    path = here.substr(0, here.rfind('/')) + "/../../shared/corpus/ctest.elf";
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  if (s.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  using namespace xz::filters;
  struct Case {
    const char* name;
    std::unique_ptr<Converter> (*make)();
  };
  const Case cases[] = {
      {"no converter", nullptr},
      {"delta dist 1", [] { return newDeltaConverter(1, false); }},
      {"delta dist 4", [] { return newDeltaConverter(4, false); }},
      {"x86", [] { return newX86Converter(0, false); }},
      {"arm64", [] { return newARM64Converter(0, false); }},
      {"arm", [] { return newARMConverter(0, false); }},
      {"armthumb", [] { return newARMThumbConverter(0, false); }},
      {"powerpc", [] { return newPowerPCConverter(0, false); }},
      {"sparc", [] { return newSPARCConverter(0, false); }},
      {"ia64", [] { return newIA64Converter(0, false); }},
  };
  std::printf("%s, %zu bytes, best of %d\n", path.c_str(), data.size(), runs);
  for (const Case& c : cases) {
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
      xio::BytesReader src(data);
      double t0 = now();
      size_t n;
      if (c.make == nullptr) {
        n = drain(src);
      } else {
        convertReader r(&src, c.make());
        n = drain(r);
      }
      best = std::min(best, now() - t0);
      if (n != data.size()) std::fprintf(stderr, "%s: short output\n", c.name);
    }
    std::printf("  %-14s %8.0f MB/s\n", c.name, double(data.size()) / best / 1e6);
  }
}
