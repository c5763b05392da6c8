// The "raw" format entry: a filter chain's output with no container, as
// -F raw reads and writes it. Nothing in the data says how it was made, so
// the chain comes from the command line (--x86 ... --delta, then --lzma1 or
// --lzma2) in both directions, and the format is never detected.
#include <memory>

#include "cmd/tampxz/file.h"
#include "cmd/tampxz/memlimit.h"
#include "cmd/tampxz/presets.h"
#include "lzma/header.h"
#include "lzma/reader.h"
#include "lzma/writer.h"
#include "xz/filters/chain.h"
#include "xz/lzmafilter.h"
#include "xz/reader.h"
#include "xz/writer.h"

namespace {

// Passes on what is written after the first n bytes.
class skipWriter : public xio::Writer {
 public:
  skipWriter(xio::Writer* w, size_t n) : w_(w), skip_(n) {}
  xio::IOResult Write(std::span<const uint8_t> p) override {
    size_t k = std::min(skip_, p.size());
    skip_ -= k;
    if (k == p.size()) return {p.size(), xio::Error()};
    xio::IOResult r = w_->Write(p.subspan(k));
    return {k + r.n, r.err};
  }

 private:
  xio::Writer* w_;
  size_t skip_;
};

// Reads the given bytes first, then the source.
class prefixReader : public xio::Reader {
 public:
  prefixReader(std::vector<uint8_t> prefix, xio::Reader* r) : prefix_(std::move(prefix)), r_(r) {}
  xio::IOResult Read(std::span<uint8_t> p) override {
    if (at_ < prefix_.size()) {
      size_t k = std::min(p.size(), prefix_.size() - at_);
      std::copy_n(prefix_.begin() + ptrdiff_t(at_), k, p.begin());
      at_ += k;
      return {k, xio::Error()};
    }
    return r_->Read(p);
  }

 private:
  std::vector<uint8_t> prefix_;
  size_t at_ = 0;
  xio::Reader* r_;
};

// The .lzma header a raw LZMA stream would have: properties, dictionary and
// no stated size. The .lzma writer and reader then do the coding; the raw
// writer drops the header and the raw reader puts it back in front.
std::vector<uint8_t> lzmaHeader(const lzma::Properties& p, int32_t dictCap) {
  std::vector<uint8_t> h(size_t(lzma::HeaderLen), 0xFF);
  h[0] = p.Code();
  for (int i = 0; i < 4; i++) h[size_t(1 + i)] = uint8_t(uint32_t(dictCap) >> (8 * i));
  return h;
}

class lzma1Writer : public xio::WriteCloser {
 public:
  static xio::Result<std::unique_ptr<xio::WriteCloser>> New(xio::Writer* w, lzma::WriterConfig c) {
    std::unique_ptr<lzma1Writer> lw(new lzma1Writer(w));
    c.EOSMarker = true;
    auto r = c.NewWriter(&lw->skip_);
    if (r.err) return {nullptr, r.err};
    lw->w_ = std::move(r.value);
    return {std::move(lw), xio::Error()};
  }
  xio::IOResult Write(std::span<const uint8_t> p) override { return w_->Write(p); }
  xio::Error Close() override { return w_->Close(); }

 private:
  explicit lzma1Writer(xio::Writer* w) : skip_(w, size_t(lzma::HeaderLen)) {}
  skipWriter skip_;
  std::unique_ptr<lzma::Writer> w_;
};

class lzma1Reader : public xio::Reader {
 public:
  static xio::Result<std::unique_ptr<xio::Reader>> New(xio::Reader* r, const lzma::Properties& p,
                                                       int32_t dictCap) {
    std::unique_ptr<lzma1Reader> lr(new lzma1Reader(lzmaHeader(p, dictCap), r));
    lzma::ReaderConfig c;
    c.DictCap = dictCap;
    auto d = c.NewReader(&lr->in_);
    if (d.err) return {nullptr, d.err};
    lr->r_ = std::move(d.value);
    return {std::move(lr), xio::Error()};
  }
  xio::IOResult Read(std::span<uint8_t> p) override { return r_->Read(p); }

