// The layout of an .xz file read from its end, without decoding any data:
// each stream's footer, index and header, and the stream padding after it.
// This is what listing a file needs; a file that cannot be seeked cannot be
// read this way.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "internal/xio/io.h"
#include "xz/bits.h"
#include "xz/format.h"
#include "xz/readerat.h"

namespace xz {

// One block as the index and the stream's offsets place it.
struct BlockInfo {
  int64_t compressedOffset = 0;    // of the block header, from the start of the file
  int64_t uncompressedOffset = 0;  // of its data, in the file's whole uncompressed data
  record rec;                      // its index record
  int64_t totalSize() const { return rec.unpaddedSize + padLen(rec.unpaddedSize); }
};

struct StreamInfo {
  int64_t offset = 0;              // of the stream header, from the start of the file
  int64_t uncompressedOffset = 0;  // of its data, in the file's whole uncompressed data
  uint8_t flags = 0;               // check identifier
  int64_t indexSize = 0;           // full index length, as the footer states it
  int64_t padding = 0;             // stream padding after the stream
  std::deque<BlockInfo> blocks;  // grows without copies, so a long list needs no more than its size

  // Header, blocks, index and footer, padding excluded.
  int64_t size() const;
  int64_t uncompressedSize() const;
};

// The size in bytes of the check a block of a stream with these flags ends
// with, for every identifier the format has room for; 0 for invalid flags.
int checkSize(uint8_t flags);

// Reads the streams of the size bytes of f from the end: for each, the
// footer, the index (padding and CRC-32 verified) and the header, which must
// name the footer's check. Stream padding (groups of four zero bytes) may
// follow any stream. The streams come in file order.
//
// Every block an index lists must fit, at its smallest, in the bytes before
// the index, and every size must fit in what is left there, so that the
// records kept are bounded by the file's real size and no sum can overflow.
// Their memory (the BlockInfo of every block) may not exceed memLimit bytes
// (0 for no limit): a larger index fails with an error that Is ErrMemLimit
// before its records are read.
xio::Result<std::vector<StreamInfo>> ReadStreams(ReaderAt& f, int64_t size, int64_t memLimit = 0);

// Reads and decodes the header of block b of f; the header length is in n.
blockHeaderResult ReadBlockHeaderAt(ReaderAt& f, const BlockInfo& b);

}  // namespace xz
