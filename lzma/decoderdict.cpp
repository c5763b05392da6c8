#include "lzma/decoderdict.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "internal/xio/fatal.h"
#include "lzma/operation.h"
#include "lzma/properties.h"
#include "lzma/tablealloc.h"

namespace lzma {

xio::Result<std::unique_ptr<decoderDict>> newDecoderDict(int64_t dictCap) {
  if (dictCap < 1 || dictCap > MaxDictCap) {
    return {nullptr, xio::Error::New("lzma: dictCap out of range")};
  }
  xio::Result<buffer> b = takeRing(dictCap + ringSlack);
  if (b.err) return {nullptr, b.err};
  auto d = std::make_unique<decoderDict>();
  d->buf = std::move(b.value);
  d->capacity = dictCap;
  return {std::move(d), xio::Error()};
}

decoderDict::~decoderDict() { recycleRing(std::move(buf)); }

xio::Error decoderDict::writeMatch(int64_t dist, int32_t length) {
  if (dist <= 0 || dist > dictLen()) return xio::Error::New("writeMatch: distance out of range");
  if (length <= 0 || length > maxMatchLen) return xio::Error::New("writeMatch: length out of range");
  if (length > Available()) return ErrNoSpace;
  head += length;
  int64_t n = buf.len();
  int64_t i = buf.front - dist;
  if (i < 0) i += n;
  while (length > 0) {
    // A piece before the front runs up to it, and the next piece starts
    // where this write began, so an overlapping match repeats its pattern;
    // a piece after the front runs to the end of the array and the next one
    // continues at index 0.
    int64_t front = buf.front;
    int64_t end = i < front ? front : n;
    int64_t next = i < front ? front : 0;
    int64_t k = std::min<int64_t>(end - i, length);
    xio::IOResult r = buf.Write(std::span<const uint8_t>(buf.data.data() + i, static_cast<size_t>(k)));
    if (r.err) xio::Panicf("d.buf.Write returned error %s", r.err.c_str());
    length -= static_cast<int32_t>(k);
    i = next;
  }
  return xio::Error();
}

namespace {

// The least that one call of prepare backs: 32 KiB, eight pages.
constexpr int64_t populateStep = 32 << 10;
// The size of a transparent huge page on x86-64 (and of the common arm64
// configuration).
constexpr uintptr_t hugePageSize = uintptr_t{2} << 20;

}  // namespace

void decoderDict::prepare(int64_t n) {
  const int64_t len = buf.len();
  if (backed >= len) return;
  int64_t end = std::min(buf.front + n, len);
  if (end <= backed) return;
  // Nothing is asked for until the stream has written a first step: a
  // short stream (one of many small files) touches only the pages it
  // writes, and a ring reused from the previous operand has them already.
  if (buf.front < populateStep) return;
  end = std::min(std::max(end, backed + populateStep), len);
#ifdef MADV_POPULATE_WRITE
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t base = reinterpret_cast<uintptr_t>(buf.data.data());
#ifdef MADV_HUGEPAGE
  if (backed == 0) {
    // The huge pages wholly inside the ring and beyond its first 2 MiB are
    // offered to the kernel, which then backs each with one allocation
    // instead of 512 (several times less system time for a large output)
    // and maps it with one TLB entry. A stream shorter than 2 MiB keeps
    // the resident size of the bytes it writes, and so does one whose
    // size is known (a block of a threaded file) where it ends. Only
    // advice: refused, the ring keeps small pages.
    const int64_t hugeEnd = sizeHint >= 0 ? std::min(len, sizeHint) : len;
    const uintptr_t hfrom = (base + 2 * hugePageSize - 1) & ~(hugePageSize - 1);
    const uintptr_t hto = (base + static_cast<uintptr_t>(hugeEnd)) & ~(hugePageSize - 1);
    if (hfrom < hto) madvise(reinterpret_cast<void*>(hfrom), hto - hfrom, MADV_HUGEPAGE);
  }
#endif
  // Whole pages from the one holding byte backed to the one holding byte
  // end - 1; the first and last may hold bytes outside the ring, which the
  // call does not change.
  const uintptr_t from = (base + static_cast<uintptr_t>(backed)) & ~(page - 1);
  const uintptr_t to = (base + static_cast<uintptr_t>(end) + page - 1) & ~(page - 1);
  if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) {
    backed = len;  // not offered here: the pages fault in as they are written
    return;
  }
#endif
  backed = end;
}

xio::IOResult decoderDict::Write(std::span<const uint8_t> p) {
  const int64_t room = Available();
  const bool fits = static_cast<int64_t>(p.size()) <= room;
  if (!fits) p = p.first(static_cast<size_t>(room));
  prepare(static_cast<int64_t>(p.size()));
  xio::IOResult r = buf.Write(p);
  head += static_cast<int64_t>(r.n);
  if (!fits && !r.err) r.err = ErrNoSpace;
  return r;
}

}  // namespace lzma
