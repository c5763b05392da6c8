/*
 * Lets buffered sequential reads, skips and positional reads share one descriptor. Offset and Skip
 * allow for the bytes that are buffered but not yet consumed, while ReadAt uses pread and so
 * leaves the descriptor's offset alone.
 */
#include "cmd/tampxz/fileinput.h"

#include <cerrno>
#include <unistd.h>

int64_t fileInput::Offset() {
  off_t pos = ::lseek(f_->fd(), 0, SEEK_CUR);
  if (pos < 0) return -1;
  // With the descriptor at 4096 and 1000 bytes still buffered, the next byte to be read is at
  // 3096.
  return int64_t(pos) - int64_t(Buffered());
}

xio::Error fileInput::Skip(int64_t n) {
  size_t have = Buffered();
  if (n <= int64_t(have)) {
    Consume(size_t(n));
  } else {
    // The file offset moves first: if it cannot, nothing has moved.
    if (::lseek(f_->fd(), off_t(n - int64_t(have)), SEEK_CUR) < 0) return sysPathError(f_->name(), errno);
    Consume(have);
    f_->countMoved(n - int64_t(have));
  }
  return xio::Error();
}

xio::IOResult fileInput::ReadAt(std::span<uint8_t> p, int64_t off) {
  size_t done = 0;
  while (done < p.size()) {
    ssize_t n = ::pread(f_->fd(), p.data() + done, p.size() - done, off_t(off + int64_t(done)));
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n == 0) return {done, xio::ErrEOF};
    // A signal interrupted the call before any data came, so the same range is tried again.
    if (errno == EINTR) continue;
    xio::Error err = sysPathError(f_->name(), errno);
    std::lock_guard<std::mutex> lock(mu_);
    readAtErr_ = err;
    return {done, err};
  }
  return {done, xio::Error()};
}

bool fileInput::ownError(const xio::Error& err) {
  std::lock_guard<std::mutex> lock(mu_);
  return readAtErr_ && err == readAtErr_;
}
