// A ring of bytes: written at front, read from rear, with one slot always
// empty so that a full ring and an empty ring differ. Bytes outside the
// buffered range are never cleared, so the most recently read bytes stay
// intact until later writes overwrite them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/xio/io.h"

namespace lzma {

// The ring has no room for what was asked: text "insufficient space".
extern const xio::Error ErrNoSpace;

// A zero-filled byte array from the allocator (calloc, or mmap for large
// ones), so that pages never touched cost no memory.
class byteArray {
 public:
  byteArray() = default;
  byteArray(const byteArray&) = delete;
  byteArray& operator=(const byteArray&) = delete;
  byteArray(byteArray&& o) noexcept { swap(o); }
  byteArray& operator=(byteArray&& o) noexcept {
    swap(o);
    return *this;
  }
  ~byteArray();

  // n zero bytes; an error when the memory cannot be had.
  static xio::Result<byteArray> make(size_t n);

  uint8_t* data() { return p_; }
  const uint8_t* data() const { return p_; }
  size_t size() const { return n_; }
  uint8_t& operator[](size_t i) { return p_[i]; }
  const uint8_t& operator[](size_t i) const { return p_[i]; }

 private:
  void swap(byteArray& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    std::swap(mapped_, o.mapped_);
  }
  uint8_t* p_ = nullptr;
  size_t n_ = 0;
  bool mapped_ = false;
};

struct buffer {
  byteArray data;    // capacity + 1 bytes
  int64_t front = 0;  // where the next written byte goes
  int64_t rear = 0;   // the next byte to read

  void Reset() { front = rear = 0; }
  int64_t Cap() const { return len() - 1; }
  // The number of unread bytes.
  int64_t Buffered() const {
    int64_t d = front - rear;
    return d < 0 ? d + len() : d;
  }
  // The free space: Cap() - Buffered().
  int64_t Available() const {
    int64_t d = rear - front - 1;
    return d < 0 ? d + len() : d;
  }
  // Copies min(p.size(), Buffered()) bytes from rear into p and advances
  // rear. Never fails.
  xio::IOResult Read(std::span<uint8_t> p);
  // As Read, but rear does not move.
  xio::IOResult Peek(std::span<uint8_t> p) const;
  // Advances rear by n; "buffer.Discard: negative argument" for n < 0,
  // "buffer.Discard: discarded less bytes then requested" (after discarding
  // everything) for n > Buffered().
  xio::IOResult Discard(int64_t n);
  // Stores as much of p as fits; ErrNoSpace when not all of it did.
  xio::IOResult Write(std::span<const uint8_t> p);
  // Stores c, or fails with ErrNoSpace when the ring is full.
  xio::Error WriteByte(uint8_t c) {
    if (Available() < 1) return ErrNoSpace;
    data[static_cast<size_t>(front)] = c;
    front = addIndex(front, 1);
    return xio::Error();
  }
  // The length of the common prefix of p and the bytes that start distance
  // bytes before rear (running on into the buffered bytes when distance is
  // below p.size()). Requires 1 <= distance <= Cap().
  int32_t matchLen(int64_t distance, std::span<const uint8_t> p) const;

  // i + n, wrapped at the array length (n never exceeds it).
  int64_t addIndex(int64_t i, int64_t n) const {
    i += n;
    return i >= len() ? i - len() : i;
  }
  int64_t len() const { return static_cast<int64_t>(data.size()); }
};

// A ring of capacity size: size + 1 zero bytes, empty. Fails when size is
// negative or the memory cannot be had.
xio::Result<buffer> newBuffer(int64_t size);

// The number of leading positions at which a and b hold equal bytes.
int32_t prefixLen(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace lzma
