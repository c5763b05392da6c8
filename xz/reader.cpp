#include "xz/reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "internal/xio/format.h"
#include "internal/xlog/xlog.h"
#include "lzma/properties.h"
#include "lzma/reader2.h"
#include "xz/bits.h"
#include "xz/blocksource.h"
#include "xz/crc.h"
#include "xz/filters/chain.h"
#include "xz/lzmafilter.h"

namespace xz {

namespace {

// Tested before each Debugf, so that the String() texts are not built while debug output is off.
bool debugOn() { return !(xlog::Flags() & xlog::Lnodebug); }

// For places where a structure has begun and must be complete: there even a plain end of input
// means truncated data.
xio::Error unexpectedAtEnd(const xio::Error& err) {
  return err == xio::ErrEOF ? xio::ErrUnexpectedEOF : err;
}

// Counts the bytes read from a single-byte source and, given a limit, ends
// its data there. Its window is the source's window itself, cut at the
// limit; what was taken from it is consumed from the source (and counted)
// on refill or by Commit.
class countingReader : public xio::ByteReader {
 public:
  explicit countingReader(xio::ByteReader* src) : src_(src) {}
  // Without this, bytes taken but not yet consumed would be delivered again to the next user of
  // the source, which must therefore still exist here.
  ~countingReader() override { Commit(); }
  countingReader(const countingReader&) = delete;
  countingReader& operator=(const countingReader&) = delete;

  // Ends the data after n bytes in all (n >= 0).
  void Limit(int64_t n) { limit_ = n; }
  // True when the limit is set and all its bytes have been taken.
  bool AtLimit() const { return limit_ >= 0 && n() >= limit_; }

  xio::Error Fill() override {
    Commit();
    if (AtLimit()) return xio::ErrEOF;
    if (src_->Window().empty()) {
      if (xio::Error err = src_->Fill()) return err;
    }
    std::span<const uint8_t> w = src_->Window();
    if (limit_ >= 0 && int64_t(w.size()) > limit_ - n_) w = w.first(size_t(limit_ - n_));
    base_ = rpos_ = w.data();
    rend_ = rpos_ + w.size();
    return xio::Error();
  }

  xio::IOResult Read(std::span<uint8_t> p) override {
    return ReadWindow(p);
  }

  // Consumes from the source what was taken from the window and empties the
  // window, so that the source may be read directly.
  void Commit() {
    // A null base_ means no window is held, so a repeated Commit consumes and counts nothing
    // twice.
    if (base_ != nullptr) {
      size_t k = size_t(rpos_ - base_);
      src_->Consume(k);
      n_ += int64_t(k);
    }
    base_ = rpos_ = rend_ = nullptr;
  }

  // The bytes consumed so far.
  int64_t n() const { return n_ + (rpos_ - base_); }

 private:
  xio::ByteReader* src_;
  int64_t n_ = 0;
  int64_t limit_ = -1;  // no limit
  // Start of the window held. The bytes from here to rpos_ are taken but not yet consumed, so n()
  // adds them to n_.
  const uint8_t* base_ = nullptr;
};

}  // namespace

const xio::Error ErrMemLimit = xio::Error::New("xz: memory limit exceeded");
const xio::Error errBlockCompressedSize =
    xio::Error::New("xz: block header states an impossible compressed size");

xio::Result<std::unique_ptr<xio::Reader>> lzmaFilter::reader(xio::Reader* r, const ReaderConfig& c,
                                                             int64_t size) const {
  // The ring holds the stated dictionary (at least c.DictCap), but no more
  // than a block of known size decodes to: no match reaches back past the
  // block's start. A ring too small for a size that is wrong ends the
  // block with an error, never with other bytes.
  int64_t cap = std::max<int64_t>(c.DictCap, dictCap);
  if (size >= 0 && size < cap) cap = std::max<int64_t>(size, lzma::MinDictCap);
  if (c.MemLimit > 0 && cap > c.MemLimit) {
    return {nullptr, xio::Error::Wrap(xio::Sprintf("xz: the block needs a dictionary of %lld bytes, "
                                                   "more than the memory limit of %lld bytes",
                                                   (long long)cap, (long long)c.MemLimit),
                                      ErrMemLimit)};
  }
  lzma::Reader2Config config;
  config.DictCap = cap;
  config.SizeHint = size;
  xio::Result<std::unique_ptr<lzma::Reader2>> lr = config.NewReader2(r);
  if (lr.err) return {nullptr, lr.err};
  return {std::move(lr.value), xio::Error()};
}

// Decodes the data of one block and verifies padding, check and sizes.
class blockReader : public blockSource {
 public:
  static xio::Result<std::unique_ptr<blockReader>> New(const ReaderConfig& c, xio::ByteReader* xz,
                                                        const blockHeader& h, int32_t hlen,
                                                        std::unique_ptr<Hash> hash, int64_t sizeHint = -1);
  xio::IOResult Read(std::span<uint8_t> p) override;
  record rec() const override { return {unpaddedSize(), n}; }

