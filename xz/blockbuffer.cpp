#include "xz/blockbuffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

namespace xz {

namespace {
// Smaller buffers come from the heap; larger ones are mapped, and their
// memory goes back in whole pages.
constexpr size_t mapThreshold = size_t(1) << 20;
constexpr size_t page = size_t(4) << 10;
}  // namespace

blockBuffer::blockBuffer(size_t n) {
  if (n < mapThreshold) {
    p_ = static_cast<uint8_t*>(std::malloc(n > 0 ? n : 1));
    n_ = p_ ? n : 0;
    return;
  }
  size_t len = (n + page - 1) / page * page;
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  p_ = static_cast<uint8_t*>(p);
  n_ = n;
  mapped_ = len;
}

blockBuffer::~blockBuffer() { free(); }

blockBuffer::blockBuffer(blockBuffer&& b) noexcept
    : p_(std::exchange(b.p_, nullptr)),
      n_(std::exchange(b.n_, 0)),
      mapped_(std::exchange(b.mapped_, 0)),
      released_(std::exchange(b.released_, 0)) {}

blockBuffer& blockBuffer::operator=(blockBuffer&& b) noexcept {
  if (this != &b) {
    free();
    p_ = std::exchange(b.p_, nullptr);
    n_ = std::exchange(b.n_, 0);
    mapped_ = std::exchange(b.mapped_, 0);
    released_ = std::exchange(b.released_, 0);
  }
  return *this;
}

void blockBuffer::free() {
  if (p_ == nullptr) return;
  if (mapped_ > 0) {
    // The pages go back first under the system's shared lock on the
    // mappings, so that several threads free buffers side by side; the
    // unmapping, which holds the lock alone, then has nothing left to free.
    madvise(p_ + released_, mapped_ - released_, MADV_DONTNEED);
    munmap(p_, mapped_);
  } else {
    std::free(p_);
  }
  p_ = nullptr;
  n_ = mapped_ = released_ = 0;
}

void blockBuffer::ReleaseBefore(size_t n) {
  if (mapped_ == 0) return;
  size_t upto = n / page * page;
  if (upto <= released_) return;
  madvise(p_ + released_, upto - released_, MADV_DONTNEED);
  released_ = upto;
}

void blockBuffer::ReleaseFrom(size_t n) const {
  if (mapped_ == 0) return;
  size_t from = (n + page - 1) / page * page;
  if (from >= mapped_) return;
  madvise(p_ + from, mapped_ - from, MADV_DONTNEED);
}

}  // namespace xz
