/*
 * Encodes and decodes the parts of an xz stream that surround the compressed data: header, footer,
 * block headers with their filter records, and index. The encoders fill in every covered field
 * before computing a CRC-32, and the decoders of header, footer and block header check length and
 * CRC before they interpret the fields. A block header passes from readBlockHeader through
 * blockHeader::UnmarshalBinary to readFilters. A zero first byte there marks the index instead; it
 * is consumed and reported as errIndexIndicator, after which scanIndexBody can take over at the
 * next byte.
 */
#include "xz/format.h"

#include <cstring>
#include <limits>
#include <map>

#include "internal/xio/bytes.h"
#include "internal/xio/fatal.h"
#include "internal/xio/format.h"
#include "xz/bits.h"
#include "xz/crc.h"
#include "xz/filters/filters.h"
#include "xz/lzmafilter.h"

namespace xz {

const xio::Error errOverflowU64 = xio::Error::New("xz: uvarint overflows 64-bit unsigned integer");
const xio::Error errInvalidFlags = xio::Error::New("xz: invalid flags");
const xio::Error errHeaderMagic = xio::Error::New("xz: invalid header magic bytes");
const xio::Error errIndexIndicator = xio::Error::New("xz: found index indicator");
const xio::Error errPadding = xio::Error::New("xz: padding (4 zero bytes) encountered");
const xio::Error errUnexpectedData = xio::Error::New("xz: unexpected data after stream");
const xio::Error errClosed = xio::Error::New("xz: writer already closed");
const xio::Error errNoSpace = xio::Error::New("xz: no space");

namespace {

// Doubles as the set of check types verifyFlags accepts, so an entry added here also makes headers
// and footers with that flag writable.
const std::map<uint8_t, std::string> flagstrings = {
    {None, "None"},
    {CRC32, "CRC-32"},
    {CRC64, "CRC-64"},
    {SHA256, "SHA-256"},
};

uint32_t crc32Of(std::span<const uint8_t> p) { return crc32Update(0, p); }

// Sizes are read as unsigned 64-bit values but kept signed; anything above this bound would turn
// negative in the cast.
constexpr uint64_t maxInt64 = uint64_t(std::numeric_limits<int64_t>::max());

}  // namespace

std::string flagString(uint8_t flags) {
  auto it = flagstrings.find(flags);
  return it == flagstrings.end() ? "invalid" : it->second;
}

// The MarshalBinary methods of header and footer use this test, while their UnmarshalBinary
// methods compare with maxCheckID instead.
xio::Error verifyFlags(uint8_t flags) {
  return flagstrings.count(flags) ? xio::Error() : errInvalidFlags;
}

// Stream header.

xio::Result<std::vector<uint8_t>> header::MarshalBinary() const {
  if (xio::Error err = verifyFlags(flags)) return {{}, err};
  std::vector<uint8_t> data(HeaderLen);
  std::memcpy(data.data(), headerMagic, sizeof headerMagic);
  data[6] = 0;
  data[7] = flags;
  // The checksum covers only the two flag bytes, 6 and 7, not the magic before them.
  putUint32LE(&data[8], crc32Of(std::span<const uint8_t>(data).subspan(6, 2)));
  return {std::move(data), xio::Error()};
}

xio::Error header::UnmarshalBinary(std::span<const uint8_t> data) {
  if (data.size() != HeaderLen) return xio::Error::New("xz: wrong file header length");
  if (std::memcmp(data.data(), headerMagic, sizeof headerMagic) != 0) return errHeaderMagic;
  // Tested before the flags, so that a damaged flag byte is reported as a checksum error and
  // errInvalidFlags means an intact header with flags out of range.
  if (crc32Of(data.subspan(6, 2)) != uint32LE(&data[8])) {
    return xio::Error::New("xz: invalid checksum for file header");
  }
  if (data[6] != 0 || data[7] > maxCheckID) return errInvalidFlags;
  flags = data[7];
  return xio::Error();
}

std::string header::String() const { return flagString(flags); }

// Parses into a temporary and drops the reason for a failure; data of any length other than
// HeaderLen gives false.
bool ValidHeader(std::span<const uint8_t> data) {
  header h;
  return !h.UnmarshalBinary(data);
}

// Stream footer.

xio::Result<std::vector<uint8_t>> footer::MarshalBinary() const {
  if (xio::Error err = verifyFlags(flags)) return {{}, err};
  if (indexSize < minIndexSize || indexSize > maxIndexSize) {
    return {{}, xio::Error::New("xz: index size out of range")};
  }
  if (indexSize % 4 != 0) return {{}, xio::Error::New("xz: index size not aligned to four bytes")};
  std::vector<uint8_t> data(footerLen);
  // The size is stored in units of four bytes, less one: 1024 becomes 255. The checks above keep
  // the division exact and the subtraction from going below zero.
  putUint32LE(&data[4], uint32_t(indexSize / 4 - 1));
  data[8] = 0;
  data[9] = flags;
  data[10] = footerMagic[0];
  data[11] = footerMagic[1];
  // The CRC stands first but covers bytes 4 to 9, so it can be computed only after size and flags
  // are in place. The magic at the end is not covered.
  putUint32LE(&data[0], crc32Of(std::span<const uint8_t>(data).subspan(4, 6)));
  return {std::move(data), xio::Error()};
}

xio::Error footer::UnmarshalBinary(std::span<const uint8_t> data) {
  if (data.size() != footerLen) return xio::Error::New("xz: wrong footer length");
  if (data[10] != footerMagic[0] || data[11] != footerMagic[1]) {
    return xio::Error::New("xz: footer magic invalid");
  }
  if (crc32Of(data.subspan(4, 6)) != uint32LE(&data[0])) {
    return xio::Error::New("xz: footer checksum error");
  }
  if (data[8] != 0 || data[9] > maxCheckID) return errInvalidFlags;
  // Widened before the addition: a stored 0xFFFFFFFF means 2^34 bytes, whereas 32-bit arithmetic
  // would wrap to 0.
  indexSize = (int64_t(uint32LE(&data[4])) + 1) * 4;
  flags = data[9];
  return xio::Error();
}

std::string footer::String() const {
  return xio::Sprintf("%s index size %lld", flagString(flags).c_str(), (long long)indexSize);
}

// Block header.

xio::Result<std::vector<uint8_t>> blockHeader::MarshalBinary() const {
  size_t c = filters.size();
  if (c < size_t(minFilters) || c > size_t(maxFilters)) {
    return {{}, xio::Error::New("xz: filter count wrong")};
  }
  // Together the two tests demand exactly one LZMA2 filter, at the end of the chain.
  for (size_t i = 0; i < c; i++) {
    if (i < c - 1 && filters[i]->id() == lzmaFilterID) {
      return {{}, xio::Error::New("xz: LZMA2 filter is not the last")};
    }
    if (i == c - 1 && filters[i]->id() != lzmaFilterID) {
      return {{}, xio::Error::New("xz: last filter must be the LZMA2 filter")};
    }
  }
  std::vector<uint8_t> data;
  // Holds the place of the size byte, which is known only once filters and padding have been
  // appended.
  data.push_back(0);
  // The low bits hold the filter count less one, so two filters are stored as 1. A negative size
  // means "not present" and leaves its flag bit clear.
  uint8_t flags = uint8_t(c - 1);
  if (compressedSize >= 0) flags |= compressedSizePresent;
  if (uncompressedSize >= 0) flags |= uncompressedSizePresent;
  data.push_back(flags);
  uint8_t buf[10];
  if (compressedSize >= 0) {
    int k = putUvarint(buf, uint64_t(compressedSize));
    data.insert(data.end(), buf, buf + k);
  }
  if (uncompressedSize >= 0) {
    int k = putUvarint(buf, uint64_t(uncompressedSize));
    data.insert(data.end(), buf, buf + k);
  }
  for (const auto& f : filters) {
    xio::Result<std::vector<uint8_t>> fb = f->MarshalBinary();
    if (fb.err) return {{}, fb.err};
    data.insert(data.end(), fb.value.begin(), fb.value.end());
  }
  // Pads the fields to a multiple of four, then reserves four bytes for the CRC. A lone LZMA2
  // filter without sizes takes 2 + 3 bytes, 3 of padding and 4 of CRC: 12 in all, stored in the
  // size byte as 12 / 4 - 1 = 2.
  data.insert(data.end(), size_t(padLen(int64_t(data.size()))), 0);
  data.insert(data.end(), 4, 0);
  size_t n = data.size();
  if (n % 4 != 0) xio::Panicf("data length not aligned");
  // The size byte can express at most 256 units of four bytes, and zero is reserved for the index
  // indicator.
  if (n / 4 < 3 || n / 4 > 256) xio::Panicf("wrong block header size");
  data[0] = uint8_t(n / 4 - 1);
  // Must come after data[0] is set, because the CRC covers the size byte too.
  putUint32LE(&data[n - 4], crc32Of(std::span<const uint8_t>(data).first(n - 4)));
  return {std::move(data), xio::Error()};
}

// data must hold at least the size byte, which is read before the length is compared. On an error
// in a later field, the sizes parsed so far are already stored, but filters keeps its old value.
xio::Error blockHeader::UnmarshalBinary(std::span<const uint8_t> data) {
  size_t s = data[0];
  if (s == 0) return errIndexIndicator;
  size_t want = (s + 1) * 4;
  if (data.size() != want) {
    return xio::Error::Errorf("xz: data length %d; want %d", int(data.size()), int(want));
  }
  // Offset of the CRC: a size byte of 2 means 12 bytes, of which the first 8 are covered.
  size_t n = 4 * s;
  if (crc32Of(data.first(n)) != uint32LE(&data[n])) {
    return xio::Error::New("xz: checksum error for block header");
  }
  uint8_t flags = data[1];
  if (flags & reservedBlockFlags) return xio::Error::New("xz: reserved block header flags set");
  // Ends before the CRC, so that no size or filter record can read into it.
  xio::BytesReader r(data.subspan(2, n - 2));
  xio::Result<int64_t> cs = readSizeInBlockHeader(r, flags & compressedSizePresent);
  if (cs.err) return cs.err;
  compressedSize = cs.value;
  xio::Result<int64_t> us = readSizeInBlockHeader(r, flags & uncompressedSizePresent);
  if (us.err) return us.err;
  uncompressedSize = us.value;
  xio::Result<filterList> fl = readFilters(r, int32_t(flags & filterCountMask) + 1);
  if (fl.err) return fl.err;
  filters = std::move(fl.value);
  // What the filter records leave unread is the padding, and it must be all zero.
  if (!allZeros(r.Window())) return errPadding;
  return xio::Error();
}

std::string blockHeader::String() const {
  std::string s;
  auto add = [&s](const std::string& t) {
    if (!s.empty()) s += ' ';
    s += t;
  };
  if (compressedSize >= 0) add(xio::Sprintf("compressed size %lld", (long long)compressedSize));
  if (uncompressedSize >= 0) {
    add(xio::Sprintf("uncompressed size %lld", (long long)uncompressedSize));
  }
  for (const auto& f : filters) add("filter " + f->String());
  return s;
}

blockHeaderResult readBlockHeader(xio::Reader& r) {
  blockHeaderResult res;
  // Fits the largest header, (255 + 1) * 4 = 1024 bytes.
  uint8_t data[1024];
  xio::IOResult rr = xio::ReadFull(r, std::span<uint8_t>(data, 1));
  res.n = int32_t(rr.n);
  if (rr.err) {
    res.err = rr.err;
    return res;
  }
  // The byte is already consumed and counted in res.n, so the index body starts at the reader's
  // next byte.
  if (data[0] == 0) {
    res.err = errIndexIndicator;
    return res;
  }
  size_t total = (size_t(data[0]) + 1) * 4;
  rr = xio::ReadFull(r, std::span<uint8_t>(data + 1, total - 1));
  res.n += int32_t(rr.n);
  if (rr.err) {
    // A header cut short ends in ErrEOF, just like a stream with nothing left; res.n is above zero
    // only in the first case.
    res.err = rr.err == xio::ErrUnexpectedEOF ? xio::ErrEOF : rr.err;
    return res;
  }
  if (xio::Error err = res.h.UnmarshalBinary(std::span<const uint8_t>(data, total))) {
    res.err = err;
    return res;
  }
  return res;
}

xio::Result<int64_t> readSizeInBlockHeader(xio::ByteReader& r, bool present) {
  // -1 is the mark for an absent size that MarshalBinary understands, which is also why a value
  // that would turn negative is refused below.
  if (!present) return {-1, xio::Error()};
  UvarintResult u = readUvarint(r);
  if (u.err) return {0, u.err};
  if (u.value > maxInt64) return {0, xio::Error::New("xz: size overflow in block header")};
  return {int64_t(u.value), xio::Error()};
}

xio::Result<std::shared_ptr<filter>> readFilter(xio::ByteReader& r) {
  UvarintResult id = readUvarint(r);
  if (id.err) return {nullptr, id.err};
  if (id.value == lzmaFilterID) {
    // The ID has been consumed, but UnmarshalBinary wants the whole record, so it is put back in
    // front of the two bytes still to read.
    uint8_t data[lzmaFilterLen] = {uint8_t(lzmaFilterID), 0, 0};
    xio::IOResult rr = xio::ReadFull(r, std::span<uint8_t>(data + 1, 2));
    if (rr.err) return {nullptr, rr.err};
    auto f = std::make_shared<lzmaFilter>();
    if (xio::Error err = f->UnmarshalBinary(data)) return {nullptr, err};
    return {f, xio::Error()};
  }
  if (id.value >= minReservedID) {
    return {nullptr, xio::Error::New("xz: reserved filter id in block stream header")};
  }
  std::shared_ptr<filter> f = filters::newFilter(id.value);
  if (f == nullptr) {
    return {nullptr,
            xio::Error::Errorf("xz: invalid filter id 0x%02llx", (unsigned long long)id.value)};
  }
  UvarintResult size = readUvarint(r);
  if (size.err) return {nullptr, size.err};
  // Checked before the properties are read, since it bounds what goes into the fixed buffer below.
  if (size.value > filters::maxPropertiesLen) {
    return {nullptr,
            xio::Error::Errorf("xz: filter id 0x%02llx: properties size %llu too large",
                               (unsigned long long)id.value, (unsigned long long)size.value)};
  }
  // The record again as a whole, for the filter to decode.
  uint8_t data[20 + filters::maxPropertiesLen];
  // Each varint takes at most ten bytes, which gives the 20 in the buffer's size. Delta with
  // distance 4, for example, is rebuilt as the bytes 3, 1, 3: ID, properties size, distance less
  // one.
  int k = putUvarint(std::span<uint8_t>(data, 10), id.value);
  k += putUvarint(std::span<uint8_t>(data + k, 10), size.value);
  xio::IOResult rr = xio::ReadFull(r, std::span<uint8_t>(data + k, size_t(size.value)));
  if (rr.err) return {nullptr, rr.err};
  if (xio::Error err = f->UnmarshalBinary(std::span<const uint8_t>(data, size_t(k) + size.value))) {
    return {nullptr, err};
  }
  return {f, xio::Error()};
}

// Checks the number of filters but not their order; that is left to verifyFilters, which
// blockHeader::UnmarshalBinary does not call.
xio::Result<filterList> readFilters(xio::ByteReader& r, int32_t count) {
  if (count < minFilters || count > maxFilters) {
    return {{}, xio::Error::New("xz: unsupported filter count")};
  }
  filterList list;
  for (int32_t i = 0; i < count; i++) {
    xio::Result<std::shared_ptr<filter>> f = readFilter(r);
    if (f.err) return {{}, f.err};
    list.push_back(f.value);
  }
  return {std::move(list), xio::Error()};
}

xio::Error verifyFilters(const filterList& f) {
  if (f.empty()) return xio::Error::New("xz: no filters");
  if (f.size() > size_t(maxFilters)) return xio::Error::New("xz: more than four filters");
  for (size_t i = 0; i + 1 < f.size(); i++) {
    if (f[i]->last()) return xio::Error::New("xz: last filter is not last");
  }
  if (!f.back()->last()) return xio::Error::New("xz: wrong last filter");
  return xio::Error();
}

// Index.

std::vector<uint8_t> record::MarshalBinary() const {
  // Room for two varints of at most ten bytes. A negative size would be encoded as a huge unsigned
  // value, which readRecord refuses.
  uint8_t buf[20];
  int k = putUvarint(std::span<uint8_t>(buf, 10), uint64_t(unpaddedSize));
  k += putUvarint(std::span<uint8_t>(buf + k, 10), uint64_t(uncompressedSize));
  return std::vector<uint8_t>(buf, buf + k);
}

// res.n counts the consumed bytes on failure too, because scanIndexBody derives the padding and
// its own byte count from it.
recordResult readRecord(xio::ByteReader& r) {
  recordResult res;
  UvarintResult u = readUvarint(r);
  res.n = u.n;
  if (u.err) {
    res.err = u.err;
    return res;
  }
  if (u.value > maxInt64) {
    res.err = xio::Error::New("xz: unpadded size negative");
    return res;
  }
  res.rec.unpaddedSize = int64_t(u.value);
  u = readUvarint(r);
  res.n += u.n;
  if (u.err) {
    res.err = u.err;
    return res;
  }
  if (u.value > maxInt64) {
    res.err = xio::Error::New("xz: uncompressed size negative");
    return res;
  }
  res.rec.uncompressedSize = int64_t(u.value);
  return res;
}

xio::Result<int64_t> writeIndex(xio::Writer& w, const std::vector<record>& index) {
  uint32_t crc = 0;
  int64_t n = 0;
  // Everything from the indicator to the padding goes through here, which keeps the CRC and the
  // byte count in step with the output.
  auto put = [&](std::span<const uint8_t> p) -> xio::Error {
    crc = crc32Update(crc, p);
    xio::IOResult wr = w.Write(p);
    n += int64_t(wr.n);
    if (!wr.err && wr.n != p.size()) wr.err = xio::Error::New("short write");
    return wr.err;
  };
  uint8_t buf[10] = {0};
  if (xio::Error err = put(std::span<const uint8_t>(buf, 1))) return {n, err};
  int k = putUvarint(buf, uint64_t(index.size()));
  if (xio::Error err = put(std::span<const uint8_t>(buf, size_t(k)))) return {n, err};
  for (const record& rec : index) {
    std::vector<uint8_t> b = rec.MarshalBinary();
    if (xio::Error err = put(b)) return {n, err};
  }
  uint8_t zeros[3] = {0, 0, 0};
  // n includes the indicator. One record of sizes 100 and 300 gives 1 + 1 + 1 + 2 = 5 bytes, so
  // three zeros follow, and with the CRC the index has 12.
  if (xio::Error err = put(std::span<const uint8_t>(zeros, size_t(padLen(n))))) return {n, err};
  putUint32LE(buf, crc);
  // Written directly, not through put, as the checksum does not cover itself.
  xio::IOResult wr = w.Write(std::span<const uint8_t>(buf, 4));
  n += int64_t(wr.n);
  if (!wr.err && wr.n != 4) wr.err = xio::Error::New("short write");
  return {n, wr.err};
}

namespace {

// A single-byte source that feeds every byte it delivers into a CRC-32, and
// reads the underlying source one byte at a time so that it never takes more
// than it delivers.
class crcByteReader : public xio::ByteReader {
 public:
  explicit crcByteReader(xio::ByteReader& r) : r_(r) {}
  // Makes byte_ the whole readable window, so that the next byte is fetched, and added to the CRC,
  // only when it is asked for.
  xio::Error Fill() override {
    xio::Result<uint8_t> b = r_.ReadByte();
    if (b.err) return b.err;
    byte_ = b.value;
    crc_ = crc32Update(crc_, std::span<const uint8_t>(&byte_, 1));
    rpos_ = &byte_;
    rend_ = &byte_ + 1;
    return xio::Error();
  }
  xio::IOResult Read(std::span<uint8_t> p) override {
    size_t n = 0;
    while (n < p.size()) {
      // Goes through ReadByte and not straight to r_, so that bulk reads are counted in the CRC as
      // well.
      xio::Result<uint8_t> b = ReadByte();
      if (b.err) return {n, b.err};
      p[n++] = b.value;
    }
    return {n, xio::Error()};
  }
  uint32_t crc_ = 0;

