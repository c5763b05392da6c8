/*
 * Collects the coded form of each chunk in memory and sends it, or the raw bytes, to the sink once
 * the chunk is finished. Write feeds the encoder until the chunk is full or the encoder reports
 * ErrLimit; flushChunk then closes the encoder, has the chunk written and reopens the encoder on
 * the emptied buffer. The state in start dates from before the chunk and is what a stored chunk
 * puts back. cstate and ctype carry the chunk sequence from one flush to the next, and cstate
 * becomes stop once Close has written the end byte.
 */
#include "lzma/writer2.h"

#include "internal/xio/fatal.h"

namespace lzma {

const xio::Error errClosed = xio::Error::New("lzma: writer closed");

namespace {

// The type a compressed chunk gets after each chunk-writer state.
chunkType defaultChunkType(chunkState s) {
  switch (s) {
    case chunkState::start:
      return cLRND;
    case afterReset:
      return cLRN;
    case afterLZMA:
    case afterStored:
      return cL;
    default:
      // States not listed, stop among them, lead to cEOS.
      return cEOS;
  }
}

}  // namespace

// Defaults are filled in first, so the record is changed even when a check then fails.
xio::Error Writer2Config::Verify() {
  if (!Properties) Properties = lzma::Properties{3, 0, 2};
  if (DictCap == 0) DictCap = 8 * 1024 * 1024;
  if (BufSize == 0) BufSize = 4096;
  if (!Properties) return xio::Error::New("lzma: WriterConfig has no Properties set");
  if (xio::Error err = Properties->verify()) return err;
  if (DictCap < MinDictCap || int64_t(DictCap) > MaxDictCap) {
    return xio::Error::New("lzma: dictionary capacity is out of range");
  }
  if (BufSize < maxMatchLen) return xio::Error::New("lzma: lookahead buffer size too small");
  // LZMA2 limits this sum, unlike the .lzma format: LC 3 with LP 1 passes, LC 4 with LP 1 does
  // not.
  if (Properties->LC + Properties->LP > 4) return xio::Error::New("lzma: sum of lc and lp exceeds 4");
  if (xio::Error err = Matcher.verify()) return err;
  return xio::Error();
}

xio::Result<std::unique_ptr<Writer2>> Writer2Config::NewWriter2(xio::Writer* w) const {
  Writer2Config c = *this;
  if (xio::Error err = c.Verify()) return {nullptr, err};
  xio::Result<std::unique_ptr<matcher>> m = c.Matcher.New(c.DictCap);
  if (m.err) return {nullptr, m.err};
  return c.NewWriter2(w, std::move(m.value));
}

xio::Result<std::unique_ptr<Writer2>> Writer2Config::NewWriter2(xio::Writer* w,
                                                                std::unique_ptr<matcher> m) const {
  Writer2Config c = *this;
  if (xio::Error err = c.Verify()) return {nullptr, err};
  std::unique_ptr<Writer2> z(new Writer2());
  z->w = w;
  z->start = newState(*c.Properties);
  z->cstate = chunkState::start;
  z->ctype = cLRND;
  z->buf.Reserve(size_t(maxCompressed));
  z->lbw.N = maxCompressed;
  xio::Result<std::unique_ptr<encoderDict>> d = newEncoderDict(c.DictCap, c.BufSize, std::move(m));
  if (d.err) return {nullptr, d.err};
  // The encoder gets a clone because it changes its state while coding, whereas start must keep
  // the values from before the chunk. The pointer to lbw stays valid when z is returned, since the
  // Writer2 itself lives on the heap and does not move.
  xio::Result<std::unique_ptr<lzma::encoder>> e =
      newEncoder(&z->lbw, cloneState(*z->start), std::move(d.value), encoderFlags::none);
  if (e.err) return {nullptr, e.err};
  z->encoder = std::move(e.value);
  return {std::move(z), xio::Error()};
}

// The bytes of the current chunk: those already coded and those still waiting in the dictionary.
int64_t Writer2::written() const {
  if (!encoder) return 0;
  return encoder->Compressed() + encoder->dict->Buffered();
}

xio::IOResult Writer2::Write(std::span<const uint8_t> p) {
  if (cstate == stop) return {0, errClosed};
  size_t n = 0;
  while (n < p.size()) {
    // Room left in the chunk. It stays positive because a chunk is flushed as soon as it is full:
    // with 100 bytes of room and 300 given, 100 go in, the chunk is flushed and 200 start the next
    // one.
    int64_t m = maxUncompressed - written();
    if (m <= 0) xio::Panicf("lzma: maxUncompressed reached");
    size_t take = p.size() - n;
    if (int64_t(take) > m) take = size_t(m);
    xio::IOResult r = encoder->Write(p.subspan(n, take));
    n += r.n;
    // ErrLimit is not a failure here; it says that the chunk's compressed allowance is used up,
    // and the loop goes on after a flush.
    if (r.err && r.err != ErrLimit) return {n, r.err};
    if (r.err == ErrLimit || int64_t(r.n) == m) {
      if (xio::Error err = flushChunk()) return {n, err};
    }
  }
  return {n, xio::Error()};
}

xio::Error Writer2::flushChunk() {
  if (written() == 0) return xio::Error();
  // The encoder must be closed first, as buf does not hold the whole coded chunk before that.
  if (xio::Error err = encoder->Close()) return err;
  if (xio::Error err = writeChunk()) return err;
  buf.Reset();
  lbw.N = maxCompressed;
  encoder->Reopen(&lbw);
  // Runs after writeChunk because a stored chunk changes ctype, and the next state follows from
  // the type really written.
  if (xio::Error err = next(cstate, ctype)) return err;
  ctype = defaultChunkType(cstate);
  start->deepcopy(*encoder->state);
  return xio::Error();
}

xio::Error Writer2::writeChunk() {
  // Only coded bytes belong to the chunk. Bytes the limit left in the dictionary go into a later
  // one.
  int64_t u = encoder->Compressed();
  int64_t c = int64_t(buf.Len());
  // Stored only when strictly shorter; a stored header states at most 64 KiB.
  if (u + uncompressedHeaderLen < headerLen(ctype) + c && u <= maxCompressed) {
    // With the 3-byte stored and the 5-byte compressed header, 100 bytes coded as 99 are stored
    // (103 < 104); coded as 98 they stay compressed, as 103 < 103 fails.
    return writeUncompressedChunk();
  }
  return writeCompressedChunk();
}

xio::Error Writer2::writeCompressedChunk() {
  if (ctype == cU || ctype == cUD) xio::Panicf("chunk type uncompressed");
  int64_t u = encoder->Compressed();
  if (u <= 0) return xio::Error::New("writeCompressedChunk: empty chunk");
  if (u > maxUncompressed) xio::Panicf("overrun of uncompressed data limit");
  int64_t c = int64_t(buf.Len());
  if (c <= 0) xio::Panicf("no compressed data");
  if (c > maxCompressed) xio::Panicf("overrun of compressed data limit");
  // Both sizes are stated minus one, so that a full 65536 compressed bytes become 65535 and fit 16
  // bits. This is why empty chunks are refused above.
  chunkHeader h{ctype, uint32_t(u - 1), uint16_t(c - 1), encoder->state->Properties};
  xio::Result<std::vector<uint8_t>> hb = h.MarshalBinary();
  if (hb.err) return hb.err;
  if (xio::Error err = xio::WriteAll(*w, hb.value)) return err;
  return xio::WriteAll(*w, buf.Bytes());
}

xio::Error Writer2::writeUncompressedChunk() {
  int64_t u = encoder->Compressed();
  if (u <= 0) return xio::Error::New("lzma: can't write empty uncompressed chunk");
  if (u > maxUncompressed) xio::Panicf("overrun of uncompressed data limit");
  // A first chunk of type cLRND becomes cUD, any other cU; flushChunk passes the changed type on
  // to next.
  ctype = ctype == cLRND ? cUD : cU;
  // The next chunk continues from the state before this one.
  encoder->state->deepcopy(*start);
  chunkHeader h{ctype, uint32_t(u - 1), 0, {}};
  xio::Result<std::vector<uint8_t>> hb = h.MarshalBinary();
  if (hb.err) return hb.err;
  if (xio::Error err = xio::WriteAll(*w, hb.value)) return err;
  // The raw bytes are taken from the dictionary, as buf holds just their coded form.
  xio::IOResult r = encoder->dict->CopyN(*w, int32_t(u));
  if (r.err) return r.err;
  if (int64_t(r.n) != u) return xio::Error::New("short write");
  return xio::Error();
}

xio::Error Writer2::Flush() {
  if (cstate == stop) return errClosed;
  // One flush may not be enough: when the compressed limit stops the encoder, the rest stays
  // buffered and needs another chunk.
  while (written() > 0) {
    if (xio::Error err = flushChunk()) return err;
  }
  return xio::Error();
}

xio::Error Writer2::Close() {
  if (cstate == stop) return errClosed;
  if (xio::Error err = Flush()) return err;
  const uint8_t eos = 0;
  if (xio::Error err = xio::WriteAll(*w, std::span<const uint8_t>(&eos, 1))) return err;
  // Set after the end byte is out, so a Close that failed does not count as closed.
  cstate = stop;
  return xio::Error();
}

}  // namespace lzma
