#include "xz/filters/stream.h"

#include <algorithm>
#include <cstring>

#include "xz/format.h"

namespace xz::filters {
namespace {
// Large enough that the held-back bytes and the copy cost next to nothing.
constexpr size_t bufSize = 32 * 1024;
// Reads of at least this size convert in the caller's buffer.
constexpr size_t directMin = 4096;
// Reads returning neither data nor an error before giving up.
constexpr int maxEmptyReads = 100;
}  // namespace

convertReader::convertReader(xio::Reader* r, std::unique_ptr<Converter> c)
    : r_(r), c_(std::move(c)), buf_(bufSize) {}

xio::Error convertReader::refill() {
  std::memmove(buf_.data(), buf_.data() + done_, filled_ - done_);
  filled_ -= done_;
  rd_ = done_ = 0;
  for (int empty = 0; empty < maxEmptyReads; empty++) {
    xio::IOResult k = r_->Read(std::span<uint8_t>(buf_).subspan(filled_));
    filled_ += k.n;
    if (k.err) return k.err;
    if (k.n > 0) return xio::Error();
  }
  return xio::ErrNoProgress;
}

xio::IOResult convertReader::Read(std::span<uint8_t> p) {
  if (p.empty()) return {0, xio::Error()};
  if (rd_ == done_ && !err_ && p.size() >= directMin) return readDirect(p);
  while (rd_ == done_) {
    if (err_) {
      // At the end the bytes held back are final as they are.
      if (err_ != xio::ErrEOF || done_ == filled_) return {0, err_};
      done_ = filled_;
      break;
    }
    err_ = refill();
    done_ = c_->Convert(std::span<uint8_t>(buf_).first(filled_));
  }
  size_t n = std::min(p.size(), done_ - rd_);
  std::memcpy(p.data(), buf_.data() + rd_, n);
  rd_ += n;
  return {n, xio::Error()};
}

xio::IOResult convertReader::readDirect(std::span<uint8_t> p) {
  // The held-back bytes first, then the source's data behind them, all
  // converted in place; what is held back now goes back into the buffer.
  size_t tail = filled_ - done_;
  std::memcpy(p.data(), buf_.data() + done_, tail);
  rd_ = done_ = filled_ = 0;
  size_t n = tail;
  for (int empty = 0; n == tail && empty < maxEmptyReads; empty++) {
    xio::IOResult k = r_->Read(p.subspan(n));
    n += k.n;
    if (k.err) {
      err_ = k.err;
      break;
    }
  }
  if (n == tail && !err_) err_ = xio::ErrNoProgress;
  size_t done = c_->Convert(p.first(n));
  if (err_ == xio::ErrEOF) done = n;  // at the end the rest is final as it is
  std::memcpy(buf_.data(), p.data() + done, n - done);
  filled_ = n - done;
  if (done == 0 && !err_) return Read(p.first(1));  // fewer bytes than one instruction
  return {done, done == 0 ? err_ : xio::Error()};
}

convertWriter::convertWriter(xio::Writer* w, std::unique_ptr<Converter> c)
    : w_(w), c_(std::move(c)), buf_(bufSize) {}

xio::Error convertWriter::flush(bool all) {
  size_t done = c_->Convert(std::span<uint8_t>(buf_).first(filled_));
  if (all) done = filled_;
  if (xio::Error err = xio::WriteAll(*w_, std::span<const uint8_t>(buf_).first(done))) return err;
  std::memmove(buf_.data(), buf_.data() + done, filled_ - done);
  filled_ -= done;
  return xio::Error();
}

xio::IOResult convertWriter::Write(std::span<const uint8_t> p) {
  if (closed_) return {0, errClosed};
  size_t n = 0;
  while (n < p.size()) {
    size_t k = std::min(p.size() - n, buf_.size() - filled_);
    std::memcpy(buf_.data() + filled_, p.data() + n, k);
    filled_ += k;
    n += k;
    if (filled_ == buf_.size()) {
      if (xio::Error err = flush(false)) return {n, err};
    }
  }
  return {n, xio::Error()};
}

xio::Error convertWriter::Close() {
  if (closed_) return errClosed;
  closed_ = true;
  return flush(true);
}

}  // namespace xz::filters
