// Fuzzes the parallel xz reader against the serial one: for any input both
// must deliver the same bytes and end with the same error, also when the
// workers read the blocks' data at offsets, from an input that may claim to
// be longer than it is (a file that shrank after its size was taken).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/drain.h"
#include "internal/xio/bufio.h"
#include "internal/xio/bytes.h"
#include "xz/parallel_reader.h"
#include "xz/reader.h"

namespace {

// The input in memory, read in steps of 1 KiB and at offsets.
class memoryInput : public xio::ByteReader, public xz::PositionalInput {
 public:
  memoryInput(const uint8_t* b, size_t n, int64_t size) : b_(b), n_(n), size_(size) { rpos_ = rend_ = b_; }
  xio::Error Fill() override {
    if (rpos_ != rend_) return xio::Error();
    if (next_ >= n_) return xio::ErrEOF;
    rpos_ = b_ + next_;
    next_ = std::min(n_, next_ + 1024);
    rend_ = b_ + next_;
    return xio::Error();
  }
  xio::IOResult Read(std::span<uint8_t> p) override { return ReadWindow(p); }
  int64_t Offset() override { return int64_t(next_) - int64_t(rend_ - rpos_); }
  int64_t Size() override { return size_; }
  xio::Error Skip(int64_t k) override {
    size_t have = size_t(rend_ - rpos_);
    if (k <= int64_t(have)) {
      rpos_ += k;
    } else {
      next_ += size_t(k) - have;
      rpos_ = rend_;
    }
    return xio::Error();
  }
  xio::IOResult ReadAt(std::span<uint8_t> p, int64_t off) override {
    size_t at = std::min(n_, size_t(off));
    size_t k = std::min(p.size(), n_ - at);
    std::memcpy(p.data(), b_ + at, k);
    return {k, k < p.size() ? xio::ErrEOF : xio::Error()};
  }

 private:
  const uint8_t* b_;
  size_t n_;
  int64_t size_;
  size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool single = size & 1;
  xz::ReaderConfig cfg;
  cfg.DictCap = 4096;
  cfg.SingleStream = single;

  std::vector<uint8_t> want, got;
  xio::Error wantErr, gotErr;
  {
    xio::BytesReader src({data, size});
    xio::BufferedReader br(&src);
    auto r = cfg.NewReader(&br);
    wantErr = r.err ? r.err : drain(*r.value, &want);
  }
  {
    xio::BytesReader src({data, size});
    xio::BufferedReader br(&src);
    xz::ParallelReaderConfig pc;
    pc.Reader = cfg;
    pc.Workers = 2;
    auto r = pc.NewReader(&br);
    gotErr = r.err ? r.err : drain(*r.value, &got);
  }
  if (got != want || gotErr.message() != wantErr.message()) {
    std::fprintf(stderr, "parallel: %zu bytes, %s; serial: %zu bytes, %s\n", got.size(),
                 gotErr.message().c_str(), want.size(), wantErr.message().c_str());
    __builtin_trap();
  }
  got.clear();
  {
    memoryInput src(data, size, int64_t(size) + (size & 2 ? 4096 : 0));
    xz::ParallelReaderConfig pc;
    pc.Reader = cfg;
    pc.Workers = 2;
    auto r = pc.NewReader(&src);
    gotErr = r.err ? r.err : drain(*r.value, &got);
  }
  if (got != want || gotErr.message() != wantErr.message()) {
    std::fprintf(stderr, "read at offsets: %zu bytes, %s; serial: %zu bytes, %s\n", got.size(),
                 gotErr.message().c_str(), want.size(), wantErr.message().c_str());
    __builtin_trap();
  }
  return 0;
}
