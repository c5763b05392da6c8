/*
 * Turns the range option's text into a start and a length, then serves just those bytes through
 * one of two readers. Both take the half-open span from the start up to rangeEnd. One reads by
 * position and can refuse an input, in which case the caller falls back to the other, which
 * decodes from the beginning and discards. resolveRange has to run first, as both factories use
 * the numbers it stores.
 */
#include "cmd/tampxz/range.h"

#include <algorithm>

#include "cmd/tampxz/checkwarn.h"
#include "cmd/tampxz/memlimit.h"
#include "cmd/tampxz/units.h"
#include "internal/xio/format.h"
#include "xz/seekable.h"

namespace {

xio::Result<int64_t> rangeSize(const std::string& s) {
  xio::Result<int64_t> r = parseSize(s, 0);
  // Empty text is refused, so ":5" and "5:" are both errors.
  if (r.err || s.empty() || s.find('%') != std::string::npos) {
    return {0, xio::Error::Errorf("invalid range %s", xio::Quote(s).c_str())};
  }
  return r;
}

// The range's end, or -1 for the end of the data.
int64_t rangeEnd(const options& o) {
  if (o.rangeLength < 0) return -1;
  int64_t end;
  // A sum too large for int64_t lies past any possible data, so it counts as an open end.
  if (__builtin_add_overflow(o.rangeStart, o.rangeLength, &end)) return -1;
  return end;
}

class seekableRange : public xio::Reader {
 public:
  seekableRange(const osFile& f, int64_t end) : at_(f), end_(end) {}
  xio::Error Open(const options& o, int64_t size) {
    xz::SeekableReaderConfig c;
    c.Reader.DictCap = decoderDictCap(o);
    c.Reader.MemLimit = o.memLimit;
    c.Reader.UnverifiedCheck = checkwarn::Note;
    c.Workers = o.threads;
    auto r = c.Open(&at_, size);
    if (r.err) return r.err;
    r_ = std::move(r.value);
    // Both ends are clamped to the data: with 100 bytes, 90:20 yields the last 10, and 150:10
    // yields none.
    pos_ = std::min(o.rangeStart, r_->Size());
    if (end_ < 0 || end_ > r_->Size()) end_ = r_->Size();
    return xio::Error();
  }
  xio::IOResult Read(std::span<uint8_t> p) override {
    if (pos_ >= end_) return {0, xio::ErrEOF};
    size_t want = size_t(std::min<int64_t>(int64_t(p.size()), end_ - pos_));
    xio::IOResult k = r_->ReadAt(p.first(want), pos_);
    pos_ += int64_t(k.n);
    // Data that ends before the clamped end is an error, not a short range.
    if (k.err == xio::ErrEOF && pos_ < end_) return {k.n, xio::ErrUnexpectedEOF};
    return k;
  }

 private:
  // Declared before r_, which is opened on its address, so it is destroyed after it.
  fdReaderAt at_;
  std::unique_ptr<xz::SeekableReader> r_;
  int64_t pos_ = 0, end_ = -1;
};

class streamedRange : public xio::Reader {
 public:
  streamedRange(std::unique_ptr<xio::Reader> dec, int64_t start, int64_t end)
      : dec_(std::move(dec)), skip_(start), left_(end < 0 ? -1 : end - start) {}
  xio::IOResult Read(std::span<uint8_t> p) override {
    uint8_t drop[32768];
    // Data that ends within the skipped part gives a plain end of file, so a start past the end
    // yields nothing.
    while (skip_ > 0) {
      xio::IOResult k = dec_->Read(std::span<uint8_t>(drop, size_t(std::min<int64_t>(sizeof drop, skip_))));
      skip_ -= int64_t(k.n);
      if (k.err) return {0, k.err};
    }
    if (left_ == 0) return {0, xio::ErrEOF};
    if (left_ > 0 && int64_t(p.size()) > left_) p = p.first(size_t(left_));
    xio::IOResult k = dec_->Read(p);
    if (left_ > 0) {
      left_ -= int64_t(k.n);
      // Ends the range with its last bytes, so the decoder is not read beyond them.
      if (left_ == 0 && !k.err) k.err = xio::ErrEOF;
    }
    return k;
  }

 private:
  std::unique_ptr<xio::Reader> dec_;
  int64_t skip_, left_;
};

}  // namespace

xio::Error resolveRange(options& o) {
  if (o.range.empty()) return xio::Error();
  if (!o.decompress) return xio::Error::New("--range works only with --decompress or --test");
  size_t colon = o.range.find(':');
  // Without a colon, substr takes the whole text as the start.
  xio::Result<int64_t> start = rangeSize(o.range.substr(0, colon));
  if (start.err) return start.err;
  o.rangeStart = start.value;
  o.rangeLength = -1;
  if (colon != std::string::npos) {
    xio::Result<int64_t> len = rangeSize(o.range.substr(colon + 1));
    if (len.err) return len.err;
    o.rangeLength = len.value;
  }
  return xio::Error();
}

std::unique_ptr<xio::Reader> newSeekableRange(const osFile& f, int64_t size, const options& o) {
  if (o.format == "lzma" || size <= 0) return nullptr;
  auto r = std::make_unique<seekableRange>(f, rangeEnd(o));
  if (r->Open(o, size)) return nullptr;
  return r;
}

std::unique_ptr<xio::Reader> newStreamedRange(std::unique_ptr<xio::Reader> dec, const options& o) {
  return std::make_unique<streamedRange>(std::move(dec), o.rangeStart, rangeEnd(o));
}
