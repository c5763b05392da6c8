// The LZMA2 filter of an xz block: its 3-byte filter record and the LZMA2
// reader and writer it puts into a block's filter chain.
#pragma once

#include "xz/format.h"

namespace xz {

class lzmaFilter : public filter {
 public:
  lzmaFilter() = default;
  explicit lzmaFilter(int64_t dictCap) : dictCap(dictCap) {}

  // 0x21, 0x01 and the dictionary-size code; never fails.
  xio::Result<std::vector<uint8_t>> MarshalBinary() const override;
  xio::Error UnmarshalBinary(std::span<const uint8_t> data) override;
  uint64_t id() const override { return lzmaFilterID; }
  bool last() const override { return true; }
  // An LZMA2 reader with a capacity of at least c.DictCap.
  xio::Result<std::unique_ptr<xio::Reader>> reader(xio::Reader* r, const ReaderConfig& c,
                                                    int64_t size) const override;
  // An LZMA2 writer over w with the LZMA settings of c.
  xio::Result<std::unique_ptr<xio::WriteCloser>> writeCloser(
      xio::WriteCloser* w, const WriterConfig& c) const override;
  // The capacity as a signed 32-bit value; capacities of 2 GiB and more
  // fail with "xz: LZMA2 filter parameter dictionary capacity overflow".
  xio::Result<int32_t> intDictCap() const;
  // "LZMA dict cap %#x".
  std::string String() const override;

  int64_t dictCap = 0;
};

}  // namespace xz