 private:
  blockReader(xio::ByteReader* xz) : xz(xz), lxz(xz) {}
  int64_t compressedSize() const { return lxz.n(); }
  // Header, compressed data and check, without the padding: a 12-byte header, 101 bytes of data
  // and an 8-byte check give 121.
  int64_t unpaddedSize() const { return headerLen + lxz.n() + hash->Size(); }

  xio::ByteReader* xz;
  countingReader lxz;  // before chain: the chain reads from it
  blockHeader header;
  int32_t headerLen = 0;
  int64_t n = 0;
  std::unique_ptr<Hash> hash;
  bool ignoreCheck = false;
  std::unique_ptr<filterReader> chain;
  std::unique_ptr<xio::TeeReader> tee;
  // What Read pulls from: tee or chain, both owned above.
  xio::Reader* r = nullptr;
};

xio::Result<std::unique_ptr<blockReader>> blockReader::New(const ReaderConfig& c, xio::ByteReader* xz,
                                                           const blockHeader& h, int32_t hlen,
                                                           std::unique_ptr<Hash> hash, int64_t sizeHint) {
  // The header is checked in full before any of the block's data are
  // decoded: a block that cannot be valid yields no bytes. Compressed data
  // are never empty (LZMA2 data end with a control byte), and the unpadded
  // size must stay within the largest multiple of 4 below 2^63.
  constexpr int64_t maxUnpaddedSize = INT64_MAX & ~int64_t{3};
  if (h.compressedSize == 0 || h.compressedSize > maxUnpaddedSize - hlen - hash->Size()) {
    return {nullptr, errBlockCompressedSize};
  }
  std::unique_ptr<blockReader> br(new blockReader(xz));
  br->header = h;
  br->headerLen = hlen;
  br->hash = std::move(hash);
  // The block's data end at its stated compressed size: a block that would
  // read on fails within its own bytes, and what follows it is never read
  // as its data.
  if (h.compressedSize >= 0) br->lxz.Limit(h.compressedSize);
  br->ignoreCheck = c.IgnoreCheck;
  auto fr = newFilterReader(c, &br->lxz, h.filters, h.uncompressedSize >= 0 ? h.uncompressedSize : sizeHint);
  if (fr.err) return {nullptr, fr.err};
  br->chain = std::move(fr.value);
  if (br->hash->Size() != 0 && br->hash->Verifies()) {
    br->tee = std::make_unique<xio::TeeReader>(br->chain.get(), br->hash.get());
    br->r = br->tee.get();
  } else {
    br->r = br->chain.get();
  }
  return {std::move(br), xio::Error()};
}

xio::IOResult blockReader::Read(std::span<uint8_t> p) {
  // A stated uncompressed size bounds the data delivered: at most that many
  // bytes come out, and one more that the data would give is an error.
  xio::IOResult k;
  if (header.uncompressedSize >= 0 && int64_t(p.size()) > header.uncompressedSize - n) {
    int64_t left = header.uncompressedSize - n;
    if (left > 0) {
      k = r->Read(p.first(size_t(left)));
    } else {
      uint8_t extra;
      k = r->Read(std::span<uint8_t>(&extra, 1));
      if (k.n > 0) return {0, xio::Error::New("xz: wrong uncompressed size for block")};
    }
  } else {
    k = r->Read(p);
  }
  n += int64_t(k.n);
  // Data that need more than the stated compressed size end at it.
  if (k.err == xio::ErrUnexpectedEOF && lxz.AtLimit()) {
    return {k.n, xio::Error::New("xz: wrong compressed size for block")};
  }
  if (k.err != xio::ErrEOF) return k;
  if ((header.uncompressedSize >= 0 && n < header.uncompressedSize) ||
      (header.compressedSize >= 0 && compressedSize() < header.compressedSize)) {
    return {k.n, xio::ErrUnexpectedEOF};
  }
  // Padding and check come straight from the stream, outside the count.
  lxz.Commit();
  uint8_t buf[3 + 32];
  size_t pad = size_t(padLen(compressedSize()));
  size_t want = pad + size_t(hash->Size());
  xio::IOResult rr = xio::ReadFull(*xz, std::span<uint8_t>(buf, want));
  if (rr.err) return {k.n, unexpectedAtEnd(rr.err)};
  if (!allZeros(std::span<const uint8_t>(buf, pad))) {
    return {k.n, xio::Error::New("xz: non-zero block padding")};
  }
  std::vector<uint8_t> sum = hash->Sum({});
  if (!ignoreCheck && hash->Verifies() && !std::equal(sum.begin(), sum.end(), buf + pad)) {
    return {k.n, xio::Error::New("xz: checksum error for block")};
  }
  return {k.n, xio::ErrEOF};
}

// Gives no size hint, so only a size in the block header reaches the filters.
xio::Result<std::unique_ptr<blockSource>> newBlockSource(const ReaderConfig& c, xio::ByteReader* xz,
                                                         const blockHeader& h, int32_t hlen,
                                                         std::unique_ptr<Hash> hash) {
  xio::Result<std::unique_ptr<blockReader>> b = blockReader::New(c, xz, h, hlen, std::move(hash));
  if (b.err) return {nullptr, b.err};
  return {std::move(b.value), xio::Error()};
}

// Reads the blocks, index and footer of one stream.
class streamReader {
 public:
  static xio::Result<std::unique_ptr<streamReader>> New(const ReaderConfig& c, xio::ByteReader* xz);
  xio::IOResult Read(std::span<uint8_t> p);

