/*
 * Opens a .lzma stream: the configuration is completed and checked first, then the header is read,
 * and its properties and sizes shape the state, dictionary and decoder. The order matters, because
 * newDecoder is given the state and dictionary, which the Reader owns.
 */
#include "lzma/reader.h"

namespace lzma {

xio::Error ReaderConfig::Verify() const {
  if (DictCap < MinDictCap || int64_t{DictCap} > MaxDictCap) {
    return xio::Error::New("lzma: dictionary capacity is out of range");
  }
  return xio::Error();
}

xio::Result<std::unique_ptr<Reader>> ReaderConfig::NewReader(xio::Reader* lzma) const {
  ReaderConfig c = *this;
  c.fill();
  if (xio::Error err = c.Verify()) return {nullptr, err};

  uint8_t data[HeaderLen];
  xio::IOResult r = xio::ReadFull(*lzma, data);
  // An empty source must not look like the normal end of data, which is also ErrEOF.
  if (r.err == xio::ErrEOF) return {nullptr, xio::Error::New("lzma: unexpected EOF")};
  if (r.err) return {nullptr, r.err};

  auto rd = std::unique_ptr<Reader>(new Reader());
  rd->lzma = lzma;
  if (xio::Error err = rd->h.unmarshalBinary(data)) return {nullptr, err};
  if (rd->h.dictCap < MinDictCap) rd->h.dictCap = MinDictCap;
  // The larger capacity wins: a header stating 64 KiB under the default configuration still gets 8
  // MiB.
  int32_t dictCap = rd->h.dictCap > c.DictCap ? rd->h.dictCap : c.DictCap;

  rd->state_ = newState(rd->h.properties);
  xio::Result<std::unique_ptr<decoderDict>> dict = newDecoderDict(dictCap);
  if (dict.err) return {nullptr, dict.err};
  rd->dict_ = std::move(dict.value);
  rd->dict_->sizeHint = rd->h.size;

  xio::ByteReader* br = ByteReader(lzma, rd->br_);
  xio::Result<std::unique_ptr<decoder>> d = newDecoder(br, rd->state_.get(), rd->dict_.get(), rd->h.size);
  if (d.err) return {nullptr, d.err};
  rd->d = std::move(d.value);
  return {std::move(rd), xio::Error()};
}

}  // namespace lzma
