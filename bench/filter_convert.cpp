// Speed of the filters' decoding side alone: each converter behind
// convertReader over a file held in memory, read in 32 KiB pieces as the
// command reads, in MB/s of output. For scale, the same reads from memory
// without a converter. Then whole .xz decoding in memory of the file
// compressed with LZMA2 alone and with each branch filter before it (the
// -6 dictionary), and the time ratio filtered / plain. Best of several runs.
//
// Usage: bench_filter_convert [file] [runs]; the file defaults to
// $TAMPXZ_SHARED_DIR/corpus/ctest.elf, else <source dir>/../shared/corpus/ctest.elf.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/xio/bytes.h"
#include "xz/filters/converter.h"
#include "xz/filters/filters.h"
#include "xz/filters/stream.h"
#include "xz/reader.h"
#include "xz/writer.h"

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
  // Whole decoding, the variants taking turns in every round.
  const char* names[] = {"", "x86", "arm64", "arm", "powerpc", "delta"};
  std::vector<std::unique_ptr<xio::BytesBuffer>> packed;
  for (const char* name : names) {
    xz::WriterConfig wc;
    wc.DictCap = 8 << 20;
    if (*name) wc.Filters = {xz::filters::ParseFilter(name, "").value};
    packed.push_back(std::make_unique<xio::BytesBuffer>());
    auto w = wc.NewWriter(packed.back().get());
    if (w.err || xio::WriteAll(*w.value, data) || w.value->Close()) {
      std::fprintf(stderr, "%s: cannot compress\n", name);
      return 1;
    }
  }
  std::vector<double> best(packed.size(), 1e9), worst(packed.size(), 0);
  for (int i = 0; i < runs; i++) {
    for (size_t k = 0; k < packed.size(); k++) {
      xio::BytesReader src(packed[k]->Bytes());
      double t0 = now();
      auto r = xz::ReaderConfig{}.NewReader(&src);
      size_t n = r.err ? 0 : drain(*r.value);
      double dt = now() - t0;
      best[k] = std::min(best[k], dt);
      worst[k] = std::max(worst[k], dt);
      if (n != data.size()) std::fprintf(stderr, "%s: wrong output\n", names[k]);
    }
  }
  for (size_t k = 0; k < packed.size(); k++) {
    std::printf("  decode %-7s %9zu bytes %7.1f MB/s (spread %.2f)  time vs plain %.3f\n",
                *names[k] ? names[k] : "plain", packed[k]->Len(),
                double(data.size()) / best[k] / 1e6, worst[k] / best[k], best[k] / best[0]);
  }
}
