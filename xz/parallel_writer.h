// The parallel xz writer: one stream whose blocks are compressed by several
// workers at once. The input is cut into blocks of BlockSize uncompressed
// bytes; each block is an independent LZMA2 stream whose header states both
// its compressed and its uncompressed size, so that readers can decode the
// blocks in parallel too. Blocks are written in input order, then the index
// and the footer. The bytes written depend on the settings and the block
// size alone, never on the number of workers or on timing.
//
// Memory is bounded: at most maxBlocksInFlight(Workers) blocks are held,
// each with its input (BlockSize bytes) and its compressed form, and each
// worker holds one LZMA2 encoder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/xio/io.h"
#include "xz/format.h"
#include "xz/writer.h"

namespace xz {

class ParallelWriter;
class workerPool;

// The block size of the parallel writer when none is given: three times the
// dictionary capacity, and at least 1 MiB.
int64_t defaultBlockSize(int32_t dictCap);

// The most blocks the parallel writer or reader with n workers holds at once.
int32_t maxBlocksInFlight(int32_t workers);

struct ParallelWriterConfig {
  // The LZMA settings, the check and the block size. A BlockSize of 0 means
  // defaultBlockSize(DictCap).
  WriterConfig Writer;
  // The number of workers; 0 means one per available core.
  int32_t Workers = 0;
  // The uncompressed sizes of the blocks in order, each cut further into
  // blocks of at most Writer.BlockSize; the last size repeats to the end
  // of the input, and 0 as the last one puts the rest into one block.
  // Empty: blocks of Writer.BlockSize throughout.
  std::vector<int64_t> BlockList;

  // Fills the defaults, then checks the record.
  xio::Error Verify();
  // A writer to xz (which it never closes); the stream header is written at
  // once.
  xio::Result<std::unique_ptr<ParallelWriter>> NewWriter(xio::Writer* xz) const;
};

class ParallelWriter : public xio::WriteCloser {
 public:
  // Stops the workers; blocks not yet written are dropped.
  ~ParallelWriter() override;
  // Accepts all of p or reports an error; waits while maxBlocksInFlight
  // blocks are held. An error of a block is reported once the blocks before
  // it have been written, and by every later call.
  xio::IOResult Write(std::span<const uint8_t> p) override;
  // Compresses and writes the remaining blocks, then index and footer; the
  // sink is not closed. A second call gives errClosed.
  xio::Error Close() override;

  struct job;

 private:
  friend struct ParallelWriterConfig;
  ParallelWriter() = default;
  xio::Error submit();
  // Writes the finished blocks at the front; with wait, first waits until
  // the front block is finished.
  xio::Error writeDone(bool wait);

  ParallelWriterConfig config;
  xio::Writer* xz = nullptr;
  HashFunc newHash;
  header h;
  std::vector<record> index;
  // The size of the block being filled, from BlockList and BlockSize.
  int64_t nextBlockSize();
  int64_t curSize = 0;
  size_t listAt = 0;     // the next entry of BlockList
  int64_t listLeft = 0;  // what is left of the current entry
  std::unique_ptr<job> cur;               // the block being filled
  std::deque<std::unique_ptr<job>> busy;  // submitted blocks, in input order
  std::vector<std::vector<uint8_t>> spare;  // input buffers for reuse; guarded by mu
  int64_t blocks = 0;
  xio::Error err;  // the first error; every later call returns it
  bool closed = false;
  std::mutex mu;
  std::condition_variable done;
  std::unique_ptr<workerPool> pool;  // last: its threads stop first
};

}  // namespace xz
