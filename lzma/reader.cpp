/*
 * Turns a configuration into a reader of concatenated .lzma streams. NewReader checks the
 * settings, takes the first header and calls start, which builds a coder state, a ring and a
 * decoder for that stream. Read drains the decoder and, when a stream ends, calls next, which
 * looks for another header and runs start again. What next reports as end or failure is kept in
 * err_ and answers later reads.
 */
#include "lzma/reader.h"

#include "internal/xio/format.h"

namespace lzma {

const xio::Error ErrTrailingData = xio::Error::New("lzma: unexpected data after stream");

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
  // The header is taken from lzma itself before in_ is set up over it, so in_ begins at the first
  // byte after the header.
  xio::IOResult r = xio::ReadFull(*lzma, data);
  if (r.err == xio::ErrEOF) return {nullptr, xio::Error::New("lzma: unexpected EOF")};
  if (r.err) return {nullptr, r.err};

  auto rd = std::unique_ptr<Reader>(new Reader());
  rd->lzma = lzma;
  rd->config_ = c;
  rd->in_ = ByteReader(lzma, rd->br_);
  if (xio::Error err = rd->start(data)) return {nullptr, err};
  return {std::move(rd), xio::Error()};
}

xio::Error Reader::start(const uint8_t (&data)[HeaderLen]) {
  if (xio::Error err = h.unmarshalBinary(data)) return err;
  if (h.dictCap < MinDictCap) h.dictCap = MinDictCap;
  // No match reaches farther back than the data decoded so far, so a
  // stated size bounds the ring as well.
  int64_t cap = h.dictCap > config_.DictCap ? h.dictCap : config_.DictCap;
  // With a capacity of 64 MiB and a stated size of 100000, cap becomes 100000; a size of 10 gives
  // 4096. A negative size leaves cap alone. The memory limit is tested against the reduced value.
  if (h.size >= 0 && h.size < cap) cap = h.size > MinDictCap ? h.size : MinDictCap;
  if (config_.MemLimit > 0 && cap > config_.MemLimit) {
    return xio::Error::Errorf("lzma: the stream needs a dictionary of %lld bytes, "
                              "more than the memory limit of %lld bytes",
                              (long long)cap, (long long)config_.MemLimit);
  }
  // The ring of the stream before goes first, so that two are never held.
  d.reset();
  // The decoder went first because it was built on raw pointers to the state and the ring.
  dict_.reset();
  state_ = newState(h.properties);
  xio::Result<std::unique_ptr<decoderDict>> dict = newDecoderDict(cap);
  if (dict.err) return dict.err;
  dict_ = std::move(dict.value);
  dict_->sizeHint = h.size;
  xio::Result<std::unique_ptr<decoder>> dec = newDecoder(in_, state_.get(), dict_.get(), h.size);
  if (dec.err) return dec.err;
  d = std::move(dec.value);
  return xio::Error();
}

xio::Error Reader::next() {
  uint8_t data[HeaderLen];
  xio::IOResult r = xio::ReadFull(*in_, data);
  if (r.err == xio::ErrEOF) return xio::ErrEOF;
  // Between 1 and 12 bytes were found, too few for a header.
  if (r.err == xio::ErrUnexpectedEOF) return ErrTrailingData;
  if (r.err) return r.err;
  if (!ValidHeader(data)) return ErrTrailingData;
  if (xio::Error err = start(data)) {
    // A header followed by no stream is no stream either.
    return err == xio::ErrEOF ? xio::ErrUnexpectedEOF : err;
  }
  return xio::Error();
}

xio::IOResult Reader::Read(std::span<uint8_t> p) {
  if (err_) return {0, err_};
  size_t n = 0;
  while (n < p.size()) {
    xio::IOResult k = d->Read(p.subspan(n));
    n += k.n;
    if (k.err == xio::ErrEOF) {
      if (xio::Error err = next()) {
        err_ = err;
        return {n, err};
      }
      continue;
    }
    if (k.err) return {n, k.err};
    if (k.n == 0) break;
  }
  return {n, xio::Error()};
}

}  // namespace lzma
