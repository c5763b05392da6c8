/*
 * Serves single bytes from a plain reader: Fill holds at most one byte, which Read hands out
 * before going back to the source.
 */
#include "lzma/breader.h"

namespace lzma {

xio::Error breader::Fill() {
  if (rpos_ != rend_) return xio::Error();
  xio::IOResult r = r_->Read(std::span<uint8_t>(p_, 1));
  if (r.n >= 1) {
    rpos_ = p_;
    rend_ = p_ + 1;
    return xio::Error();
  }
  if (r.err) return r.err;
  return xio::Error::New("breader.ReadByte: no data");
}

xio::IOResult breader::Read(std::span<uint8_t> p) {
  if (p.empty()) return {0, xio::Error()};
  if (rpos_ != rend_) {
    // A short read, even when p has room for more.
    p[0] = *rpos_++;
    return {1, xio::Error()};
  }
  return r_->Read(p);
}

xio::ByteReader* ByteReader(xio::Reader* r, std::unique_ptr<breader>& holder) {
  if (auto* b = dynamic_cast<xio::ByteReader*>(r)) return b;
  // The returned pointer is valid only while holder keeps this object.
  holder = std::make_unique<breader>(r);
  return holder.get();
}

}  // namespace lzma
