// Speed of the SHA-256 check: each form of the compression function (the
// portable one and, where the CPU has them, the SHA instructions) over data
// in memory, fed in pieces of the size the xz writer and reader hand to
// their checks. Prints MB/s of CPU time, best of several runs, one line per
// form; bench/sha256.py sets it beside OpenSSL's SHA-256 on the same machine.
//
// Usage: bench_sha256 [MiB] [runs] [piece bytes]   (defaults 64, 5, 65536)
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "xz/sha256.h"

namespace {

double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? size_t(std::atol(argv[1])) : 64;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  size_t piece = argc > 3 ? size_t(std::atol(argv[3])) : 65536;
  if (mib == 0 || runs <= 0 || piece == 0) {
    std::fprintf(stderr, "usage: bench_sha256 [MiB] [runs] [piece bytes]\n");
    return 2;
  }
  std::vector<uint8_t> data(mib << 20);
  uint32_t x = 1;
  for (uint8_t& b : data) b = uint8_t((x = x * 1664525 + 1013904223) >> 24);

  struct form {
    const char* name;
    xz::sha256BlocksFunc blocks;
  };
  std::vector<form> forms{{"portable", xz::sha256BlocksPortable}};
  if (xz::haveSHA256Instructions()) forms.push_back({"sha-ni", xz::sha256BlocksSHANI});
  for (const form& f : forms) {
    double best = 1e30;
    uint8_t sink = 0;
    for (int r = 0; r < runs; r++) {
      std::unique_ptr<xz::Hash> h = xz::newSHA256With(f.blocks);
      double t0 = cpuSeconds();
      for (size_t at = 0; at < data.size(); at += piece) {
        h->Write(std::span<const uint8_t>(data.data() + at, std::min(piece, data.size() - at)));
      }
      sink ^= h->Sum({})[0];
      best = std::min(best, cpuSeconds() - t0);
    }
    std::printf("%-9s %8.1f MB/s  (%zu MiB in %zu-byte pieces, best of %d; digest byte %02x)\n", f.name,
                double(data.size()) / best / 1e6, mib, piece, runs, sink);
  }
  return 0;
}
