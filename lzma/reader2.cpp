/*
 * Decodes a sequence of LZMA2 chunks into one byte stream. startChunk reads a chunk header,
 * advances cstate and points chunkReader at either the stored-chunk reader or the LZMA decoder;
 * both work through the same dictionary, so history can carry over between chunks. Input passes
 * through limitedByteReader slices of the source's window, which must be committed before the
 * source is read directly. When a chunk ends, read moves on to the next one, and it keeps the
 * first error in err.
 */
#include "lzma/reader2.h"

#include <algorithm>
#include <cstring>

#include "internal/xlog/xlog.h"

namespace lzma {

const xio::Error errChunkSize = xio::Error::New("lzma: LZMA2 chunk data does not end at its compressed size");
const xio::Error errLcLp = xio::Error::New("lzma: sum of lc and lp exceeds 4");

// limitedByteReader

void limitedByteReader::Reset(xio::ByteReader* src, int64_t n) {
  Commit();
  src_ = src;
  n_ = n;
}

// N() is the same before and after: with n_ at 100 and 30 bytes taken it is 70, first as 100 - 30,
// then as 70 - 0. A second call finds base_ null and consumes nothing.
void limitedByteReader::Commit() {
  if (base_ != nullptr) {
    size_t k = size_t(rpos_ - base_);
    src_->Consume(k);
    n_ -= int64_t(k);
  }
  base_ = rpos_ = rend_ = nullptr;
}

xio::Error limitedByteReader::Fill() {
  // The source must learn what was taken before its window is looked at or refilled, or the same
  // bytes would be handed out again.
  Commit();
  if (n_ <= 0) return xio::ErrEOF;
  if (src_->Window().empty()) {
    if (xio::Error err = src_->Fill()) return err;
  }
  std::span<const uint8_t> w = src_->Window();
  size_t k = w.size();
  // A window of 4096 bytes with 70 left is cut to 70, which keeps the next chunk's header out of
  // the slice.
  if (int64_t(k) > n_) k = size_t(n_);
  base_ = rpos_ = w.data();
  rend_ = rpos_ + k;
  return xio::Error();
}

xio::IOResult limitedByteReader::Read(std::span<uint8_t> p) {
  return ReadWindow(p);
}

// uncompressedReader

uncompressedReader::uncompressedReader(xio::ByteReader* r, decoderDict* dict, int64_t size)
    : Dict(dict) {
  lr.Reset(r, size);
}

void uncompressedReader::Reopen(xio::ByteReader* r, int64_t size) {
  err = xio::Error();
  eof = false;
  lr.Reset(r, size);
}

xio::Error uncompressedReader::fill() {
  if (!eof) {
    int64_t copied = 0;
    for (;;) {
      int64_t room = Dict->Available();
      if (room <= 0) return xio::Error();
      std::span<const uint8_t> w = lr.Window();
      if (w.empty()) {
        xio::Error e = lr.Fill();
        if (e == xio::ErrEOF) break;
        if (e) return e;
        w = lr.Window();
      }
      size_t k = std::min(w.size(), size_t(room));
      xio::IOResult wr = Dict->Write(w.first(k));
      // Consumed before the error test, so the input position matches what the dictionary accepted
      // even when the write fails.
      lr.Consume(wr.n);
      copied += int64_t(wr.n);
      if (wr.err) return wr.err;
    }
    eof = true;
    // Bytes copied in this call are still to be read, so the end is held back; the next call finds
    // eof set and reports it.
    if (copied > 0) return xio::Error();
  }
  // The chunk ended; it is complete only if the limit was used up.
  return lr.N() > 0 ? xio::ErrUnexpectedEOF : xio::ErrEOF;
}

xio::IOResult uncompressedReader::Read(std::span<uint8_t> p) {
  if (err) return {0, err};
  size_t n = 0;
  for (;;) {
    xio::IOResult r = Dict->Read(p.subspan(n));
    n += r.n;
    if (n >= p.size()) return {n, xio::Error()};
    if (xio::Error e = fill()) {
      err = e;
      return {n, err};
    }
  }
}

// Reader2

void Reader2Config::fill() {
  if (DictCap == 0) DictCap = 8 * 1024 * 1024;
}

xio::Error Reader2Config::Verify() const {
  // DictCap has 64 bits here, so the upper bound can fail too: 0xFFFFFFFF passes and 1 << 32 is
  // refused.
  if (DictCap < MinDictCap || DictCap > MaxDictCap) {
    return xio::Error::New("lzma: dictionary capacity is out of range");
  }
  return xio::Error();
}

xio::Result<std::unique_ptr<Reader2>> Reader2Config::NewReader2(xio::Reader* lzma2) const {
  Reader2Config c = *this;
  c.fill();
  if (xio::Error err = c.Verify()) return {nullptr, err};
  std::unique_ptr<Reader2> r(new Reader2());
  r->r = ByteReader(lzma2, r->rHolder);
  r->cstate = chunkState::start;
  xio::Result<std::unique_ptr<decoderDict>> d = newDecoderDict(c.DictCap);
  if (d.err) return {nullptr, d.err};
  r->dict = std::move(d.value);
  r->dict->sizeHint = c.SizeHint;
  r->err = r->startChunk();
  return {std::move(r), xio::Error()};
}

Reader2::~Reader2() {
  // Give back to the source what the decoder took from a slice of its window.
  lzmaInput.Commit();
  if (ur) ur->Commit();
}

xio::Error Reader2::startChunk() {
  chunkReader = nullptr;
  lzmaInput.Commit();
  if (ur) ur->Commit();
  xio::Result<chunkHeader> h = readChunkHeader(*r);
  // Input that stops before an end chunk is cut short; a plain ErrEOF would look like a proper end
  // to the caller.
  if (h.err) return h.err == xio::ErrEOF ? xio::ErrUnexpectedEOF : h.err;
  if (!(xlog::Flags() & xlog::Lnodebug)) xlog::Debugf("chunk header %s", h.value.String().c_str());
  if (xio::Error err = next(cstate, h.value.ctype)) return err;
  if (cstate == stop) return xio::ErrEOF;
  chunkType t = h.value.ctype;
  if (t == cUD || t == cLRND) dict->Reset();
  // The header holds sizes minus one, so a field of 0 means one byte.
  int64_t size = int64_t(h.value.uncompressed) + 1;
  if (t == cUD || t == cU) {
    if (ur) {
      ur->Reopen(r, size);
    } else {
      ur = std::make_unique<uncompressedReader>(r, dict.get(), size);
    }
    chunkReader = ur.get();
    return xio::Error();
  }
  if ((t == cLRN || t == cLRND) && h.value.props.LC + h.value.props.LP > 4) return errLcLp;
  lzmaInput.Reset(r, int64_t(h.value.compressed) + 1);
  auto startErr = [](xio::Error err) { return err == xio::ErrEOF ? xio::ErrUnexpectedEOF : err; };
  if (!decoder) {
    st = newState(h.value.props);
    xio::Result<std::unique_ptr<lzma::decoder>> d = newDecoder(&lzmaInput, st.get(), dict.get(), size);
    if (d.err) return startErr(d.err);
    decoder = std::move(d.value);
  } else {
    // The state is reset in place: new properties need no allocation.
    if (t == cLRN || t == cLRND) st->Properties = h.value.props;
    // A cL chunk carries on with the adapted probabilities. For the other types Reset comes after
    // the change of properties, since the size of the literal table follows LC + LP.
    if (t != cL) st->Reset();
    if (xio::Error err = decoder->Reopen(&lzmaInput, size)) return startErr(err);
  }
  chunkReader = decoder.get();
  return xio::Error();
}

xio::IOResult Reader2::Read(std::span<uint8_t> p) {
  xio::IOResult r = read(p);
  // Hand the consumed input back to the source after every call, so that
  // the source's position (and a count kept there) is exact between calls.
  lzmaInput.Commit();
  if (ur) ur->Commit();
  return r;
}

xio::IOResult Reader2::read(std::span<uint8_t> p) {
  if (err) return {0, err};
  size_t n = 0;
  while (n < p.size()) {
    xio::IOResult k = chunkReader->Read(p.subspan(n));
    n += k.n;
    xio::Error e;
    // An LZMA chunk must use exactly its stated compressed bytes: neither
    // leave some behind when its data ends nor need more.
    bool lzmaChunk = chunkReader == decoder.get();
    if (k.err == xio::ErrEOF && lzmaChunk && lzmaInput.N() != 0) {
      e = errChunkSize;
    } else if (k.err == xio::ErrEOF) {
      // At the end chunk this gives ErrEOF, which is kept like a failure and returned with the n
      // bytes gathered so far.
      e = startChunk();
      if (!e) continue;
    } else if (k.err == xio::ErrUnexpectedEOF && lzmaChunk && lzmaInput.N() == 0) {
      e = errChunkSize;
    } else if (k.err) {
      e = k.err;
    } else if (k.n == 0) {
      // Neither data nor an error: going round again could loop forever.
      e = xio::Error::New("lzma: Reader2 doesn't get data");
    } else {
      continue;
    }
    err = e;
    return {n, err};
  }
  return {n, xio::Error()};
}

}  // namespace lzma
