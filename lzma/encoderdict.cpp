#include "lzma/encoderdict.h"
#include "lzma/tablealloc.h"

#include <algorithm>
#include <cstring>

#include <climits>

#include "internal/xio/fatal.h"

namespace lzma {

namespace {

// The number of equal leading bytes of a and b, n bytes at most, compared a
// word at a time.
size_t commonPrefix(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (uint64_t d = x ^ y) return i + static_cast<size_t>(__builtin_ctzll(d) >> 3);
    i += 8;
  }
  while (i < n && a[i] == b[i]) i++;
  return i;
}

}  // namespace

xio::Result<std::unique_ptr<encoderDict>> newEncoderDict(int32_t dictCap, int32_t bufSize,
                                                         std::unique_ptr<matcher> m) {
  if (dictCap < 1 || static_cast<int64_t>(dictCap) > MaxDictCap) {
    return {nullptr, xio::Error::New("lzma: dictionary capacity out of range")};
  }
  if (bufSize < 1) return {nullptr, xio::Error::New("lzma: buffer size must be larger than zero")};
  // The ring holds dictCap + bufSize + 1 bytes, indexed by int.
  if (static_cast<int64_t>(dictCap) + bufSize >= INT32_MAX) {
    return {nullptr, xio::Error::New("lzma: dictionary capacity out of range")};
  }
  auto b = takeRing(int64_t{dictCap} + bufSize);
  if (b.err) return {nullptr, b.err};
  std::unique_ptr<encoderDict> d(new encoderDict(std::move(b.value), std::move(m), dictCap));
  d->m->SetDict(d.get());
  return {std::move(d), xio::Error()};
}

encoderDict::~encoderDict() {
  m.reset();
  // Zeroed where it was written (positions are never reset, so that is the
  // first head + Buffered() bytes, or all of it), so that the next encoder
  // finds exactly the ring it would get from the system, whatever its
  // matcher reads.
  int64_t written = std::min<int64_t>(head + buf.Buffered(), buf.len());
  std::memset(buf.data.data(), 0, static_cast<size_t>(written));
  recycleRing(std::move(buf));
}

void encoderDict::Discard(int32_t n) {
  if (n < 0 || n > maxMatchLen) xio::Panicf("lzma: Discard: index out of range: %d", n);
  if (n > buf.Buffered()) xio::Panicf("lzma: can't discard %d bytes", n);
  // The matcher reads the bytes in place, or from the scratch array when
  // they wrap around the end of the ring.
  size_t r = static_cast<size_t>(buf.rear), len = static_cast<size_t>(buf.len()), k = static_cast<size_t>(n);
  std::span<const uint8_t> p(buf.data.data() + r, k);
  if (r + k > len) {
    std::memcpy(data.data(), buf.data.data() + r, len - r);
    std::memcpy(data.data() + (len - r), buf.data.data(), k - (len - r));
    p = std::span<const uint8_t>(data.data(), k);
  }
  buf.rear = static_cast<int64_t>(r + k >= len ? r + k - len : r + k);
  head += n;
  m->Write(p);
}

xio::IOResult encoderDict::Write(std::span<const uint8_t> p) {
  xio::Error err;
  size_t m = static_cast<size_t>(Available());
  if (p.size() > m) {
    p = p.first(m);
    err = ErrNoSpace;
  }
  auto r = buf.Write(p);
  if (r.err) err = r.err;
  return {r.n, err};
}

xio::IOResult encoderDict::CopyN(xio::Writer& w, int32_t n) {
  if (n <= 0) return {0, xio::Error()};
  xio::Error err;
  if (n > Len()) {
    n = Len();
    err = ErrNoSpace;
  }
  int64_t len = buf.len();
  int64_t i = buf.rear - n;
  size_t written = 0;
  if (i < 0) {
    i += len;
    auto r = w.Write(std::span<const uint8_t>(buf.data.data() + i, static_cast<size_t>(len - i)));
    written += r.n;
    if (r.err) return {written, r.err};
    i = 0;
  }
  auto r = w.Write(std::span<const uint8_t>(buf.data.data() + i, static_cast<size_t>(buf.rear - i)));
  written += r.n;
  if (r.err) err = r.err;
  return {written, err};
}

std::span<const uint8_t> encoderDict::Lookahead(std::span<uint8_t, maxMatchLen> scratch) const {
  size_t n = static_cast<size_t>(Buffered());
  if (n > maxMatchLen) n = maxMatchLen;
  size_t len = buf.data.size();
  size_t r = static_cast<size_t>(buf.rear);
  if (r + n <= len) return {buf.data.data() + r, n};
  size_t first = len - r;
  std::memcpy(scratch.data(), buf.data.data() + r, first);
  std::memcpy(scratch.data() + first, buf.data.data(), n - first);
  return {scratch.data(), n};
}

int32_t encoderDict::MatchLen(int64_t dist, std::span<const uint8_t> p) const {
  int64_t len = buf.len();
  int64_t i = buf.rear - dist;
  if (i < 0) i += len;
  const uint8_t* d = buf.data.data();
  size_t first = static_cast<size_t>(len - i);
  if (first >= p.size()) return static_cast<int32_t>(commonPrefix(p.data(), d + i, p.size()));
  size_t k = commonPrefix(p.data(), d + i, first);
  if (k < first) return static_cast<int32_t>(k);
  return static_cast<int32_t>(first + commonPrefix(p.data() + first, d, p.size() - first));
}

}  // namespace lzma
