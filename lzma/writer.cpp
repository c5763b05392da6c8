/*
 * Builds a writer from a verified copy of the configuration, sends the header and then passes data
 * to one encoder until Close. The overload that takes a match finder does the wiring; the other
 * one makes the finder and delegates to it. Write and Close measure progress as the bytes the
 * encoder has coded plus those its dictionary still buffers, and hold that sum against a stated
 * size.
 */
#include "lzma/writer.h"

namespace lzma {

xio::Error WriterConfig::Verify() {
  if (!Properties) Properties = lzma::Properties{3, 0, 2};
  if (DictCap == 0) DictCap = 8 * 1024 * 1024;
  if (BufSize == 0) BufSize = 4096;
  if (Size > 0) SizeInHeader = true;
  if (!SizeInHeader) EOSMarker = true;
  // A header stating size 0 reads as stating none, so only the marker can
  // end such a stream.
  if (SizeInHeader && Size == 0) EOSMarker = true;

  if (!Properties) return xio::Error::New("lzma: WriterConfig has no Properties set");
  if (xio::Error err = Properties->verify()) return err;
  if (DictCap < MinDictCap || static_cast<int64_t>(DictCap) > MaxDictCap) {
    return xio::Error::New("lzma: dictionary capacity is out of range");
  }
  if (BufSize < maxMatchLen) return xio::Error::New("lzma: lookahead buffer size too small");
  if (SizeInHeader) {
    if (Size < 0) return xio::Error::New("lzma: negative size not supported");
  } else if (!EOSMarker) {
    return xio::Error::New("lzma: EOS marker is required");
  }
  if (xio::Error err = Matcher.verify()) return err;
  return xio::Error();
}

xio::Result<std::unique_ptr<Writer>> WriterConfig::NewWriter(xio::Writer* w) const {
  WriterConfig c = *this;
  if (xio::Error err = c.Verify()) return {nullptr, err};
  // The finder is sized from DictCap, which may be 0 until Verify has filled in the default. The
  // second Verify in the other overload finds the fields filled and changes nothing.
  auto m = c.Matcher.New(c.DictCap);
  if (m.err) return {nullptr, m.err};
  return c.NewWriter(w, std::move(m.value));
}

xio::Result<std::unique_ptr<Writer>> WriterConfig::NewWriter(xio::Writer* w, std::unique_ptr<matcher> m) const {
  WriterConfig c = *this;
  if (xio::Error err = c.Verify()) return {nullptr, err};
  std::unique_ptr<Writer> wr(new Writer());
  wr->h.properties = *c.Properties;
  wr->h.dictCap = c.DictCap;
  // -1 stands for a size that is not stated; Write and Close test for h.size >= 0.
  wr->h.size = c.SizeInHeader ? c.Size : -1;
  // A sink that is itself a ByteWriter is used directly and Close flushes nothing; any other sink
  // gets a buffer owned by this writer.
  if (auto* bw = dynamic_cast<xio::ByteWriter*>(w)) {
    wr->bw = bw;
  } else {
    wr->buf = std::make_unique<xio::BufferedWriter>(w, 4096);
    wr->bw = wr->buf.get();
  }
  auto st = newState(*c.Properties);
  auto d = newEncoderDict(c.DictCap, c.BufSize, std::move(m));
  if (d.err) return {nullptr, d.err};
  auto e = newEncoder(wr->bw, std::move(st), std::move(d.value),
                      c.EOSMarker ? encoderFlags::eosMarker : encoderFlags::none);
  if (e.err) return {nullptr, e.err};
  wr->e = std::move(e.value);
  if (xio::Error err = wr->writeHeader()) return {nullptr, err};
  return {std::move(wr), xio::Error()};
}

xio::Error Writer::writeHeader() {
  auto b = h.marshalBinary();
  if (b.err) return b.err;
  auto r = bw->Write(std::span<const uint8_t>(b.value.data(), b.value.size()));
  if (r.err) return r.err;
  if (r.n != b.value.size()) return xio::Error::New("lzma: short header write");
  return xio::Error();
}

xio::IOResult Writer::Write(std::span<const uint8_t> p) {
  if (closed) return {0, errClosed};
  xio::Error err;
  if (h.size >= 0) {
    // The room left under the stated size. With size 10 and 7 bytes taken n is 3, so a write of 5
    // bytes passes on 3 and reports ErrNoSpace.
    int64_t n = h.size - (e->Compressed() + e->dict->Buffered());
    if (n < 0) n = 0;
    if (static_cast<int64_t>(p.size()) > n) {
      p = p.first(static_cast<size_t>(n));
      err = ErrNoSpace;
    }
  }
  auto r = e->Write(p);
  // An encoder error matters more than the refused surplus and replaces ErrNoSpace.
  if (r.err) err = r.err;
  return {r.n, err};
}

xio::Error Writer::Close() {
  if (closed) return errClosed;
  // Tested before closed is set, so after errSize the writer is still open and can take the
  // missing bytes.
  if (h.size >= 0 && e->Compressed() + e->dict->Buffered() != h.size) return errSize;
  closed = true;
  xio::Error err = e->Close();
  // A sink with an allowance can stop the coding; the stream must not then
  // end as if it were complete.
  if (!err && e->dict->Buffered() > 0) err = ErrLimit;
  // The buffer is flushed even when the encoder failed, but the first error is the one returned.
  if (buf) {
    xio::Error ferr = buf->Flush();
    if (!err) err = ferr;
  }
  return err;
}

}  // namespace lzma