 private:
  streamReader(const ReaderConfig& c, xio::ByteReader* xz) : config(c), xz(xz) {}
  xio::Error readTail();

  ReaderConfig config;
  xio::ByteReader* xz;
  std::unique_ptr<blockReader> br;
  HashFunc newHash;
  header h;
  blockRecords index;  // of the blocks read so far
};

xio::Error readStreamHeader(xio::ByteReader& xz, header* h) {
  uint8_t data[HeaderLen];
  // Stream padding comes in groups of four zero bytes, so four bytes tell it from a header. On
  // errPadding the caller can simply call again.
  xio::IOResult rr = xio::ReadFull(xz, std::span<uint8_t>(data, 4));
  // Passed on unchanged: ErrEOF here is the regular end after an earlier stream, and NewReader
  // turns it into an error for the first.
  if (rr.err) return rr.err;
  if (allZeros(std::span<const uint8_t>(data, 4))) return errPadding;
  rr = xio::ReadFull(xz, std::span<uint8_t>(data + 4, HeaderLen - 4));
  if (rr.err) return unexpectedAtEnd(rr.err);
  if (xio::Error err = h->UnmarshalBinary(data)) return err;
  if (debugOn()) xlog::Debugf("xz header %s", h->String().c_str());
  return xio::Error();
}

xio::Result<HashFunc> streamCheck(const ReaderConfig& c, const header& h) {
  xio::Result<HashFunc> f = newHashFunc(h.flags);
  if (!f.err && c.UnverifiedCheck && f.value && !f.value()->Verifies()) c.UnverifiedCheck(h.flags);
  return f;
}

xio::Result<std::unique_ptr<streamReader>> streamReader::New(const ReaderConfig& c,
                                                             xio::ByteReader* xz) {
  if (xio::Error err = c.Verify()) return {nullptr, err};
  std::unique_ptr<streamReader> sr(new streamReader(c, xz));
  if (xio::Error err = readStreamHeader(*xz, &sr->h)) return {nullptr, err};
  xio::Result<HashFunc> f = streamCheck(c, sr->h);
  if (f.err) return {nullptr, f.err};
  sr->newHash = std::move(f.value);
  return {std::move(sr), xio::Error()};
}

xio::IOResult streamReader::Read(std::span<uint8_t> p) {
  size_t n = 0;
  while (n < p.size()) {
    if (!br) {
      blockHeaderResult bh = readBlockHeader(*xz);
      if (bh.err == errIndexIndicator) {
        if (xio::Error err = readTail()) return {n, err};
        return {n, xio::ErrEOF};
      }
      if (bh.err == xio::ErrEOF) return {n, xio::ErrUnexpectedEOF};
      if (bh.err) return {n, bh.err};
      if (debugOn()) xlog::Debugf("block %s", bh.h.String().c_str());
      const size_t k = index.size();  // the block's number in the stream
      const int64_t hint = k < config.SizeHints.size() ? config.SizeHints[k] : -1;
      xio::Result<std::unique_ptr<blockReader>> b =
          blockReader::New(config, xz, bh.h, bh.n, newHash(), hint);
      if (b.err) return {n, b.err};
      br = std::move(b.value);
    }
    xio::IOResult k = br->Read(p.subspan(n));
    n += k.n;
    if (k.err == xio::ErrEOF) {
      index.add(br->rec());
      br.reset();
      continue;
    }
    if (k.err) return {n, k.err};
  }
  return {n, xio::Error()};
}

namespace {
std::string recordText(const record& r) {
  return xio::Sprintf("{%lld %lld}", (long long)r.unpaddedSize, (long long)r.uncompressedSize);
}
}  // namespace

xio::Error readStreamTail(xio::ByteReader& xz, const header& h, const blockRecords& blocks) {
  if (blocks.size() > std::numeric_limits<int32_t>::max()) {
    return xio::Error::New("xz: more blocks in the stream than an index can list");
  }
  // The index is read record by record and compared with the blocks as it
  // goes; the first difference is reported once the whole index has proved
  // sound, as a damaged index is the likelier fault.
  uint64_t digest = 0;
  xio::Error differ;
  xio::Result<int64_t> ir = scanIndexBody(
      xz, int32_t(blocks.size()), [&](int32_t i, const record& rec) {
        digest = blockRecords::extend(digest, rec);
        if (!differ && size_t(i) < blockRecords::exactRecords && !(blocks.exact(size_t(i)) == rec)) {
          differ = xio::Error::Errorf("xz: record %d is %s; want %s", int(i),
                                      recordText(blocks.exact(size_t(i))).c_str(), recordText(rec).c_str());
        }
        return xio::Error();
      });
  if (ir.err) return unexpectedAtEnd(ir.err);
  if (differ) return differ;
  if (digest != blocks.digest()) {
    return xio::Error::Errorf("xz: the index records after record %d differ from the blocks",
                              int(blockRecords::exactRecords) - 1);
  }
  uint8_t data[footerLen];
  xio::IOResult rr = xio::ReadFull(xz, data);
  if (rr.err) return unexpectedAtEnd(rr.err);
  footer f;
  if (xio::Error err = f.UnmarshalBinary(data)) return err;
  if (debugOn()) xlog::Debugf("xz footer %s", f.String().c_str());
  if (f.flags != h.flags) return xio::Error::New("xz: footer flags incorrect");
  if (f.indexSize != ir.value + 1) return xio::Error::New("xz: index size in footer wrong");
  return xio::Error();
}

xio::Error streamReader::readTail() { return readStreamTail(*xz, h, index); }

// ReaderConfig and Reader

xio::Error ReaderConfig::Verify() const {
  // The 8 MiB serve this check alone. DictCap itself stays 0, which lets the block's own capacity
  // decide later.
  int32_t dc = DictCap == 0 ? 8 * 1024 * 1024 : DictCap;
  if (dc < lzma::MinDictCap) return xio::Error::New("lzma: dictionary capacity is out of range");
  return xio::Error();
}

xio::Result<std::unique_ptr<Reader>> ReaderConfig::NewReader(xio::Reader* src) const {
  if (xio::Error err = Verify()) return {nullptr, err};
  std::unique_ptr<Reader> r(new Reader());
  r->config = *this;
  r->xz = dynamic_cast<xio::ByteReader*>(src);
  if (r->xz == nullptr) {
    r->own = std::make_unique<xio::BufferedReader>(src);
    r->xz = r->own.get();
  }
  xio::Result<std::unique_ptr<streamReader>> sr = streamReader::New(r->config, r->xz);
  // Only zero bytes after a stream are skipped: padding before the first one fails here with
  // errPadding.
  if (sr.err) return {nullptr, unexpectedAtEnd(sr.err)};
  r->sr = std::move(sr.value);
  return {std::move(r), xio::Error()};
}

// Defined here because streamReader is an incomplete type in the header.
Reader::~Reader() = default;

xio::IOResult Reader::Read(std::span<uint8_t> p) {
  size_t n = 0;
  while (n < p.size()) {
    if (!sr) {
      if (config.FirstStreamOnly) return {n, xio::ErrEOF};
      if (config.SingleStream) {
        uint8_t b;
        xio::IOResult rr = xio::ReadFull(*xz, std::span<uint8_t>(&b, 1));
        if (rr.err == xio::ErrEOF) return {n, xio::ErrEOF};
        return {n, errUnexpectedData};
      }
      xio::Result<std::unique_ptr<streamReader>> s;
      do {
        s = streamReader::New(config, xz);
      } while (s.err == errPadding);
      if (s.err) return {n, s.err};
      sr = std::move(s.value);
    }
    xio::IOResult k = sr->Read(p.subspan(n));
    n += k.n;
    if (k.err == xio::ErrEOF) {
      sr.reset();
      continue;
    }
    if (k.err) return {n, k.err};
  }
  return {n, xio::Error()};
}

}  // namespace xz