 private:
  xio::ByteReader& r_;
  uint8_t byte_ = 0;
};

}  // namespace

// r must stand just after the zero indicator byte. The returned count leaves that byte out but
// includes padding and CRC. visit sees each record before the checksum is verified, so what it
// gathers is valid only if the whole scan succeeds; an error from visit ends the scan.
xio::Result<int64_t> scanIndexBody(xio::ByteReader& r, int32_t expectedRecordLen,
                                   const recordVisitor& visit) {
  crcByteReader cr(r);
  const uint8_t indicator = 0;
  // The indicator was consumed by the caller but belongs to the checksum, so the CRC starts with
  // it.
  cr.crc_ = crc32Update(0, std::span<const uint8_t>(&indicator, 1));
  UvarintResult u = readUvarint(cr);
  int64_t n = u.n;
  if (u.err) return {n, u.err};
  if (u.value > uint64_t(std::numeric_limits<int32_t>::max())) {
    return {n, xio::Error::New("xz: record number overflow")};
  }
  int32_t count = int32_t(u.value);
  // Refuses a wrong count before any record is read or visited.
  if (count != expectedRecordLen) {
    return {n, xio::Error::Errorf("xz: index length is %d; want %d", count, expectedRecordLen)};
  }
  for (int32_t i = 0; i < count; i++) {
    recordResult rr = readRecord(cr);
    n += rr.n;
    if (rr.err) return {n, rr.err};
    if (xio::Error err = visit(i, rr.rec)) return {n, err};
  }
  uint8_t pad[3];
  // The added one stands for the indicator missing from n: with one record of sizes 100 and 300, n
  // is 4 and padLen(5) asks for three bytes.
  size_t k = size_t(padLen(n + 1));
  xio::IOResult pr = xio::ReadFull(cr, std::span<uint8_t>(pad, k));
  n += int64_t(pr.n);
  if (pr.err) return {n, pr.err};
  if (!allZeros(std::span<const uint8_t>(pad, k))) {
    return {n, xio::Error::New("xz: non-zero byte in index padding")};
  }
  uint32_t crc = cr.crc_;
  uint8_t stored[4];
  // Read from r, so that the stored CRC stays out of the computed one. This works because cr never
  // reads ahead and r stands exactly behind the padding.
  xio::IOResult sr = xio::ReadFull(r, stored);
  n += int64_t(sr.n);
  if (sr.err) return {n, sr.err};
  if (uint32LE(stored) != crc) return {n, xio::Error::New("xz: wrong checksum for index")};
  return {n, xio::Error()};
}

// Collects the records in memory. On an error, res.records still holds those visited before it.
indexResult readIndexBody(xio::ByteReader& r, int32_t expectedRecordLen) {
  indexResult res;
  xio::Result<int64_t> s = scanIndexBody(r, expectedRecordLen, [&res](int32_t, const record& rec) {
    res.records.push_back(rec);
    return xio::Error();
  });
  res.n = s.value;
  res.err = s.err;
  return res;
}

// Only the first exactRecords records are kept as they are, which bounds the memory; count and
// digest cover all records, including the kept ones.
void blockRecords::add(const record& r) {
  if (exact_.size() < exactRecords) exact_.push_back(r);
  count_++;
  digest_ = extend(digest_, r);
}

// Chains a CRC-64 over both sizes as fixed 8-byte little-endian values. The result depends on the
// order of the records, so two digests can be compared only if both were extended in the same
// order from the same start.
uint64_t blockRecords::extend(uint64_t digest, const record& r) {
  uint8_t b[16];
  putUint64LE(b, uint64_t(r.unpaddedSize));
  putUint64LE(b + 8, uint64_t(r.uncompressedSize));
  return crc64Update(digest, b);
}

}  // namespace xz
