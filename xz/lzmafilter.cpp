/*
 * Converts the LZMA2 filter's dictionary capacity to and from the code byte of its 3-byte record,
 * and narrows it to a signed 32-bit value.
 */
#include "xz/lzmafilter.h"

#include "internal/xio/format.h"
#include "lzma/header2.h"

namespace xz {

xio::Result<std::vector<uint8_t>> lzmaFilter::MarshalBinary() const {
  return {{uint8_t(lzmaFilterID), 0x01, lzma::EncodeDictCap(dictCap)}, xio::Error()};
}

xio::Error lzmaFilter::UnmarshalBinary(std::span<const uint8_t> data) {
  if (data.size() != size_t(lzmaFilterLen)) {
    return xio::Error::New("xz: data for LZMA2 filter has wrong length");
  }
  if (data[0] != lzmaFilterID) return xio::Error::New("xz: wrong LZMA2 filter id");
  if (data[1] != 1) return xio::Error::New("xz: wrong LZMA2 filter size");
  // Code 40 is the highest accepted. dictCap is set only after every check, so a failed call keeps
  // the old capacity.
  if (data[2] > 40) return xio::Error::New("xz: wrong LZMA2 dictionary size property");
  xio::Result<int64_t> c = lzma::DecodeDictCap(data[2]);
  if (c.err) return c.err;
  dictCap = c.value;
  return xio::Error();
}

std::string lzmaFilter::String() const {
  return xio::Sprintf("LZMA dict cap %#llx", (unsigned long long)dictCap);
}

xio::Result<int32_t> lzmaFilter::intDictCap() const {
  // 2 GiB, 0x80000000, becomes negative here and fails below, as does 0.
  int32_t dc = int32_t(uint32_t(dictCap));
  if (dc < 1) return {0, xio::Error::New("xz: LZMA2 filter parameter dictionary capacity overflow")};
  return {dc, xio::Error()};
}

}  // namespace xz
