/*
 * Buffers bytes between callers and a raw source or sink. The reader keeps its unread bytes in the
 * window from rpos_ to rend_, and refills it through FillOnce when Read or Fill finds it empty or
 * Peek needs more. A source error waits in err_ until the bytes before it are used. The writer
 * collects bytes up to wpos_ and passes them on in Flush, so the last bytes reach the sink only
 * when the owner calls Flush.
 */
#include "internal/xio/bufio.h"

#include <algorithm>
#include <cstring>

namespace xio {

BufferedReader::BufferedReader(Reader* r, size_t size) : r_(r), buf_(size) {
  rpos_ = rend_ = buf_.data();
}

Error BufferedReader::FillOnce() {
  // Move the unread bytes to the front so the free space is contiguous.
  size_t have = Buffered();
  // Moving the bytes invalidates spans handed out by an earlier Peek.
  if (rpos_ != buf_.data()) {
    std::memmove(buf_.data(), rpos_, have);
    rpos_ = buf_.data();
    rend_ = rpos_ + have;
  }
  uint8_t* end = buf_.data() + have;
  IOResult res = r_->Read(std::span<uint8_t>(end, buf_.size() - have));
  rend_ = end + res.n;
  return res.err;
}

IOResult BufferedReader::Peek(size_t n, std::span<const uint8_t>* out) {
  Error err;
  int empty_reads = 0;
  size_t want = std::min(n, buf_.size());
  // An error already held stops further source calls. It stays in err_, so a later Read or Fill
  // still reports it after the buffered bytes.
  while (Buffered() < want && !err_) {
    size_t before = Buffered();
    err_ = FillOnce();
    if (Buffered() == before && !err_ && ++empty_reads >= 100) err_ = ErrNoProgress;
  }
  size_t have = std::min(Buffered(), n);
  *out = std::span<const uint8_t>(rpos_, have);
  // With a 4096-byte buffer and n = 5000, a full buffer yields 4096 bytes and "buffer full".
  if (have < n) err = err_ ? err_ : Error::New("bufio: buffer full");
  return {have, err};
}

IOResult BufferedReader::Read(std::span<uint8_t> p) {
  if (p.empty()) return {0, Error()};
  if (rpos_ == rend_) {
    if (err_) {
      Error e = err_;
      err_ = Error();
      return {0, e};
    }
    // The window is empty here, so reading straight from the source keeps the byte order.
    if (p.size() >= buf_.size()) {
      // Large reads bypass the buffer.
      return r_->Read(p);
    }
    rpos_ = rend_ = buf_.data();
    err_ = FillOnce();
    // An error that came together with bytes is not returned now; it waits until they are drained.
    if (rpos_ == rend_) {
      Error e = err_;
      err_ = Error();
      return {0, e};
    }
  }
  size_t n = std::min(p.size(), Buffered());
  std::memcpy(p.data(), rpos_, n);
  rpos_ += n;
  return {n, Error()};
}

Error BufferedReader::Fill() {
  int empty_reads = 0;
  while (rpos_ == rend_) {
    if (err_) {
      Error e = err_;
      err_ = Error();
      return e;
    }
    rpos_ = rend_ = buf_.data();
    err_ = FillOnce();
    // The loop's next turn returns this error and clears it.
    if (rpos_ == rend_ && !err_ && ++empty_reads >= 100) err_ = ErrNoProgress;
  }
  return Error();
}

BufferedWriter::BufferedWriter(Writer* w, size_t size) : w_(w), buf_(size) {
  wpos_ = buf_.data();
  wend_ = buf_.data() + buf_.size();
}

Error BufferedWriter::Flush() {
  if (err_) return err_;
  size_t n = Buffered();
  if (n == 0) return Error();
  IOResult res = w_->Write(std::span<const uint8_t>(buf_.data(), n));
  if (!res.err && res.n < n) res.err = Error::New("short write");
  if (res.err) {
    // Keep the unwritten bytes in front so nothing is lost, and keep the error.
    if (res.n > 0 && res.n < n) std::memmove(buf_.data(), buf_.data() + res.n, n - res.n);
    // If the sink took 4 of 10 bytes, the other 6 now sit in front and wpos_ points just after
    // them.
    wpos_ = buf_.data() + (n - std::min(res.n, n));
    err_ = res.err;
    wend_ = wpos_;  // every further WriteByte goes to the slow path and fails
    return err_;
  }
  wpos_ = buf_.data();
  return Error();
}

IOResult BufferedWriter::Write(std::span<const uint8_t> p) {
  size_t n = 0;
  while (n < p.size()) {
    if (err_) return {n, err_};
    size_t room = static_cast<size_t>(wend_ - wpos_);
    if (room == 0) {
      if (Error e = Flush()) return {n, e};
      continue;
    }
    // Bypassing is allowed only with nothing buffered, or these bytes would overtake earlier ones.
    if (Buffered() == 0 && p.size() - n >= buf_.size()) {
      // Large writes bypass the buffer.
      IOResult res = w_->Write(p.subspan(n));
      if (!res.err && res.n < p.size() - n) res.err = Error::New("short write");
      if (res.err) err_ = res.err;
      return {n + res.n, res.err};
    }
    size_t k = std::min(room, p.size() - n);
    std::memcpy(wpos_, p.data() + n, k);
    wpos_ += k;
    n += k;
  }
  return {n, Error()};
}

Error BufferedWriter::WriteByteSlow(uint8_t c) {
  if (err_) return err_;
  // A successful flush resets wpos_ to the start, which makes room for c.
  if (Error e = Flush()) return e;
  *wpos_++ = c;
  return Error();
}

}  // namespace xio
