// The parallel xz reader: decodes the blocks whose headers state both sizes
// in several workers at once and delivers the data in order. Output and
// errors are those of the serial reader: all data before a damaged block,
// then what the serial reader makes of that block. Both readers decode a
// block with sizes from its own bytes alone (its data end at the stated
// compressed size), so a block that fails in a worker is decoded again in
// order from the same bytes. Blocks without sizes in their headers, and
// blocks too large to hold, are decoded in order by the calling thread,
// straight from the input.
//
// A source that can be read at offsets (PositionalInput) has the workers read
// the blocks' data themselves.
//
// Memory is bounded: at most maxBlocksInFlight(Workers) blocks are held,
// each with its compressed and uncompressed bytes, together at most
// BufferLimit bytes, and each worker holds one block's decoder. With a
// positional input the compressed bytes are not held, and the bound is
// maxBlocksInFlight(2 * Workers) blocks, within the same BufferLimit. The calling
// thread only reads ahead and delivers; WriteTo writes the decoded blocks
// from their own buffers, and the workers free each block once it has been
// delivered.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/xio/bufio.h"
#include "internal/xio/io.h"
#include "xz/blockbuffer.h"
#include "xz/crc.h"
#include "xz/format.h"
#include "xz/reader.h"

namespace xz {

class ParallelReader;
class workerPool;
class blockSource;

// A source that can also be read at any offset, such as a regular file.
// When the source given to NewReader is one, the workers read their blocks'
// data themselves, all at once, and reading ahead reads only the headers
// between the blocks and skips their data.
class PositionalInput {
 public:
  virtual ~PositionalInput() = default;
  // The offset of the next byte the source delivers.
  virtual int64_t Offset() = 0;
  // The size of the input, or -1 if not known.
  virtual int64_t Size() = 0;
  // Moves the source n bytes on without reading them; on error it has not
  // moved.
  virtual xio::Error Skip(int64_t n) = 0;
  // Reads p.size() bytes from offset off; fewer only with an error (ErrEOF
  // at the end of the input). Called by several threads at once.
  virtual xio::IOResult ReadAt(std::span<uint8_t> p, int64_t off) = 0;
};

struct ParallelReaderConfig {
  // Dictionary capacity, memory limit of the dictionary and single-stream
  // reading, as for the serial reader.
  ReaderConfig Reader;
  // The number of workers; 0 means one per available core.
  int32_t Workers = 0;
  // The most bytes (compressed and uncompressed) of the blocks held at
  // once; 0 means 1 GiB. A larger block is decoded in order.
  int64_t BufferLimit = 0;

  // Fills the defaults, then checks the record.
  xio::Error Verify();
  // A reader of the .xz data in xz, with the first stream header read, as
  // ReaderConfig::NewReader does it.
  xio::Result<std::unique_ptr<ParallelReader>> NewReader(xio::Reader* xz) const;
};

class ParallelReader : public xio::Reader, public xio::WriterTo {
 public:
  // Stops the workers.
  ~ParallelReader() override;
  // Uncompressed bytes; ErrEOF at the regular end of all input. The first
  // error is returned by every later call.
  xio::IOResult Read(std::span<uint8_t> p) override;
  // Writes the rest of the data to w in large pieces, straight from the
  // blocks' buffers: the same bytes and the same error as reading them.
  xio::Result<int64_t> WriteTo(xio::Writer& w) override;

  struct entry;

 private:
  friend struct ParallelReaderConfig;
  ParallelReader() = default;
  // Reads ahead: block headers and the data of blocks with sizes, which go
  // to the workers, until enough blocks are held.
  void readAhead();
  void push(std::unique_ptr<entry> e);
  // Has a worker free b.
  void freeLater(blockBuffer b);
  // Moves to the next data: the next decoded block in out, or a block to
  // decode in order in inOrder; the end or an error otherwise.
  xio::Error advance();
  // Starts decoding the front entry in this thread.
  xio::Error startInOrder();
  // Ends the block decoded in order, which has delivered all its data.
  void finishInOrder();

  ParallelReaderConfig config;
  std::unique_ptr<xio::BufferedReader> own;  // buffer for a plain source
  xio::ByteReader* xz = nullptr;
  PositionalInput* at = nullptr;  // the same source, when it can be read at offsets
  // The stream being read ahead.
  bool inStream = false;
  header h;
  HashFunc newHash;
  blockRecords index;  // of the blocks read ahead in the current stream
  bool waitInOrder = false;  // reading ahead waits for a block decoded in order
  bool ended = false;        // reading ahead has reached the end or an error

  std::deque<std::unique_ptr<entry>> queue;  // in input order
  std::unique_ptr<entry> pending;            // a block whose data wait for room
  int64_t held = 0;                          // bytes of the blocks in the queue
  int32_t blocksHeld = 0;
  blockBuffer out;                           // the data being delivered
  size_t outPos = 0, outLen = 0;
  std::unique_ptr<xio::ByteReader> inOrderSrc;  // the bytes of inOrder's block, or null: the input
  std::unique_ptr<blockSource> inOrder;         // a block decoded in this thread
  bool inOrderRecord = false;                   // its record goes into index
  xio::Error err;                               // sticky: the first error or ErrEOF
  std::mutex mu;
  std::condition_variable done;
  std::atomic<bool> stopping{false};       // the workers may give up their blocks
  std::atomic<bool> lastSubmitted{false};  // reading ahead has reached the end
  // The workers; they also free the blocks delivered, before any block not
  // yet started, so that the thread delivering them does not wait while
  // their pages are given back. Last: its threads stop first.
  std::unique_ptr<workerPool> pool;
};

}  // namespace xz
