#include "lzma/buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace lzma {

const xio::Error ErrNoSpace = xio::Error::New("insufficient space");

namespace {

// Arrays of this size and more are mapped directly: the kernel hands out
// zero pages on first touch only.
constexpr size_t mmapThreshold = size_t{1} << 20;
// Mapped arrays of this size and more start on a multiple of it, the size
// of a transparent huge page, so that a ring the decoder backs with huge
// pages has as many of them wholly inside as its length allows.
constexpr size_t hugeAlign = size_t{2} << 20;

// n bytes mapped at a multiple of align: a mapping align bytes longer,
// trimmed at both ends.
void* mapAligned(size_t n, size_t align) {
  if (n > SIZE_MAX - align) return nullptr;
  void* p = mmap(nullptr, n + align, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = (raw + align - 1) & ~(uintptr_t{align} - 1);
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t end = (start + n + page - 1) & ~(page - 1);
  if (start > raw) munmap(p, start - raw);
  if (raw + n + align > end) munmap(reinterpret_cast<void*>(end), raw + n + align - end);
  return reinterpret_cast<void*>(start);
}

}  // namespace

byteArray::~byteArray() {
  if (p_ == nullptr) return;
  if (mapped_) {
    munmap(p_, n_);
  } else {
    std::free(p_);
  }
}

xio::Result<byteArray> byteArray::make(size_t n) {
  byteArray a;
  if (n == 0) return {std::move(a), xio::Error()};
  if (n >= mmapThreshold) {
    void* p = n >= hugeAlign ? mapAligned(n, hugeAlign)
                             : mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                                    -1, 0);
    if (p == MAP_FAILED || p == nullptr) {
      return {byteArray(), xio::Error::Errorf("lzma: cannot allocate %zu bytes", n)};
    }
    a.p_ = static_cast<uint8_t*>(p);
    a.mapped_ = true;
  } else {
    a.p_ = static_cast<uint8_t*>(std::calloc(n, 1));
    if (a.p_ == nullptr) {
      return {byteArray(), xio::Error::Errorf("lzma: cannot allocate %zu bytes", n)};
    }
  }
  a.n_ = n;
  return {std::move(a), xio::Error()};
}

xio::Result<buffer> newBuffer(int64_t size) {
  if (size < 0) return {buffer(), xio::Error::New("lzma: negative buffer size")};
  xio::Result<byteArray> a = byteArray::make(static_cast<size_t>(size) + 1);
  if (a.err) return {buffer(), a.err};
  buffer b;
  b.data = std::move(a.value);
  return {std::move(b), xio::Error()};
}

xio::IOResult buffer::Peek(std::span<uint8_t> p) const {
  int64_t n = std::min(static_cast<int64_t>(p.size()), Buffered());
  if (n == 0) return {0, xio::Error()};
  int64_t first = std::min(n, len() - rear);
  std::memcpy(p.data(), data.data() + rear, static_cast<size_t>(first));
  if (n > first) std::memcpy(p.data() + first, data.data(), static_cast<size_t>(n - first));
  return {static_cast<size_t>(n), xio::Error()};
}

xio::IOResult buffer::Read(std::span<uint8_t> p) {
  xio::IOResult r = Peek(p);
  rear = addIndex(rear, static_cast<int64_t>(r.n));
  return r;
}

xio::IOResult buffer::Discard(int64_t n) {
  if (n < 0) return {0, xio::Error::New("buffer.Discard: negative argument")};
  int64_t m = Buffered();
  if (n > m) {
    rear = front;
    return {static_cast<size_t>(m),
            xio::Error::New("buffer.Discard: discarded less bytes then requested")};
  }
  rear = addIndex(rear, n);
  return {static_cast<size_t>(n), xio::Error()};
}

xio::IOResult buffer::Write(std::span<const uint8_t> p) {
  int64_t m = Available();
  xio::Error err;
  int64_t n = static_cast<int64_t>(p.size());
  if (n > m) {
    n = m;
    err = ErrNoSpace;
  }
  // memmove: the decoder dictionary copies matches from the ring into itself.
  int64_t first = std::min(n, len() - front);
  if (first > 0) std::memmove(data.data() + front, p.data(), static_cast<size_t>(first));
  if (n > first) std::memmove(data.data(), p.data() + first, static_cast<size_t>(n - first));
  front = addIndex(front, n);
  return {static_cast<size_t>(n), err};
}

int32_t prefixLen(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) i++;
  return static_cast<int32_t>(i);
}

int32_t buffer::matchLen(int64_t distance, std::span<const uint8_t> p) const {
  int64_t i = rear - distance;
  if (i < 0) i += len();
  size_t k = static_cast<size_t>(std::min(static_cast<int64_t>(p.size()), len() - i));
  int32_t n = prefixLen(p.first(k), std::span<const uint8_t>(data.data() + i, k));
  if (static_cast<size_t>(n) < k || k == p.size()) return n;
  return n + prefixLen(p.subspan(k), std::span<const uint8_t>(data.data(), p.size() - k));
}

}  // namespace lzma
