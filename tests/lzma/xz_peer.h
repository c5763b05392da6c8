// The `xz` command as a reference decoder for the encoder's tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace lzma::xzpeer {

inline bool available() { return std::system("xz --version >/dev/null 2>&1") == 0; }

// Decompresses a .lzma stream with `xz --format=lzma -dc` (or the format
// options given); false when xz reports an error.
inline bool decompress(const std::vector<uint8_t>& lz, std::vector<uint8_t>* out,
                       const std::string& format = "--format=lzma") {
  char in[] = "/tmp/tampxz_lzma_test_XXXXXX";
  int fd = mkstemp(in);
  if (fd < 0) return false;
  bool ok = write(fd, lz.data(), lz.size()) == static_cast<ssize_t>(lz.size());
  close(fd);
  std::string cmd = "xz " + format + " -dc " + in + " 2>/dev/null";
  FILE* p = ok ? popen(cmd.c_str(), "r") : nullptr;
  ok = p != nullptr;
  if (p) {
    out->clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->insert(out->end(), buf, buf + n);
    ok = pclose(p) == 0;
  }
  unlink(in);
  return ok;
}

// Decompresses raw LZMA2 data with `xz --format=raw`.
inline bool decompressLZMA2(const std::vector<uint8_t>& lz2, uint32_t dictCap, std::vector<uint8_t>* out) {
  return decompress(lz2, out, "--format=raw --lzma2=dict=" + std::to_string(dictCap));
}

// A .lzma header for LC 3, LP 0, PB 2, the given capacity and size (-1: none).
inline std::vector<uint8_t> header(uint32_t dictCap, int64_t size) {
  std::vector<uint8_t> h{0x5D};
  for (int i = 0; i < 4; i++) h.push_back(static_cast<uint8_t>(dictCap >> (8 * i)));
  uint64_t s = size < 0 ? ~uint64_t{0} : static_cast<uint64_t>(size);
  for (int i = 0; i < 8; i++) h.push_back(static_cast<uint8_t>(s >> (8 * i)));
  return h;
}

}  // namespace lzma::xzpeer
