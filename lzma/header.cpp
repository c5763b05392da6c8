/*
 * Converts the header record to and from its 13 bytes, and lets ValidHeader parse through
 * unmarshalBinary before applying its tighter limits on capacity and size.
 */
#include "lzma/header.h"

namespace lzma {

xio::Result<std::array<uint8_t, HeaderLen>> header::marshalBinary() const {
  std::array<uint8_t, HeaderLen> b{};
  if (xio::Error err = properties.verify()) return {b, err};
  if (dictCap < 0 || int64_t{dictCap} > MaxDictCap) {
    return {b, xio::Error::Errorf("lzma: DictCap %lld out of range", (long long)dictCap)};
  }
  b[0] = properties.Code();
  // The range check above makes this cast lossless; 0x00010000 is stored as 00 00 01 00.
  uint32_t c = static_cast<uint32_t>(dictCap);
  for (int i = 0; i < 4; i++) b[1 + i] = static_cast<uint8_t>(c >> (8 * i));
  // A size of 0 does not survive a round trip: it reads back as -1.
  uint64_t s = size <= 0 ? noHeaderSize : static_cast<uint64_t>(size);
  for (int i = 0; i < 8; i++) b[5 + i] = static_cast<uint8_t>(s >> (8 * i));
  return {b, xio::Error()};
}

xio::Error header::unmarshalBinary(std::span<const uint8_t> data) {
  if (data.size() != HeaderLen) return xio::Error::New("lzma.unmarshalBinary: data has wrong length");
  xio::Result<Properties> p = PropertiesForCode(data[0]);
  // Assigned before the error check, so a bad code still overwrites properties, while dictCap and
  // size keep their old values.
  properties = p.value;
  if (p.err) return p.err;
  uint32_t c = 0;
  for (int i = 0; i < 4; i++) c |= uint32_t{data[1 + i]} << (8 * i);
  dictCap = int64_t{c};
  uint64_t s = 0;
  for (int i = 0; i < 8; i++) s |= uint64_t{data[5 + i]} << (8 * i);
  // Must be tested first, since all bits set also lies above 2^63.
  if (s == noHeaderSize) {
    size = -1;
  } else if (s >= uint64_t{1} << 63) {
    return xio::Error::New("LZMA header: uncompressed size out of int64 range");
  } else {
    size = static_cast<int64_t>(s);
  }
  return xio::Error();
}

bool ValidHeader(std::span<const uint8_t> data) {
  header h;
  if (h.unmarshalBinary(data)) return false;
  bool capOK = h.dictCap == MaxDictCap;
  for (int n = 0; n <= 31 && !capOK; n++) {
    const int64_t p = int64_t{1} << n;
    // For n = 4 this accepts 16 and 24; a capacity of 0 matches no n.
    capOK = h.dictCap == p || (n > 0 && h.dictCap == p + p / 2);
  }
  if (!capOK) return false;
  return h.size < 0 || h.size <= (int64_t{1} << 38);
}

}  // namespace lzma