 private:
  lzma1Reader(std::vector<uint8_t> h, xio::Reader* r) : in_(std::move(h), r) {}
  prefixReader in_;
  std::unique_ptr<lzma::Reader> r_;
};

// LZMA as the last filter of a raw chain; it has no filter record, as it
// never stands in a block.
class lzma1Filter : public xz::filter {
 public:
  lzma1Filter(lzma::Properties p, int32_t dictCap) : p_(p), dictCap_(dictCap) {}
  xio::Result<std::vector<uint8_t>> MarshalBinary() const override {
    return {{}, xio::Error::New("raw: LZMA has no filter record")};
  }
  xio::Error UnmarshalBinary(std::span<const uint8_t>) override {
    return xio::Error::New("raw: LZMA has no filter record");
  }
  uint64_t id() const override { return 0x4000000000000001; }  // xz's name for LZMA1
  bool last() const override { return true; }
  xio::Result<std::unique_ptr<xio::Reader>> reader(xio::Reader* r, const xz::ReaderConfig& c,
                                                   int64_t) const override {
    if (c.MemLimit > 0 && dictCap_ > c.MemLimit) {
      return {nullptr, xio::Error::Errorf("raw: the chain needs a dictionary of %lld bytes, more than the "
                                          "memory limit of %lld bytes",
                                          (long long)dictCap_, (long long)c.MemLimit)};
    }
    return lzma1Reader::New(r, p_, dictCap_);
  }
  xio::Result<std::unique_ptr<xio::WriteCloser>> writeCloser(xio::WriteCloser* w,
                                                             const xz::WriterConfig& c) const override {
    lzma::WriterConfig lc;
    lc.Properties = p_;
    lc.DictCap = dictCap_;
    lc.BufSize = c.BufSize;
    lc.Matcher = c.Matcher;
    return lzma1Writer::New(w, lc);
  }
  std::string String() const override { return "LZMA1 " + p_.String(); }

 private:
  lzma::Properties p_;
  int32_t dictCap_;
};

// The chain of the command line: its filters, then LZMA or LZMA2 with the
// dictionary the options give.
xz::filterList rawChain(const options& o, int32_t dictCap) {
  xz::filterList chain = o.filters;
  if (o.lzma.version == 1) {
    chain.push_back(std::make_shared<lzma1Filter>(o.lzma.properties(), dictCap));
  } else {
    chain.push_back(std::make_shared<xz::lzmaFilter>(dictCap));
  }
  return chain;
}

// The chain's writers own each other; the format's compressor owns the chain.
class rawCompressor : public xio::WriteCloser {
 public:
  explicit rawCompressor(std::unique_ptr<xz::filterWriteCloser> w) : w_(std::move(w)) {}
  xio::IOResult Write(std::span<const uint8_t> p) override { return w_->Write(p); }
  xio::Error Close() override { return w_->Close(); }

 private:
  std::unique_ptr<xz::filterWriteCloser> w_;
};

xio::Result<std::unique_ptr<xio::WriteCloser>> newRawCompressor(xio::BufferedWriter* w, options& o) {
  xz::WriterConfig cfg = presetXZWriterConfig(o);
  cfg.fill();
  if (o.filters.size() > size_t(xz::maxFilters - 1)) {
    return {nullptr, xio::Error::New("at most three filters can go before LZMA")};
  }
  // -M: a smaller dictionary until the one encoder fits. A reader with the
  // dictionary of the command line still reads the result.
  compressionPlan plan;
  plan.dictCap = cfg.DictCap;
  plan.matcher = cfg.Matcher;
  if (xio::Error err = fitCompression(o.memLimit, !o.noAdjust, false, &plan)) return {nullptr, err};
  cfg.DictCap = plan.dictCap;
  auto fw = xz::newFilterWriteCloser(cfg, w, rawChain(o, cfg.DictCap));
  if (fw.err) return {nullptr, fw.err};
  return {std::make_unique<rawCompressor>(std::move(fw.value)), xio::Error()};
}

xio::Result<std::unique_ptr<xio::Reader>> newRawDecompressor(xio::BufferedReader* r, options& o) {
  xz::WriterConfig cfg = presetXZWriterConfig(o);
  cfg.fill();
  xz::ReaderConfig rc;
  rc.DictCap = cfg.DictCap;
  rc.MemLimit = o.memLimit;
  auto fr = xz::newFilterReader(rc, r, rawChain(o, cfg.DictCap));
  if (fr.err) return {nullptr, fr.err};
  return {std::move(fr.value), xio::Error()};
}

// Raw data has no header to test: when -F raw asks for it, any input is
// taken as such.
bool anyHeader(xio::BufferedReader*) { return true; }

const bool registered =
    registerFormat("raw", format{newRawCompressor, newRawDecompressor, anyHeader, /*detectable=*/false});

}  // namespace
