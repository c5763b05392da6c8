/*
 * Turns a configuration into one .xz stream written front to back. NewWriter checks a filled copy
 * of the configuration and writes the stream header; Write then cuts the input into blocks, each
 * run by a blockWriter whose filter chain compresses into a byte-counting sink. Closing a block
 * yields its index record, and Close writes those records as the index, then the footer. When
 * filters are chosen per block, the first bytes wait in head until openBlock can pick a chain from
 * them.
 */
#include "xz/writer.h"

#include <limits>

#include "internal/xio/fatal.h"
#include "lzma/writer2.h"
#include "xz/bits.h"
#include "xz/filterchoice.h"
#include "xz/filters/chain.h"
#include "xz/lzmafilter.h"

namespace xz {

namespace {

// Counts the bytes a sink accepts.
class countingWriter : public xio::Writer {
 public:
  explicit countingWriter(xio::Writer* w) : w_(w) {}
  xio::IOResult Write(std::span<const uint8_t> p) override {
    xio::IOResult r = w_->Write(p);
    // Counted even when the sink fails part way, so n matches what it reported as accepted.
    n += int64_t(r.n);
    if (!r.err && n < 0) r.err = xio::Error::New("xz: counter overflow");
    return r;
  }
  int64_t n = 0;

 private:
  xio::Writer* w_;
};

}  // namespace

xio::Result<std::unique_ptr<xio::WriteCloser>> lzmaFilter::writeCloser(xio::WriteCloser* w,
                                                                       const WriterConfig& c) const {
  lzma::Writer2Config config;
  config.Properties = c.Properties;
  config.DictCap = c.DictCap;
  config.BufSize = c.BufSize;
  config.Matcher = c.Matcher;
  xio::Result<int32_t> dc = intDictCap();
  if (dc.err) return {nullptr, dc.err};
  // The larger of the two capacities wins, so the encoder's dictionary is at least as large as the
  // one the filter states.
  if (dc.value > config.DictCap) config.DictCap = dc.value;
  xio::Result<std::unique_ptr<lzma::Writer2>> lw = config.NewWriter2(w);
  if (lw.err) return {nullptr, lw.err};
  return {std::move(lw.value), xio::Error()};
}

// Compresses one block into the stream's sink.
class blockWriter {
 public:
  static xio::Result<std::unique_ptr<blockWriter>> New(const WriterConfig& c, xio::Writer* xz,
                                                        std::unique_ptr<Hash> hash);
  xio::Error writeHeader(xio::Writer& w);
  // Accepts up to the block's room; errNoSpace when p did not fit.
  xio::IOResult Write(std::span<const uint8_t> p);
  xio::Error Close();
  xio::Error Flush() { return chain->Flush(); }
  record rec() const { return {unpaddedSize(), n}; }

 private:
  explicit blockWriter(xio::Writer* xz) : xz(xz), cxz(xz) {}
  int64_t unpaddedSize() const;

