// Random access into .xz data. The index at the end of every stream gives
// each block's place in the file and its sizes, so the bytes at an
// uncompressed offset are found by decoding only the blocks that cover them.
//
//   auto r = xz::SeekableReaderConfig{}.Open(&file, fileSize);
//   r.value->ReadAt(buf, offset);   // decodes the covering blocks only
//
// Multiple streams and stream padding are taken as the serial reader takes
// them. A file of one block still works: a read inside it decodes the block
// from its start.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "internal/xio/io.h"
#include "xz/readerat.h"
#include "xz/reader.h"

namespace xz {

class SeekableReader;

struct SeekableReaderConfig {
  // Dictionary capacity, memory limit and the report of checks that
  // cannot be verified, as for the serial reader (UnverifiedCheck may be
  // called from several threads at once).
  ReaderConfig Reader;
  // Threads for a read that needs several blocks decoded; 0 means one per
  // available core.
  int32_t Workers = 0;
  // Decoded blocks kept for later reads (a read that needs more decodes
  // them in groups of Workers, so at most max(CacheBlocks, Workers) blocks
  // are held at once).
  int32_t CacheBlocks = 4;
  // A block whose data are larger is never held whole: a read inside it
  // decodes from its start, or on from where the previous read inside it
  // ended, and keeps no copy. 0 means 64 MiB.
  int64_t MaxHeldBlock = 0;

  // Reads the streams' indexes from the end of the size bytes of f, which
  // must allow ReadAt from several threads at once and outlive the reader.
  // Their records count against Reader.MemLimit.
  xio::Result<std::unique_ptr<SeekableReader>> Open(ReaderAt* f, int64_t size) const;
};

// One block of the file, as its index places it.
struct SeekableBlock {
  int64_t compressedOffset = 0;    // of its header in the file
  int64_t compressedSize = 0;      // header, data, padding and check
  int64_t uncompressedOffset = 0;  // of its data in the whole uncompressed data
  int64_t uncompressedSize = 0;
  int64_t unpaddedSize = 0;        // as the index records it
  uint8_t check = 0;               // the stream's check identifier
};

class SeekableReader {
 public:
  ~SeekableReader();
  SeekableReader(const SeekableReader&) = delete;
  SeekableReader& operator=(const SeekableReader&) = delete;

  // The size of the uncompressed data.
  int64_t Size() const { return size_; }
  // The blocks in file order; empty blocks included.
  const std::vector<SeekableBlock>& Blocks() const { return blocks_; }

  // Reads up to p.size() bytes of the uncompressed data from offset off.
  // Fewer bytes come only at the end of the data, with ErrEOF, or with an
  // error: a block that fails to decode or verify ends the read there. An
  // offset at or past the end gives ErrEOF. Not for use by several threads
  // at once.
  xio::IOResult ReadAt(std::span<uint8_t> p, int64_t off);

  // How many blocks have been decoded so far (whole or in part): what a read
  // cost, for tests and benchmarks.
  int64_t BlocksDecoded() const { return decoded_; }

 private:
  friend struct SeekableReaderConfig;
  struct held;
  struct cursor;
  SeekableReader() = default;

  // The block that holds offset pos (pos below Size()).
  size_t blockAt(int64_t pos) const;
  bool holdable(size_t i) const { return blocks_[i].uncompressedSize <= maxHeld_; }
  held* find(size_t i);
  // Decodes blocks [first, last) whole into the cache, several at once.
  xio::Error hold(size_t first, size_t last);
  // Copies from block i, which is too large to hold, through the cursor.
  xio::IOResult stream(size_t i, std::span<uint8_t> p, int64_t pos);

  SeekableReaderConfig config_;
  ReaderAt* f_ = nullptr;
  int64_t size_ = 0;
  int64_t maxHeld_ = 0;
  int32_t workers_ = 1;
  std::vector<SeekableBlock> blocks_;
  std::vector<std::unique_ptr<held>> cache_;
  std::unique_ptr<cursor> cursor_;
  uint64_t clock_ = 0;  // for choosing the least recently used block
  int64_t decoded_ = 0;
};

}  // namespace xz
