// The records of the .xz container: stream header and footer, block header
// with its filter records, and the index.
//
// Each record has MarshalBinary (record to bytes) and UnmarshalBinary (bytes
// to record, checking in a fixed order and stopping at the first failure).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "internal/xio/io.h"

namespace xz {

struct ReaderConfig;
struct WriterConfig;

// Length of the stream header.
constexpr int HeaderLen = 12;
constexpr int footerLen = 12;
constexpr int64_t minIndexSize = 4;
constexpr int64_t maxIndexSize = int64_t(1) << 34;

constexpr uint8_t filterCountMask = 0x03;
constexpr uint8_t reservedBlockFlags = 0x3C;
constexpr uint8_t compressedSizePresent = 0x40;
constexpr uint8_t uncompressedSizePresent = 0x80;
constexpr int minFilters = 1;
constexpr int maxFilters = 4;
constexpr uint64_t lzmaFilterID = 0x21;
constexpr int lzmaFilterLen = 3;
constexpr uint64_t minReservedID = uint64_t(1) << 62;

inline constexpr uint8_t headerMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
inline constexpr uint8_t footerMagic[2] = {'Y', 'Z'};

// Check identifiers, the flags byte of stream header and footer.
constexpr uint8_t None = 0x00;
constexpr uint8_t CRC32 = 0x01;
constexpr uint8_t CRC64 = 0x04;
constexpr uint8_t SHA256 = 0x0A;
// The largest check identifier the format has room for. Identifiers other
// than the four above are read (their size is fixed by the identifier) but
// cannot be verified.
constexpr uint8_t maxCheckID = 0x0F;

extern const xio::Error errOverflowU64;
extern const xio::Error errInvalidFlags;
extern const xio::Error errHeaderMagic;
extern const xio::Error errIndexIndicator;
extern const xio::Error errPadding;
extern const xio::Error errUnexpectedData;
extern const xio::Error errClosed;
extern const xio::Error errNoSpace;

// The display name of a check identifier, or "invalid".
std::string flagString(uint8_t flags);
// No error for the four check identifiers, errInvalidFlags for any other.
xio::Error verifyFlags(uint8_t flags);

// The stream header: magic, flags and their CRC-32.
struct header {
  uint8_t flags = 0;

  xio::Result<std::vector<uint8_t>> MarshalBinary() const;
  xio::Error UnmarshalBinary(std::span<const uint8_t> data);
  std::string String() const;
};

// True if data is a valid 12-byte stream header.
bool ValidHeader(std::span<const uint8_t> data);

// The stream footer: CRC-32, backward size, flags and magic.
struct footer {
  int64_t indexSize = 0;  // full index length, indicator and CRC included
  uint8_t flags = 0;

  xio::Result<std::vector<uint8_t>> MarshalBinary() const;
  xio::Error UnmarshalBinary(std::span<const uint8_t> data);
  std::string String() const;
};

// A filter of a block's chain: LZMA2 (last) or one of xz/filters/filters.h.
class filter {
 public:
  virtual ~filter() = default;
  virtual xio::Result<std::vector<uint8_t>> MarshalBinary() const = 0;
  virtual xio::Error UnmarshalBinary(std::span<const uint8_t> data) = 0;
  virtual uint64_t id() const = 0;
  // True if the filter may only stand at the end of a chain.
  virtual bool last() const = 0;
  // Wraps a source of filtered data with the decoding side of the filter.
  // size is what the block decodes to when its header says (every filter
  // keeps the length), -1 if not; it only guides how memory is backed.
  virtual xio::Result<std::unique_ptr<xio::Reader>> reader(xio::Reader* r, const ReaderConfig& c,
                                                            int64_t size) const = 0;
  // Wraps a closable sink with the encoding side of the filter; w must
  // outlive the result.
  virtual xio::Result<std::unique_ptr<xio::WriteCloser>> writeCloser(
      xio::WriteCloser* w, const WriterConfig& c) const = 0;
  virtual std::string String() const = 0;
};

using filterList = std::vector<std::shared_ptr<filter>>;

// A block header. A size of -1 means the field is absent.
struct blockHeader {
  int64_t compressedSize = -1;
  int64_t uncompressedSize = -1;
  filterList filters;

  xio::Result<std::vector<uint8_t>> MarshalBinary() const;
  // data holds at least one byte.
  xio::Error UnmarshalBinary(std::span<const uint8_t> data);
  std::string String() const;
};

struct blockHeaderResult {
  blockHeader h;
  int32_t n = 0;  // bytes read
  xio::Error err;
};

// Reads a block header. A first byte 0x00 gives errIndexIndicator; a source
// that ends before or inside the header gives ErrEOF.
blockHeaderResult readBlockHeader(xio::Reader& r);

// Reads a size field of a block header if present; -1 if not.
xio::Result<int64_t> readSizeInBlockHeader(xio::ByteReader& r, bool present);

// Reads one filter record: LZMA2 or a filter of xz/filters/filters.h; any
// other ID fails with a message that names it.
xio::Result<std::shared_ptr<filter>> readFilter(xio::ByteReader& r);
// Reads count (1 to 4) filter records.
xio::Result<filterList> readFilters(xio::ByteReader& r, int32_t count);
// Checks length and order of a filter chain.
xio::Error verifyFilters(const filterList& f);

// One index entry per block.
struct record {
  int64_t unpaddedSize = 0;  // header + compressed data + check, no padding
  int64_t uncompressedSize = 0;

  std::vector<uint8_t> MarshalBinary() const;
  friend bool operator==(const record&, const record&) = default;
};

struct recordResult {
  record rec;
  int32_t n = 0;
  xio::Error err;
};

recordResult readRecord(xio::ByteReader& r);

// Writes the whole index (indicator, count, records, padding, CRC-32) and
// returns the number of bytes written.
xio::Result<int64_t> writeIndex(xio::Writer& w, const std::vector<record>& index);

struct indexResult {
  std::vector<record> records;
  int64_t n = 0;  // bytes consumed after the indicator, CRC included
  xio::Error err;
};

// Reads the index after its indicator byte, expecting expectedRecordLen
// records, and verifies padding and CRC-32. The list grows with the records
// actually read, never by the count the index claims.
indexResult readIndexBody(xio::ByteReader& r, int32_t expectedRecordLen);

// Called with each record of an index as it is read, with its number from
// 0; an error ends the reading and is returned.
using recordVisitor = std::function<xio::Error(int32_t i, const record& rec)>;

// What readIndexBody does, handing each record to visit instead of keeping
// it, so that an index of any length is read in constant memory. Returns the
// bytes consumed after the indicator, CRC included.
xio::Result<int64_t> scanIndexBody(xio::ByteReader& r, int32_t expectedRecordLen,
                                   const recordVisitor& visit);

// The records of the blocks of a stream as they are decoded, kept so that
// the index can be checked against them in bounded memory: the first
// exactRecords exactly, so that a difference among them names the record,
// and all of them as a count and a CRC-64 of their values.
class blockRecords {
 public:
  static constexpr size_t exactRecords = 1024;

  void add(const record& r);
  void clear() { *this = blockRecords(); }
  int64_t size() const { return count_; }
  // The record of block i, for i < exactRecords.
  const record& exact(size_t i) const { return exact_[i]; }
  uint64_t digest() const { return digest_; }
  // The digest of a list of records extended by r; 0 is that of none.
  static uint64_t extend(uint64_t digest, const record& r);

 private:
  std::vector<record> exact_;
  int64_t count_ = 0;
  uint64_t digest_ = 0;
};

}  // namespace xz
