/*
 * Builds filter chains by walking the filter list from its end, handing each new link the previous
 * one as its source or sink. links_ therefore runs opposite to the list: front() touches the
 * compressed data, and back() is where the caller reads or writes. If a filter cannot be built,
 * the links made so far are freed with the chain object.
 */
#include "xz/filters/chain.h"

#include "lzma/writer2.h"

namespace xz {
namespace {

// A closable sink whose Close does nothing.
class nopWCloser : public xio::WriteCloser {
 public:
  explicit nopWCloser(xio::Writer* w) : w_(w) {}
  xio::IOResult Write(std::span<const uint8_t> p) override { return w_->Write(p); }
  xio::Error Close() override { return xio::Error(); }

 private:
  xio::Writer* w_;
};

}  // namespace

xio::Result<std::unique_ptr<filterReader>> newFilterReader(const ReaderConfig& c, xio::Reader* r,
                                                           const filterList& f, int64_t size) {
  if (xio::Error err = verifyFilters(f)) return {nullptr, err};
  std::unique_ptr<filterReader> fr(new filterReader());
  for (size_t i = f.size(); i-- > 0;) {
    xio::Reader* src = fr->links_.empty() ? r : fr->links_.back().get();
    xio::Result<std::unique_ptr<xio::Reader>> next = f[i]->reader(src, c, size);
    if (next.err) return {nullptr, next.err};
    fr->links_.push_back(std::move(next.value));
  }
  return {std::move(fr), xio::Error()};
}

xio::Error filterWriteCloser::Flush() {
  // With any other filter in last place, Flush does nothing and reports success.
  if (auto* last = dynamic_cast<lzma::Writer2*>(links_.front().get())) return last->Flush();
  return xio::Error();
}

xio::Error filterWriteCloser::Close() {
  // Counting down visits the first filter first: closing it may still write held bytes into the
  // next, which must be open. An error leaves the later filters unclosed.
  for (size_t i = links_.size(); i-- > 0;) {
    if (xio::Error err = links_[i]->Close()) return err;
  }
  return xio::Error();
}

xio::Result<std::unique_ptr<filterWriteCloser>> newFilterWriteCloser(const WriterConfig& c,
                                                                     xio::Writer* w,
                                                                     const filterList& f) {
  if (xio::Error err = verifyFilters(f)) return {nullptr, err};
  std::unique_ptr<filterWriteCloser> fw(new filterWriteCloser());
  // Filters take a closable sink; this wrapper keeps a Close passed down the chain from reaching
  // w.
  fw->sink_ = std::make_unique<nopWCloser>(w);
  for (size_t i = f.size(); i-- > 0;) {
    xio::WriteCloser* next = fw->links_.empty() ? fw->sink_.get() : fw->links_.back().get();
    xio::Result<std::unique_ptr<xio::WriteCloser>> link = f[i]->writeCloser(next, c);
    if (link.err) return {nullptr, link.err};
    fw->links_.push_back(std::move(link.value));
  }
  return {std::move(fw), xio::Error()};
}

}  // namespace xz
