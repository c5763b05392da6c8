// Compression benchmark of the .lzma writer beside `xz --format=lzma -T1`.
//
// For every corpus file and every configuration (hash table at presets 0, 1,
// 6 and 9, binary tree at preset 6, the price-based parser at every preset,
// beside xz at the same preset) both sides run as child processes that read
// the file and write the compressed stream to a temporary file; the parent
// takes CPU time and peak memory from wait4 and prints our figures as ratios
// to xz's, measured in the same run.
//
//   bench_lzma_encode [--reps N] [--only CONFIG] [corpus dir or files...]
//
// CONFIG is one of ht-0, ht-1, ht-6, ht-9, bt-6, op-0 ... op-9.
//
// Default corpus: $TAMPXZ_SHARED_DIR/corpus, else ../shared/corpus.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/xio/xio.h"
#include "lzma/writer.h"

namespace {

// Dictionary exponents of the command's presets 0 to 9.
constexpr int kDictExps[10] = {18, 20, 21, 22, 22, 23, 23, 24, 25, 26};

struct config {
  int preset;
  lzma::MatchAlgorithm matcher;
};

const config kConfigs[] = {
    {0, lzma::MatchAlgorithm::HashTable4},
    {1, lzma::MatchAlgorithm::HashTable4},
    {6, lzma::MatchAlgorithm::HashTable4},
    {9, lzma::MatchAlgorithm::HashTable4},
    {6, lzma::MatchAlgorithm::BinaryTree},
    {0, lzma::MatchAlgorithm::Optimal}, {1, lzma::MatchAlgorithm::Optimal}, {2, lzma::MatchAlgorithm::Optimal},
    {3, lzma::MatchAlgorithm::Optimal}, {4, lzma::MatchAlgorithm::Optimal}, {5, lzma::MatchAlgorithm::Optimal},
    {6, lzma::MatchAlgorithm::Optimal}, {7, lzma::MatchAlgorithm::Optimal}, {8, lzma::MatchAlgorithm::Optimal},
    {9, lzma::MatchAlgorithm::Optimal},
};

const char* configPrefix(lzma::MatchAlgorithm m) {
  switch (m) {
    case lzma::MatchAlgorithm::HashTable4:
      return "ht-";
    case lzma::MatchAlgorithm::BinaryTree:
      return "bt-";
    default:
      return "op-";
  }
}

struct measure {
  double cpu = 0;      // user + system seconds
  double wall = 0;     // seconds
  long maxrssKiB = 0;  // peak resident set
  long long size = 0;  // compressed bytes
  bool ok = false;
};

// The child side: compresses in to out with our writer; exit status 0 on
// success.
int runChild(const char* in, const char* out, int preset, int matcher) {
  int ifd = open(in, O_RDONLY);
  int ofd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (ifd < 0 || ofd < 0) return 2;
  xio::FdFile src(ifd, in, true), dst(ofd, out, true);
  xio::BufferedWriter bw(&dst);
  lzma::WriterConfig cfg;
  cfg.Properties = lzma::Properties{3, 0, 2};
  cfg.DictCap = 1 << kDictExps[preset];
  cfg.Matcher = lzma::MatchAlgorithm(static_cast<uint8_t>(matcher));
  auto w = cfg.NewWriter(&bw);
  if (w.err) {
    std::fprintf(stderr, "NewWriter: %s\n", w.err.c_str());
    return 3;
  }
  std::vector<uint8_t> block(32 * 1024);
  for (;;) {
    auto r = src.Read(block);
    if (r.n > 0) {
      if (xio::Error e = xio::WriteAll(*w.value, std::span<const uint8_t>(block.data(), r.n))) {
        std::fprintf(stderr, "write: %s\n", e.c_str());
        return 4;
      }
    }
    if (r.err == xio::ErrEOF) break;
    if (r.err) return 5;
  }
  if (xio::Error e = w.value->Close()) {
    std::fprintf(stderr, "close: %s\n", e.c_str());
    return 6;
  }
  if (bw.Flush()) return 7;
  if (dst.Close()) return 8;
  return 0;
}

// Runs argv with stdout redirected to out (when not null) and measures it.
measure runMeasured(const std::vector<std::string>& args, const char* out, const char* sizeFile) {
  measure m;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (out) {
      int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
      close(fd);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) return m;
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  m.maxrssKiB = ru.ru_maxrss;
  struct stat st {};
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(sizeFile, &st) == 0;
  if (m.ok) m.size = st.st_size;
  return m;
}

// The best of reps runs by CPU time; memory and size from the same run.
template <class F>
measure best(int reps, F run) {
  measure b;
  for (int i = 0; i < reps; i++) {
    measure m = run();
    if (!m.ok) return m;
    if (!b.ok || m.cpu < b.cpu) b = m;
  }
  return b;
}

std::vector<std::string> corpusFiles(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  std::vector<std::string> roots = args;
  if (roots.empty()) {
    const char* shared = std::getenv("TAMPXZ_SHARED_DIR");
    roots.push_back(std::string(shared ? shared : "../shared") + "/corpus");
  }
  for (auto& r : roots) {
    struct stat st {};
    if (stat(r.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      files.push_back(r);
      continue;
    }
    DIR* d = opendir(r.c_str());
    if (!d) continue;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name[0] == '.' || name == "README.md" || name == "SHA256SUMS") continue;
      files.push_back(r + "/" + name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0) {
    return runChild(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  }
  int reps = 1;
  std::string only;
  std::vector<std::string> args;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      args.push_back(argv[i]);
    }
  }
  auto files = corpusFiles(args);
  if (files.empty()) {
    std::fprintf(stderr, "no corpus files found\n");
    return 1;
  }
  std::string self = "/proc/self/exe";
  char selfPath[4096];
  ssize_t sl = readlink(self.c_str(), selfPath, sizeof selfPath - 1);
  if (sl > 0) {
    selfPath[sl] = 0;
    self = selfPath;
  }
  std::string tmpOurs = "/tmp/bench_lzma_encode." + std::to_string(getpid()) + ".ours";
  std::string tmpXz = "/tmp/bench_lzma_encode." + std::to_string(getpid()) + ".xz";

  std::printf("%-16s %-6s %9s | %8s %8s %6s | %8s %8s %6s | %6s %6s %6s\n", "file", "config",
              "bytes", "MB/s", "size", "MiB", "xz MB/s", "xz size", "xz MiB", "speed", "size",
              "mem");
  for (auto& c : kConfigs) {
    std::string cname = configPrefix(c.matcher) + std::to_string(c.preset);
    if (!only.empty() && only != cname) continue;
    double sumOurs = 0, sumXz = 0, in = 0;
    long long sizeOurs = 0, sizeXz = 0;
    long memOurs = 0, memXz = 0;
    for (auto& f : files) {
      struct stat st {};
      stat(f.c_str(), &st);
      double mb = st.st_size / 1e6;
      measure ours = best(reps, [&] {
        return runMeasured({self, "--child", f, tmpOurs, std::to_string(c.preset),
                            std::to_string(static_cast<int>(uint8_t(c.matcher)))},
                           nullptr, tmpOurs.c_str());
      });
      measure xz = best(reps, [&] {
        return runMeasured({"xz", "--format=lzma", "-T1", "-" + std::to_string(c.preset), "-c", f},
                           tmpXz.c_str(), tmpXz.c_str());
      });
      std::string name = f.substr(f.find_last_of('/') + 1);
      if (!ours.ok || !xz.ok) {
        std::printf("%-16s %-6s failed (ours %d, xz %d)\n", name.c_str(), cname.c_str(), ours.ok, xz.ok);
        continue;
      }
      std::printf("%-16s %-6s %9lld | %8.2f %8lld %6.1f | %8.2f %8lld %6.1f | %6.2f %6.3f %6.2f\n",
                  name.c_str(), cname.c_str(), static_cast<long long>(st.st_size), mb / ours.cpu,
                  ours.size, ours.maxrssKiB / 1024.0, mb / xz.cpu, xz.size, xz.maxrssKiB / 1024.0,
                  xz.cpu / ours.cpu, static_cast<double>(ours.size) / xz.size,
                  static_cast<double>(ours.maxrssKiB) / xz.maxrssKiB);
      std::fflush(stdout);
      sumOurs += ours.cpu;
      sumXz += xz.cpu;
      in += mb;
      sizeOurs += ours.size;
      sizeXz += xz.size;
      memOurs = std::max(memOurs, ours.maxrssKiB);
      memXz = std::max(memXz, xz.maxrssKiB);
    }
    if (in > 0) {
      std::printf("%-16s %-6s %9.0f | %8.2f %8lld %6.1f | %8.2f %8lld %6.1f | %6.2f %6.3f %6.2f\n\n",
                  "ALL", "", in * 1e6, in / sumOurs, sizeOurs, memOurs / 1024.0, in / sumXz, sizeXz,
                  memXz / 1024.0, sumXz / sumOurs, static_cast<double>(sizeOurs) / sizeXz,
                  static_cast<double>(memOurs) / memXz);
    }
  }
  unlink(tmpOurs.c_str());
  unlink(tmpXz.c_str());
  return 0;
}