  xio::Writer* xz;
  // Sees only the chain's output: header, padding and check go straight to xz, so cxz.n is the
  // compressed size alone.
  countingWriter cxz;
  std::unique_ptr<filterWriteCloser> chain;
  std::unique_ptr<xio::MultiWriter> multi;
  xio::Writer* mw = nullptr;
  xio::WriteCloser* w = nullptr;
  int64_t n = 0;
  int64_t blockSize = 0;
  bool closed = false;
  int32_t headerLen = 0;
  filterList filters;
  std::unique_ptr<Hash> hash;
};

xio::Result<std::unique_ptr<blockWriter>> blockWriter::New(const WriterConfig& c, xio::Writer* xz,
                                                           std::unique_ptr<Hash> hash) {
  std::unique_ptr<blockWriter> b(new blockWriter(xz));
  b->filters = c.filters();
  b->blockSize = c.BlockSize;
  b->hash = std::move(hash);
  // The chain keeps writing to cxz, a member of the block, which therefore lives on the heap and
  // is not moved.
  xio::Result<std::unique_ptr<filterWriteCloser>> f = newFilterWriteCloser(c, &b->cxz, b->filters);
  if (f.err) return {nullptr, f.err};
  b->chain = std::move(f.value);
  b->w = b->chain.get();
  // The check covers the uncompressed data, so the hash is fed beside the chain, not behind it.
  // Without a check the chain is written to directly.
  if (b->hash->Size() != 0) {
    b->multi = std::make_unique<xio::MultiWriter>(std::vector<xio::Writer*>{b->w, b->hash.get()});
    b->mw = b->multi.get();
  } else {
    b->mw = b->w;
  }
  return {std::move(b), xio::Error()};
}

xio::Error blockWriter::writeHeader(xio::Writer& sink) {
  blockHeader h;
  h.filters = filters;
  xio::Result<std::vector<uint8_t>> data = h.MarshalBinary();
  if (data.err) return data.err;
  if (xio::Error err = xio::WriteAll(sink, data.value)) return err;
  // Set only once the header is out; unpaddedSize() panics before that.
  headerLen = int32_t(data.value.size());
  return xio::Error();
}

xio::IOResult blockWriter::Write(std::span<const uint8_t> p) {
  if (closed) return {0, errClosed};
  xio::Error noSpace;
  // With a blockSize of 100 and n at 90, a p of 25 bytes is cut to 10 and returns {10,
  // errNoSpace}. A p of exactly 10 fits without an error, so a full block stays open until more
  // data or Close arrives.
  int64_t t = blockSize - n;
  if (int64_t(p.size()) > t) {
    p = p.first(size_t(t));
    noSpace = errNoSpace;
  }
  xio::IOResult r = mw->Write(p);
  n += int64_t(r.n);
  if (r.err) return r;
  return {r.n, noSpace};
}

xio::Error blockWriter::Close() {
  if (closed) return errClosed;
  closed = true;
  // Closing the chain can still emit compressed bytes, so the padding below may be computed only
  // afterwards. The header is a multiple of four bytes long and needs no part in it: a cxz.n of 13
  // gives 3 zero bytes, then the check.
  if (xio::Error err = chain->Close()) return err;
  std::vector<uint8_t> buf(size_t(padLen(cxz.n)), 0);
  buf = hash->Sum(std::move(buf));
  return xio::WriteAll(*xz, buf);
}

int64_t blockWriter::unpaddedSize() const {
  if (headerLen < 1) xio::Panicf("xz: block header not written");
  return headerLen + cxz.n + hash->Size();
}

// WriterConfig

void WriterConfig::fill() {
  if (!Properties) Properties = lzma::Properties{3, 0, 2};
  if (DictCap == 0) DictCap = 8 * 1024 * 1024;
  if (BufSize == 0) BufSize = 4096;
  if (BlockSize == 0) BlockSize = std::numeric_limits<int64_t>::max();
  if (CheckSum == 0) CheckSum = CRC64;
  // Comes last so that it overrides both a given check and the CRC64 default.
  if (NoCheckSum) CheckSum = None;
}

xio::Error WriterConfig::Verify() {
  // The defaults must be in place first: a zero BlockSize would fail the range test, and filters()
  // builds on DictCap.
  fill();
  lzma::Writer2Config c;
  c.Properties = Properties;
  c.DictCap = DictCap;
  c.BufSize = BufSize;
  c.Matcher = Matcher;
  if (xio::Error err = c.Verify()) return err;
  if (BlockSize <= 0) return xio::Error::New("xz: block size out of range");
  if (xio::Error err = verifyFlags(CheckSum)) return err;
  return verifyFilters(filters());
}

filterList WriterConfig::filters() const {
  filterList f = Filters;
  f.push_back(std::make_shared<lzmaFilter>(DictCap));
  return f;
}

xio::Result<std::unique_ptr<Writer>> WriterConfig::NewWriter(xio::Writer* xz) const {
  WriterConfig c = *this;
  if (xio::Error err = c.Verify()) return {nullptr, err};
  std::unique_ptr<Writer> w(new Writer());
  w->config = c;
  w->xz = xz;
  w->h.flags = c.CheckSum;
  w->index.reserve(4);
  xio::Result<HashFunc> f = newHashFunc(c.CheckSum);
  if (f.err) return {nullptr, f.err};
  w->newHash = std::move(f.value);
  xio::Result<std::vector<uint8_t>> data = w->h.MarshalBinary();
  if (data.err) return {nullptr, xio::Error::Wrap("w.h.MarshalBinary(): error " + data.err.message(), data.err)};
  if (xio::Error err = xio::WriteAll(*xz, data.value)) return {nullptr, err};
  // When choosing, no block can start before there is data to choose from, so its header waits for
  // Write, Flush or Close.
  if (!w->choosing()) {
    if (xio::Error err = w->openBlock()) return {nullptr, err};
  }
  return {std::move(w), xio::Error()};
}

// Writer

Writer::~Writer() = default;

xio::Error Writer::openBlock() {
  WriterConfig c = config;
  // Set in the local copy only: storing the choice in config.Filters would make choosing() false
  // and fix the chain for later blocks.
  if (choosing()) c.Filters = ChooseBranchFilter(head);
  xio::Result<std::unique_ptr<blockWriter>> b = blockWriter::New(c, xz, newHash());
  if (b.err) return b.err;
  bw = std::move(b.value);
  if (xio::Error err = bw->writeHeader(*xz)) return err;
  // head is at most a block's size, so it fits.
  xio::IOResult k = bw->Write(head);
  head.clear();
  return k.err;
}

xio::Error Writer::closeBlockWriter() {
  if (xio::Error err = bw->Close()) return err;
  // The record is taken after Close, when the compressed size is final, and before the block is
  // released.
  index.push_back(bw->rec());
  bw.reset();
  return xio::Error();
}

// Returns the bytes taken, including those merely held in head. With a BlockSize of 100 and no
// choosing, 250 bytes fill and close two blocks and leave a third open with 50.
xio::IOResult Writer::Write(std::span<const uint8_t> p) {
  if (closed) return {0, errClosed};
  size_t n = 0;
  for (;;) {
    if (!bw) {
      if (choosing()) {
        // A block smaller than choiceBytes is chosen from its whole content, which also keeps head
        // within the block's room.
        const size_t want = size_t(std::min<int64_t>(int64_t(choiceBytes), config.BlockSize));
        size_t k = std::min(want - head.size(), p.size() - n);
        head.insert(head.end(), p.begin() + n, p.begin() + n + k);
        n += k;
        if (head.size() < want) return {n, xio::Error()};
      }
      if (xio::Error err = openBlock()) return {n, err};
    }
    xio::IOResult k = bw->Write(p.subspan(n));
    n += k.n;
    // errNoSpace is the signal to close this block and go round again with the rest of p; anything
    // else, success included, ends the call.
    if (k.err != errNoSpace) return {n, k.err};
    if (xio::Error err = closeBlockWriter()) return {n, err};
  }
}

xio::Error Writer::Flush() {
  if (closed) return errClosed;
  // Bytes held back to choose the block's filters go out too: the block
  // starts with what there is.
  if (!bw && !head.empty()) {
    if (xio::Error err = openBlock()) return err;
  }
  return bw ? bw->Flush() : xio::Error();
}

xio::Error Writer::Close() {
  if (closed) return errClosed;
  // Set before any work, so a Close that fails cannot be repeated.
  closed = true;
  // An empty input still gets one (empty) block.
  if (!bw) {
    if (xio::Error err = openBlock()) return err;
  }
  if (xio::Error err = closeBlockWriter()) return err;
  xio::Result<int64_t> n = writeIndex(*xz, index);
  if (n.err) return n.err;
  // The footer states the index's length, so the index goes first; its flags repeat those of the
  // stream header, which ReadStreams compares.
  footer f{n.value, h.flags};
  xio::Result<std::vector<uint8_t>> data = f.MarshalBinary();
  if (data.err) return data.err;
  return xio::WriteAll(*xz, data.value);
}

}  // namespace xz
