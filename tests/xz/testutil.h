// Helpers shared by the xz tests: compressing and decompressing in memory,
// running the xz command as a peer, and sample data.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "internal/xio/bytes.h"
#include "xz/parallel_writer.h"
#include "xz/readerat.h"
#include "xz/reader.h"
#include "xz/writer.h"

namespace xz::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Bytes in memory read at offsets, as a file is.
class memoryAt : public ReaderAt {
 public:
  explicit memoryAt(const Bytes& b) : b_(b) {}
  xio::IOResult ReadAt(std::span<uint8_t> p, int64_t off) override {
    if (off >= int64_t(b_.size())) return {0, xio::ErrEOF};
    size_t n = std::min(p.size(), b_.size() - size_t(off));
    std::copy_n(b_.begin() + off, n, p.begin());
    return {n, xio::Error()};
  }

 private:
  const Bytes& b_;
};

// Compresses data with c, writing it in pieces of at most piece bytes.
inline Bytes compress(WriterConfig c, const Bytes& data, size_t piece = 1 << 20) {
  xio::BytesBuffer out;
  xio::Result<std::unique_ptr<Writer>> w = c.NewWriter(&out);
  EXPECT_FALSE(w.err) << w.err.message();
  if (w.err) return {};
  for (size_t i = 0; i < data.size(); i += piece) {
    size_t k = std::min(piece, data.size() - i);
    xio::IOResult r = w.value->Write(std::span<const uint8_t>(data).subspan(i, k));
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.n, k);
  }
  EXPECT_FALSE(w.value->Close());
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

// Compresses data with the threaded writer's configuration pc: blocks of
// pc.Writer.BlockSize that state their sizes.
inline Bytes compressParallel(ParallelWriterConfig pc, const Bytes& data) {
  EXPECT_FALSE(pc.Verify());
  xio::BytesBuffer out;
  auto w = pc.NewWriter(&out);
  EXPECT_FALSE(w.err) << w.err.message();
  if (w.err) return {};
  EXPECT_FALSE(w.value->Write(data).err);
  EXPECT_FALSE(w.value->Close());
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

struct Decoded {
  Bytes data;
  xio::Error err;  // the first error other than the regular end
};

// Decompresses in with c, reading into a buffer of buf bytes at a time.
// Reads r to its end in reads of buf bytes: the data, and the error that
// ended it (none for EOF).
inline Decoded drain(xio::Reader& r, size_t buf) {
  Decoded d;
  std::vector<uint8_t> b(buf);
  for (int empty = 0; empty < 1000;) {
    xio::IOResult k = r.Read(b);
    d.data.insert(d.data.end(), b.begin(), b.begin() + k.n);
    if (k.err == xio::ErrEOF) return d;
    if (k.err) {
      d.err = k.err;
      return d;
    }
    empty = k.n == 0 ? empty + 1 : 0;
  }
  d.err = xio::Error::New("test: reader makes no progress");
  return d;
}

inline Decoded decompress(ReaderConfig c, const Bytes& in, size_t buf = 32 * 1024) {
  xio::BytesReader src(in);
  xio::Result<std::unique_ptr<Reader>> r = c.NewReader(&src);
  if (r.err) return Decoded{{}, r.err};
  return drain(*r.value, buf);
}

// The conformance files with filter chains before LZMA2 and the SHA-256 of
// what they decode to, from FILTERS.tsv in dir; empty if it is missing.
inline std::map<std::string, std::string> filterDigests(const std::string& dir) {
  std::map<std::string, std::string> m;
  std::ifstream tsv(dir + "FILTERS.tsv");
  std::string line;
  std::getline(tsv, line);  // column names
  while (std::getline(tsv, line)) {
    std::istringstream fields(line);
    std::string file, sha;
    std::getline(fields, file, '\t');
    std::getline(fields, sha, '\t');
    m[file] = sha;
  }
  return m;
}

inline bool haveXZ() { return std::system("xz --version >/dev/null 2>&1") == 0; }

inline std::string tempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/tampxz_test_" + std::to_string(::getpid()) + "_" + name;
}

inline void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return toBytes(s.str());
}

// Runs "xz args" with in as standard input; returns its output and sets ok
// to whether it exited with status 0.
inline Bytes runXZ(const std::string& args, const Bytes& in, bool* ok) {
  std::string ip = tempPath("in"), op = tempPath("out");
  writeFile(ip, in);
  std::string cmd = "xz " + args + " <" + ip + " >" + op + " 2>/dev/null";
  *ok = std::system(cmd.c_str()) == 0;
  Bytes out = readFile(op);
  std::remove(ip.c_str());
  std::remove(op.c_str());
  return out;
}

// Text-like data that compresses well, with some variety.
inline Bytes textData(size_t n, uint32_t seed = 1) {
  static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ", "zeta, ", "eta. ", "theta "};
  Bytes b;
  uint32_t x = seed;
  while (b.size() < n) {
    x = x * 1103515245 + 12345;
    const char* w = words[(x >> 16) % 8];
    b.insert(b.end(), w, w + std::strlen(w));
  }
  b.resize(n);
  return b;
}

// Incompressible data.
inline Bytes randomData(size_t n, uint64_t seed = 7) {
  Bytes b(n);
  uint64_t x = seed;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = uint8_t(x >> 24);
  }
  return b;
}

}  // namespace xz::testing
