/*
 * Serves and collects bytes in memory. BytesBuffer appends at wpos_ and reads from rd_, and both
 * Write paths call grow before storing anything.
 */
#include "internal/xio/bytes.h"

#include <algorithm>
#include <cstring>

namespace xio {

IOResult BytesReader::Read(std::span<uint8_t> p) { return ReadWindow(p); }

void BytesBuffer::grow(size_t need) {
  size_t used = len();
  if (data_.size() - used >= need) return;
  // With 64 bytes used and 100 more needed, the choice is max(64, 128, 164) = 164.
  size_t cap = std::max<size_t>({64, data_.size() * 2, used + need});
  data_.resize(cap);
  // resize may move the storage, so both pointers are rebuilt, and spans from Bytes no longer
  // hold.
  wpos_ = data_.data() + used;
  wend_ = data_.data() + data_.size();
}

void BytesBuffer::Reserve(size_t n) { grow(n); }

IOResult BytesBuffer::Write(std::span<const uint8_t> p) {
  if (p.empty()) return {0, Error()};
  grow(p.size());
  std::memcpy(wpos_, p.data(), p.size());
  wpos_ += p.size();
  return {p.size(), Error()};
}

Error BytesBuffer::WriteByteSlow(uint8_t c) {
  grow(1);
  *wpos_++ = c;
  return Error();
}

void BytesBuffer::Reset() {
  rd_ = 0;
  // The storage and wend_ stay, so later writes reuse the room.
  wpos_ = data_.empty() ? nullptr : data_.data();
}

IOResult BytesBuffer::Read(std::span<uint8_t> p) {
  if (p.empty()) return {0, Error()};
  if (Len() == 0) return {0, ErrEOF};
  size_t n = std::min(p.size(), Len());
  std::memcpy(p.data(), data_.data() + rd_, n);
  rd_ += n;
  return {n, Error()};
}

std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace xio
