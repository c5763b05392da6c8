#include "lzma/oneshot.h"

#include <algorithm>

#include "internal/xio/bytes.h"
#include "internal/xio/fatal.h"

namespace lzma {

const xio::Error ErrOutputLimit = xio::Error::New("decompressed data exceed the output limit");

xio::Result<std::vector<uint8_t>> CompressBuffer(std::span<const uint8_t> data, const WriterConfig& config) {
  std::vector<uint8_t> out;
  vectorWriter sink(&out);
  xio::Result<std::unique_ptr<Writer>> w = config.NewWriter(&sink);
  if (w.err) return {{}, w.err};
  if (xio::IOResult r = w.value->Write(data); r.err) return {{}, r.err};
  if (xio::Error err = w.value->Close()) return {{}, err};
  return {std::move(out), xio::Error()};
}

xio::Result<std::vector<uint8_t>> readAllLimited(xio::Reader& r, size_t limit) {
  // The output grows by doubling from 64 KiB, never beyond the limit, so a
  // large limit costs nothing until data arrive.
  constexpr size_t firstSize = 64 << 10;
  std::vector<uint8_t> out;
  size_t n = 0;
  for (;;) {
    if (n == out.size()) {
      if (n == limit) break;
      out.resize(std::min(limit, std::max(firstSize, 2 * out.size())));
    }
    xio::IOResult k = r.Read(std::span<uint8_t>(out).subspan(n));
    n += k.n;
    if (k.err == xio::ErrEOF) {
      out.resize(n);
      return {std::move(out), xio::Error()};
    }
    if (k.err) {
      out.resize(n);
      return {std::move(out), k.err};
    }
    if (k.n == 0) xio::Panicf("lzma: reader returned no data and no error");
  }
  // The limit is reached: the data must end here, and the reader still
  // verifies what follows (end marker, checks, index).
  uint8_t probe[1];
  for (;;) {
    xio::IOResult k = r.Read(probe);
    if (k.n > 0) return {std::move(out), ErrOutputLimit};
    if (k.err == xio::ErrEOF) return {std::move(out), xio::Error()};
    if (k.err) return {std::move(out), k.err};
    xio::Panicf("lzma: reader returned no data and no error");
  }
}

xio::Result<std::vector<uint8_t>> DecompressBuffer(std::span<const uint8_t> in, size_t limit,
                                                   const ReaderConfig& config) {
  xio::BytesReader src(in);
  xio::Result<std::unique_ptr<Reader>> r = config.NewReader(&src);
  // Input that ends before the stream has begun is cut short, not the end.
  if (r.err == xio::ErrEOF) return {{}, xio::ErrUnexpectedEOF};
  if (r.err) return {{}, r.err};
  xio::Result<std::vector<uint8_t>> out = readAllLimited(*r.value, limit);
  if (!out.err && src.Len() > 0) out.err = xio::Error::New("lzma: data after the end of the stream");
  return out;
}

}  // namespace lzma
