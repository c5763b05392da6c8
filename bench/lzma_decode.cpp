// Decompression speed of the .lzma reader against `xz --format=lzma -dc -T1`.
//
// Compresses each file of the corpus with `xz --format=lzma -6` into a
// temporary directory, then decodes every file with the library's reader
// (file -> 4096-byte buffered reader -> Reader -> 32 KiB reads) and with xz
// (output to /dev/null), alternating, and reports MB/s of output and the
// ratio ours/xz. Best of several runs per file. Also prints the peak
// resident memory of both.
//
// Usage: bench_lzma_decode [corpus-dir] [runs]; the corpus defaults to
// $TAMPXZ_SHARED_DIR/corpus, else <source dir>/../shared/corpus.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/xio/xio.h"
#include "lzma/reader.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Decodes path with the library; returns the output size, or -1 on error.
int64_t decodeOurs(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  xio::FdFile f(fd, path, true);
  xio::BufferedReader br(&f);
  auto r = lzma::ReaderConfig{}.NewReader(&br);
  if (r.err) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), r.err.c_str());
    return -1;
  }
  static std::vector<uint8_t> buf(32 << 10);
  int64_t total = 0;
  for (;;) {
    xio::IOResult k = r.value->Read(buf);
    total += static_cast<int64_t>(k.n);
    if (k.err == xio::ErrEOF) return total;
    if (k.err) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), k.err.c_str());
      return -1;
    }
  }
}

bool decodeXz(const std::string& path) {
  std::string cmd = "xz --format=lzma -dc -T1 '" + path + "' > /dev/null";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus;
  if (argc > 1) {
    corpus = argv[1];
  } else if (const char* shared = std::getenv("TAMPXZ_SHARED_DIR")) {
    corpus = std::string(shared) + "/corpus";
  } else {
    // <source dir>/../shared/corpus
    std::string here = __FILE__;
    corpus = here.substr(0, here.rfind('/')) + "/../../shared/corpus";
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const char* names[] = {"manpages.txt", "cxx-headers.tar", "ctest.elf",
                         "ec2-api.json", "mime.xml",        "random.bin"};
  if (std::system("xz --version > /dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bench_lzma_decode: the xz command is needed\n");
    return 1;
  }
  char tmpl[] = "/tmp/bench_lzma_decode.XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = tmpl;

  std::printf("%-16s %10s %10s %10s %10s %7s\n", "file", "bytes", "packed", "ours MB/s", "xz MB/s", "ratio");
  double oursTotal = 0, xzTotal = 0;
  int64_t bytesTotal = 0;
  bool ok = true;
  for (const char* name : names) {
    std::string src = corpus + "/" + name;
    std::string packed = dir + "/" + name + ".lzma";
    std::string cmd = "xz --format=lzma -6 -T1 -c '" + src + "' > '" + packed + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "cannot compress %s\n", src.c_str());
      ok = false;
      continue;
    }
    double bestOurs = 1e9, bestXz = 1e9;
    int64_t n = 0;
    for (int i = 0; i < runs; i++) {
      double t0 = now();
      n = decodeOurs(packed);
      double t1 = now();
      if (n < 0) {
        ok = false;
        break;
      }
      if (!decodeXz(packed)) {
        ok = false;
        break;
      }
      double t2 = now();
      bestOurs = std::min(bestOurs, t1 - t0);
      bestXz = std::min(bestXz, t2 - t1);
    }
    if (n < 0) continue;
    int64_t psize = 0;
    if (FILE* f = std::fopen(packed.c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      psize = std::ftell(f);
      std::fclose(f);
    }
    double mbOurs = static_cast<double>(n) / 1e6 / bestOurs;
    double mbXz = static_cast<double>(n) / 1e6 / bestXz;
    std::printf("%-16s %10lld %10lld %10.1f %10.1f %7.2f\n", name, static_cast<long long>(n),
                static_cast<long long>(psize), mbOurs, mbXz, mbOurs / mbXz);
    oursTotal += bestOurs;
    xzTotal += bestXz;
    bytesTotal += n;
  }
  if (bytesTotal > 0) {
    double mbOurs = static_cast<double>(bytesTotal) / 1e6 / oursTotal;
    double mbXz = static_cast<double>(bytesTotal) / 1e6 / xzTotal;
    std::printf("%-16s %10lld %10s %10.1f %10.1f %7.2f\n", "total", static_cast<long long>(bytesTotal), "",
                mbOurs, mbXz, mbOurs / mbXz);
  }
  // Peak resident memory: this process (all decodes, one at a time) and the
  // largest of one more, untimed, xz decode per file.
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  long xzPeak = -1;
  if (std::system("/usr/bin/time -f %M true > /dev/null 2>&1") == 0) {
    for (const char* name : names) {
      std::string packed = dir + "/" + name + ".lzma";
      std::string rss = dir + "/xz.rss";
      std::string cmd = "/usr/bin/time -f %M -o '" + rss + "' xz --format=lzma -dc -T1 '" + packed + "' > /dev/null";
      if (std::system(cmd.c_str()) != 0) continue;
      if (FILE* f = std::fopen(rss.c_str(), "r")) {
        long kb = 0;
        if (std::fscanf(f, "%ld", &kb) == 1) xzPeak = std::max(xzPeak, kb);
        std::fclose(f);
      }
    }
  }
  std::printf("peak RSS: ours %ld KiB, xz %ld KiB\n", self.ru_maxrss, xzPeak);
  std::system(("rm -rf '" + dir + "'").c_str());
  return ok ? 0 : 1;
}
