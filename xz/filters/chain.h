// A block's filter chain in either direction, built from its filter list
// (LZMA2 last). The serial and the parallel block readers and writers all
// build their chains here.
#pragma once

#include <memory>
#include <vector>

#include "internal/xio/io.h"
#include "xz/format.h"

namespace xz {

// The decoding chain: the last filter reads the compressed data from the
// source, the first one delivers the uncompressed data.
class filterReader : public xio::Reader {
 public:
  xio::IOResult Read(std::span<uint8_t> p) override { return links_.back()->Read(p); }

 private:
  friend xio::Result<std::unique_ptr<filterReader>> newFilterReader(const ReaderConfig&,
                                                                    xio::Reader*,
                                                                    const filterList&, int64_t);
  std::vector<std::unique_ptr<xio::Reader>> links_;  // last filter first
};

// Checks the list (verifyFilters) and builds the decoding chain over r, which
// must outlive it; size is what the chain decodes to, -1 if not known.
xio::Result<std::unique_ptr<filterReader>> newFilterReader(const ReaderConfig& c, xio::Reader* r,
                                                           const filterList& f, int64_t size = -1);

// The encoding chain: the first filter takes the uncompressed data, the last
// one (LZMA2) writes the compressed data to the sink. Close finishes every
// filter, first to last; it does not close the sink.
class filterWriteCloser : public xio::WriteCloser {
 public:
  xio::IOResult Write(std::span<const uint8_t> p) override { return links_.back()->Write(p); }
  xio::Error Close() override;
  // Writes out what the last filter (LZMA2) has taken, as complete chunks,
  // so that a reader can decode all of it; a filter before it keeps the
  // few bytes it cannot convert yet. Coding goes on after it.
  xio::Error Flush();

 private:
  friend xio::Result<std::unique_ptr<filterWriteCloser>> newFilterWriteCloser(const WriterConfig&,
                                                                              xio::Writer*,
                                                                              const filterList&);
  std::unique_ptr<xio::WriteCloser> sink_;
  std::vector<std::unique_ptr<xio::WriteCloser>> links_;  // last filter first
};

// Checks the list (verifyFilters) and builds the encoding chain over w,
// which must outlive it.
xio::Result<std::unique_ptr<filterWriteCloser>> newFilterWriteCloser(const WriterConfig& c,
                                                                     xio::Writer* w,
                                                                     const filterList& f);

}  // namespace xz
