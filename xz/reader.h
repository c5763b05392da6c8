// The xz reader: decodes one stream after another (stream padding between
// and after them is skipped), verifying every block against its header and
// check and every stream against its index and footer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "internal/xio/bufio.h"
#include "internal/xio/io.h"
#include "xz/format.h"

namespace xz {

class Reader;
class streamReader;

// The memory limit does not allow what the data needs.
extern const xio::Error ErrMemLimit;

struct ReaderConfig {
  // The smallest dictionary capacity used for a block; 0 leaves it to the
  // block header.
  int32_t DictCap = 0;
  // The input must end right after the first stream.
  bool SingleStream = false;
  // Reading ends with the first stream; what follows it is never read.
  bool FirstStreamOnly = false;
  // The blocks' checks are not compared (the headers' CRC-32s still are).
  bool IgnoreCheck = false;
  // The largest dictionary a block may ask for, in bytes; 0 for no limit. A
  // block over the limit fails with an error that Is ErrMemLimit, before
  // its dictionary is allocated.
  int64_t MemLimit = 0;
  // What the blocks of each stream decode to, in order, when the caller has
  // read them from the index; a block whose header states its size uses
  // that. Only how the dictionary's memory is backed depends on them: a
  // wrong value changes no result.
  std::vector<int64_t> SizeHints;
  // Called with the identifier of each stream whose check this reader
  // cannot compute; such streams are decoded without verifying their
  // checks. It may be called on any thread that reads stream headers.
  std::function<void(uint8_t)> UnverifiedCheck;

  // "lzma: dictionary capacity is out of range" for a capacity below 4096.
  xio::Error Verify() const;
  // A reader of the .xz data in xz, with the first stream header read. An
  // empty input gives ErrUnexpectedEOF. A source that is a ByteReader is read
  // through its window and never beyond the data the reader needs; any
  // other source is read ahead through a buffer.
  xio::Result<std::unique_ptr<Reader>> NewReader(xio::Reader* xz) const;
};

class Reader : public xio::Reader {
 public:
  ~Reader() override;
  // Uncompressed bytes; ErrEOF at the regular end of all input. Bytes
  // delivered together with an error are valid output.
  xio::IOResult Read(std::span<uint8_t> p) override;

 private:
  friend struct ReaderConfig;
  Reader() = default;

  ReaderConfig config;
  std::unique_ptr<xio::BufferedReader> own;  // buffer for a plain source
  xio::ByteReader* xz = nullptr;
  std::unique_ptr<streamReader> sr;
};

}  // namespace xz
