// Helpers of the robustness tests: compressing samples with our writers and
// with the xz command, and decoding with a bound on output.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "internal/xio/bytes.h"
#include "internal/xio/io.h"
#include "lzma/writer.h"
#include "xz/writer.h"

namespace robust {

using Bytes = std::vector<uint8_t>;

// A few KiB of mixed text and binary, so streams hold literals, matches,
// repeats and several chunk kinds.
inline Bytes sample() {
  Bytes b;
  std::string text;
  for (int i = 0; i < 60; i++) text += "line " + std::to_string(i * 7919 % 1000) + " of the sample text\n";
  b.insert(b.end(), text.begin(), text.end());
  uint32_t x = 12345;
  for (int i = 0; i < 700; i++) {
    x = x * 1103515245 + 12345;
    b.push_back(static_cast<uint8_t>(x >> 24));
  }
  b.insert(b.end(), 300, 'z');
  return b;
}

// The sample compressed by our writers with a 64 KiB dictionary: .xz with
// the given check and block size, .lzma with an end marker or a stated size.
inline Bytes ourXz(const Bytes& in, uint8_t check, int64_t blockSize) {
  xz::WriterConfig cfg;
  cfg.DictCap = 1 << 16;
  cfg.CheckSum = check;
  cfg.NoCheckSum = check == 0;
  cfg.BlockSize = blockSize;
  xio::BytesBuffer out;
  auto w = cfg.NewWriter(&out);
  EXPECT_TRUE(w.err.ok()) << w.err.message();
  EXPECT_TRUE(xio::WriteAll(*w.value, in).ok());
  EXPECT_TRUE(w.value->Close().ok());
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

inline Bytes ourLzma(const Bytes& in, bool statedSize) {
  lzma::WriterConfig cfg;
  cfg.DictCap = 1 << 16;
  if (statedSize) cfg.Size = static_cast<int64_t>(in.size());
  xio::BytesBuffer out;
  auto w = cfg.NewWriter(&out);
  EXPECT_TRUE(w.err.ok()) << w.err.message();
  EXPECT_TRUE(xio::WriteAll(*w.value, in).ok());
  EXPECT_TRUE(w.value->Close().ok());
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

// Runs `xz ARGS` on input and returns its output; ok is false when xz is not
// available or fails.
inline Bytes runXz(const std::string& args, const Bytes& input, bool* ok) {
  *ok = false;
  char in[] = "/tmp/robust_in.XXXXXX";
  int fd = mkstemp(in);
  if (fd < 0) return {};
  if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    close(fd);
    return {};
  }
  close(fd);
  std::string cmd = "xz " + args + " -c < " + in + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  Bytes out;
  if (p) {
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    *ok = pclose(p) == 0;
  }
  unlink(in);
  return out;
}

inline bool haveXz() { return std::system("xz --version >/dev/null 2>&1") == 0; }

// Reads r to its end; the error if it failed (ErrEOF counts as success).
// Output beyond cap stops the read with an error of its own.
inline xio::Error readAll(xio::Reader& r, Bytes* out, size_t cap = size_t{64} << 20) {
  uint8_t buf[8192];
  for (;;) {
    xio::IOResult res = r.Read(buf);
    out->insert(out->end(), buf, buf + res.n);
    if (res.err) return res.err == xio::ErrEOF ? xio::Error() : res.err;
    if (out->size() > cap) return xio::Error::New("output cap reached");
  }
}

// Runs fn in a child process and returns the child's peak resident set size
// in KiB, or -1 if the child failed (fn returning false counts as failure).
inline long childPeakRssKiB(const std::function<bool()>& fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

}  // namespace robust
