// An input in memory that the threaded xz reader can also read at offsets,
// as it reads a regular file: delivered in windows of `step` bytes, with a
// stated size that may exceed the bytes there are (a file that shrank after
// its size was taken). Skipping past the end leaves nothing to read. Shared
// by the threaded reader's tests and its fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "internal/xio/io.h"
#include "xz/parallel_reader.h"

namespace xz::testing {

class memoryInput : public xio::ByteReader, public PositionalInput {
 public:
  memoryInput(std::span<const uint8_t> b, int64_t size, size_t step) : b_(b), size_(size), step_(step) {
    rpos_ = rend_ = b_.data();
  }
  xio::Error Fill() override {
    if (rpos_ != rend_) return xio::Error();
    if (next_ >= b_.size()) return xio::ErrEOF;
    rpos_ = b_.data() + next_;
    next_ = std::min(b_.size(), next_ + step_);
    rend_ = b_.data() + next_;
    return xio::Error();
  }
  xio::IOResult Read(std::span<uint8_t> p) override { return ReadWindow(p); }
  int64_t Offset() override { return int64_t(next_) - int64_t(rend_ - rpos_); }
  int64_t Size() override { return size_; }
  xio::Error Skip(int64_t n) override {
    size_t have = size_t(rend_ - rpos_);
    if (n <= int64_t(have)) {
      rpos_ += n;
    } else {
      next_ += size_t(n) - have;
      rpos_ = rend_;
    }
    return xio::Error();
  }
  xio::IOResult ReadAt(std::span<uint8_t> p, int64_t off) override {
    size_t at = std::min(b_.size(), size_t(off));
    size_t n = std::min(p.size(), b_.size() - at);
    if (n > 0) std::memcpy(p.data(), b_.data() + at, n);
    return {n, n < p.size() ? xio::ErrEOF : xio::Error()};
  }

 private:
  std::span<const uint8_t> b_;
  int64_t size_;
  size_t step_;
  size_t next_ = 0;  // the offset after the window
};

}  // namespace xz::testing
