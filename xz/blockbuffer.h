// Memory for the bytes of one block in the parallel reader. A large buffer
// is a mapping of its own on small pages (where the system makes huge pages
// afresh for each block, faulting them in costs more), so that the pages
// already used can be given back while the rest is still in use, which
// keeps the peak memory down.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xz {

class blockBuffer {
 public:
  blockBuffer() = default;
  // n bytes of unspecified content; empty (data() null) if the memory cannot
  // be had.
  explicit blockBuffer(size_t n);
  ~blockBuffer();
  blockBuffer(blockBuffer&& b) noexcept;
  blockBuffer& operator=(blockBuffer&& b) noexcept;
  blockBuffer(const blockBuffer&) = delete;
  blockBuffer& operator=(const blockBuffer&) = delete;

  uint8_t* data() const { return p_; }
  size_t size() const { return n_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives back the memory of the bytes before n, which are not read again;
  // only whole pages go back, so calling it often is cheap.
  void ReleaseBefore(size_t n);
  // Gives back the memory of the bytes from n on, which are not read again
  // (whole pages only). It changes no member, so it may run while another
  // thread reads the bytes before n.
  void ReleaseFrom(size_t n) const;

 private:
  void free();

  uint8_t* p_ = nullptr;
  size_t n_ = 0;
  size_t mapped_ = 0;    // length of the mapping; 0 for heap memory
  size_t released_ = 0;  // bytes at the start already given back
};

}  // namespace xz
