// Benchmark of the price-based parser's match finder alone.
//
// Each file is read whole into memory and searched position by position as
// the parser does: the matches of every position, except that after a match
// of the nice length the positions it covers are skipped but for its last
// 32, which are indexed without matches. Each file runs --reps times in this
// process; the fastest and the median run are printed in nanoseconds per
// position, with a checksum of every pair reported, which must not change
// when the finder only gets faster.
//
//   bench_finder [--reps N] [--dict-exp E] [--depth D] [--nice N] files...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lzma/btfinder.h"
#include "lzma/optimal.h"

namespace {

std::vector<uint8_t> readFile(const char* path) {
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path, "rb");
  if (!f) return data;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

struct runResult {
  double seconds;
  uint64_t pairs;
  uint64_t checksum;
};

runResult runOnce(const std::vector<uint8_t>& data, int32_t dictCap, lzma::parserParams p) {
  auto f = lzma::btFinder::make(dictCap, p.depth, p.niceLen);
  if (f.err) {
    std::fprintf(stderr, "bench_finder: %s\n", f.err.c_str());
    std::exit(1);
  }
  lzma::btFinder& bf = *f.value;
  // The ring is the input itself, which never wraps.
  lzma::ringView r{data.data(), static_cast<int64_t>(data.size())};
  const int64_t end = static_cast<int64_t>(data.size());
  std::vector<lzma::matchPair> pairs(lzma::maxMatchPairs);
  runResult res{0, 0, 0};
  auto t0 = std::chrono::steady_clock::now();
  for (int64_t pos = 0; pos + 4 <= end;) {
    int n = bf.Find(r, pos, end, pairs.data());
    res.pairs += static_cast<uint64_t>(n);
    for (int k = 0; k < n; k++) res.checksum = res.checksum * 1000003u + pairs[k].len * 7919u + pairs[k].dist;
    if (n > 0 && pairs[n - 1].len >= static_cast<uint32_t>(bf.NiceLen())) {
      bf.Skip(pos + pairs[n - 1].len - 32, r.len);
      pos += pairs[n - 1].len;
    } else {
      pos++;
    }
  }
  res.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return res;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 5, dictExp = 23;
  lzma::parserParams p{0, 0};
  std::vector<const char*> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc) {
      reps = std::atoi(argv[++i]);
    } else if (a == "--dict-exp" && i + 1 < argc) {
      dictExp = std::atoi(argv[++i]);
    } else if (a == "--depth" && i + 1 < argc) {
      p.depth = std::atoi(argv[++i]);
    } else if (a == "--nice" && i + 1 < argc) {
      p.niceLen = std::atoi(argv[++i]);
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "usage: bench_finder [--reps N] [--dict-exp E] [--depth D] [--nice N] files...\n");
      return 2;
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty() || reps < 1 || dictExp < 12 || dictExp > 30) {
    std::fprintf(stderr, "usage: bench_finder [--reps N] [--dict-exp E] [--depth D] [--nice N] files...\n");
    return 2;
  }
  const int32_t dictCap = int32_t{1} << dictExp;
  lzma::parserParams def = lzma::parserParamsFor(dictCap);
  if (p.depth == 0) p.depth = def.depth;
  if (p.niceLen == 0) p.niceLen = def.niceLen;
  std::printf("%-20s %10s %9s %9s %12s %18s\n", "file", "positions", "min ns", "median ns", "pairs", "checksum");
  for (const char* path : files) {
    std::vector<uint8_t> data = readFile(path);
    if (data.size() < 4) {
      std::fprintf(stderr, "bench_finder: %s: cannot read or too short\n", path);
      return 1;
    }
    std::vector<double> t;
    runResult last{};
    for (int k = 0; k < reps; k++) {
      runResult res = runOnce(data, dictCap, p);
      if (k > 0 && (res.checksum != last.checksum || res.pairs != last.pairs)) {
        std::fprintf(stderr, "bench_finder: %s: runs disagree\n", path);
        return 1;
      }
      last = res;
      t.push_back(res.seconds);
    }
    std::sort(t.begin(), t.end());
    const char* base = std::strrchr(path, '/');
    double perPos = 1e9 / static_cast<double>(data.size());
    std::printf("%-20s %10zu %9.1f %9.1f %12llu %18llx\n", base ? base + 1 : path, data.size(), t[0] * perPos,
                t[t.size() / 2] * perPos, static_cast<unsigned long long>(last.pairs),
                static_cast<unsigned long long>(last.checksum));
  }
  return 0;
}
