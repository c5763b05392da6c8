// The pieces of the stream reader that the parallel reader shares: the
// stream header, the data of one block (decoded and verified against the
// block header, then padding and check) and the stream's tail.
#pragma once

#include <memory>
#include <vector>

#include "internal/xio/io.h"
#include "xz/crc.h"
#include "xz/format.h"
#include "xz/reader.h"

namespace xz {

class blockSource {
 public:
  virtual ~blockSource() = default;
  // Uncompressed bytes; ErrEOF once the data are complete and padding and
  // check have been verified.
  virtual xio::IOResult Read(std::span<uint8_t> p) = 0;
  // The block's index record, once Read has answered ErrEOF.
  virtual record rec() const = 0;
};

// Reads a stream header: the end of data if nothing is left, errPadding for
// four zero bytes (which stay consumed), ErrUnexpectedEOF for a partial one.
xio::Error readStreamHeader(xio::ByteReader& xz, header* h);
// The check constructor of a stream with header h; tells c.UnverifiedCheck
// when its checks cannot be verified.
xio::Result<HashFunc> streamCheck(const ReaderConfig& c, const header& h);

// Reads the index after its indicator byte and the footer, and checks them
// against the records of the blocks read and the stream header h.
xio::Error readStreamTail(xio::ByteReader& xz, const header& h, const blockRecords& blocks);

// A block source over xz, positioned right after the block header h of hlen
// bytes; hash is the stream's check for the block.
xio::Result<std::unique_ptr<blockSource>> newBlockSource(const ReaderConfig& c, xio::ByteReader* xz,
                                                         const blockHeader& h, int32_t hlen,
                                                         std::unique_ptr<Hash> hash);

}  // namespace xz
