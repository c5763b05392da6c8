/*
 * Runs a whole buffer through the streaming xz writer or reader over in-memory endpoints, passing
 * on the first error met.
 */
#include "xz/oneshot.h"

#include "internal/xio/bytes.h"

namespace xz {

xio::Result<std::vector<uint8_t>> CompressBuffer(std::span<const uint8_t> data, const WriterConfig& config) {
  std::vector<uint8_t> out;
  lzma::vectorWriter sink(&out);
  xio::Result<std::unique_ptr<Writer>> w = config.NewWriter(&sink);
  if (w.err) return {{}, w.err};
  if (xio::IOResult r = w.value->Write(data); r.err) return {{}, r.err};
  // The index and footer end an .xz stream, so out is whole only once Close succeeds.
  if (xio::Error err = w.value->Close()) return {{}, err};
  return {std::move(out), xio::Error()};
}

xio::Result<std::vector<uint8_t>> DecompressBuffer(std::span<const uint8_t> in, size_t limit,
                                                   const ReaderConfig& config) {
  // Declared before r, so that it outlives the reader drawing on it.
  xio::BytesReader src(in);
  xio::Result<std::unique_ptr<Reader>> r = config.NewReader(&src);
  // Input that ends before the stream has begun is cut short, not the end.
  if (r.err == xio::ErrEOF) return {{}, xio::ErrUnexpectedEOF};
  if (r.err) return {{}, r.err};
  return lzma::readAllLimited(*r.value, limit);
}

}  // namespace xz
