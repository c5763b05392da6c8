/*
 * Cuts the data into blocks of blockSize and skips those that are all zeros. Write keeps a partial
 * block in tail_ and hands whole ones to blocks, which sends runs of data to put. A skipped block
 * only advances pos_; the next put or Finish makes up the gap to written_.
 */
#include "cmd/tampxz/sparse.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// If the bytes equal themselves shifted by one, each equals its neighbour, and so the zero at the
// front.
bool zeros(const uint8_t* p, size_t n) { return n == 0 || (p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0); }

}  // namespace

xio::Error sparseWriter::put(std::span<const uint8_t> p) {
  if (p.empty()) return xio::Error();
  if (written_ != pos_) {
    if (::lseek(f_->fd(), pos_, SEEK_SET) < 0) return sysPathError(f_->name(), errno);
    written_ = pos_;
  }
  xio::IOResult r = f_->Write(p);
  written_ += int64_t(r.n);
  pos_ += int64_t(r.n);
  if (r.err) return r.err;
  if (r.n != p.size()) return sysPathError(f_->name(), EIO);
  return xio::Error();
}

xio::Error sparseWriter::blocks(std::span<const uint8_t> p) {
  // Runs of data blocks go out in one write each.
  size_t run = 0;
  for (size_t at = 0; at < p.size(); at += blockSize) {
    if (!zeros(p.data() + at, blockSize)) continue;
    if (xio::Error e = put(p.subspan(run, at - run))) return e;
    pos_ += int64_t(blockSize);
    run = at + blockSize;
  }
  return put(p.subspan(run));
}

xio::IOResult sparseWriter::Write(std::span<const uint8_t> p) {
  const size_t n = p.size();
  if (!tail_.empty()) {
    size_t k = std::min(p.size(), blockSize - tail_.size());
    tail_.insert(tail_.end(), p.begin(), p.begin() + ptrdiff_t(k));
    p = p.subspan(k);
    if (tail_.size() < blockSize) return {n, xio::Error()};
    xio::Error e = blocks(tail_);
    tail_.clear();
    if (e) return {0, e};
  }
  // With 10000 bytes left, 8192 go to blocks and 1808 wait in tail_.
  size_t whole = p.size() / blockSize * blockSize;
  if (xio::Error e = blocks(p.first(whole))) return {0, e};
  tail_.assign(p.begin() + ptrdiff_t(whole), p.end());
  return {n, xio::Error()};
}

xio::Error sparseWriter::Finish() {
  // The last partial block is written as it is; it ends the file.
  xio::Error e = put(tail_);
  tail_.clear();
  if (e) return e;
  // Seeking alone never lengthens a file, so a hole at the end needs the size set.
  if (written_ < pos_ && ::ftruncate(f_->fd(), pos_) != 0) return sysPathError(f_->name(), errno);
  written_ = pos_;
  return xio::Error();
}
