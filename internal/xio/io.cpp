/*
 * Moves bytes between Reader and Writer objects. The copy and read loops use the bytes of a result
 * before looking at its error, and give up on a source that keeps returning nothing. The small
 * adapters forward each call to the objects they point to, which they do not own, so those must
 * outlive them.
 */
#include "internal/xio/io.h"

#include <algorithm>
#include <cstring>

namespace xio {

const Error ErrNoProgress = Error::New("multiple Read calls return no data or error");

namespace {
// A source that keeps answering with no data and no error is broken; give up
// instead of spinning.
constexpr int kMaxEmptyReads = 100;
}  // namespace

IOResult ByteReader::ReadWindow(std::span<uint8_t> p) {
  if (p.empty()) return {0, Error()};
  if (rpos_ == rend_) {
    if (Error err = Fill()) return {0, err};
  }
  size_t n = std::min(p.size(), static_cast<size_t>(rend_ - rpos_));
  std::memcpy(p.data(), rpos_, n);
  rpos_ += n;
  return {n, Error()};
}

IOResult ReadFull(Reader& r, std::span<uint8_t> p) {
  size_t n = 0;
  int empty_reads = 0;
  while (n < p.size()) {
    IOResult res = r.Read(p.subspan(n));
    n += res.n;
    if (res.err) {
      // An error arriving with the last needed byte is dropped, since the request was met.
      if (n >= p.size()) return {n, Error()};
      if (res.err == ErrEOF && n > 0) return {n, ErrUnexpectedEOF};
      return {n, res.err};
    }
    if (res.n == 0 && ++empty_reads >= kMaxEmptyReads) return {n, ErrNoProgress};
  }
  return {n, Error()};
}

Result<int64_t> CopyN(Writer& w, Reader& r, int64_t n) {
  // The wrapper is no WriterTo, so Copy uses its block loop and a WriteTo of r cannot run past n.
  LimitedReader lr(&r, n);
  Result<int64_t> res = Copy(w, lr);
  if (res.value == n) return {n, Error()};
  // Copy reports the end of the source as success, so a short count without error means r ended
  // early.
  if (!res.err) res.err = ErrEOF;
  return res;
}

Result<int64_t> Copy(Writer& w, Reader& r) {
  if (auto* wt = dynamic_cast<WriterTo*>(&r)) return wt->WriteTo(w);
  RawBuffer buf(32 * 1024);
  int64_t total = 0;
  int empty_reads = 0;
  for (;;) {
    IOResult rr = r.Read(buf.span());
    if (rr.n == 0 && !rr.err) {
      if (++empty_reads >= kMaxEmptyReads) return {total, ErrNoProgress};
      continue;
    }
    // Only empty reads in a row count here.
    empty_reads = 0;
    if (rr.n > 0) {
      IOResult wr = w.Write(std::span<const uint8_t>(buf.data(), rr.n));
      // Counts what the sink accepted, even when the write then fails.
      total += static_cast<int64_t>(wr.n);
      if (wr.err) return {total, wr.err};
      if (wr.n != rr.n) return {total, Error::New("short write")};
    }
    if (rr.err) {
      if (rr.err == ErrEOF) return {total, Error()};
      return {total, rr.err};
    }
  }
}

Error WriteAll(Writer& w, std::span<const uint8_t> p) {
  IOResult res = w.Write(p);
  if (res.err) return res.err;
  if (res.n != p.size()) return Error::New("short write");
  return Error();
}

IOResult LimitedReader::Read(std::span<uint8_t> p) {
  if (N <= 0) return {0, ErrEOF};
  // With N = 10 and a 32768-byte p, only the first 10 bytes are offered to R.
  if (static_cast<int64_t>(p.size()) > N) p = p.first(static_cast<size_t>(N));
  IOResult res = R->Read(p);
  N -= static_cast<int64_t>(res.n);
  return res;
}

IOResult TeeReader::Read(std::span<uint8_t> p) {
  IOResult res = r_->Read(p);
  if (res.n > 0) {
    IOResult wr = w_->Write(std::span<const uint8_t>(p.data(), res.n));
    // The bytes are already in p, so their count is returned along with the write error.
    if (wr.err) return {res.n, wr.err};
  }
  return res;
}

IOResult MultiWriter::Write(std::span<const uint8_t> p) {
  for (Writer* w : ws_) {
    IOResult res = w->Write(p);
    if (res.err) return res;
    // Sinks earlier in the list have already received the whole block by now.
    if (res.n != p.size()) return {res.n, Error::New("short write")};
  }
  return {p.size(), Error()};
}

}  // namespace xio
