// The LZMA2 writer: one encoder over one dictionary for the whole stream,
// cut into chunks of at most 2 MiB uncompressed and 64 KiB compressed bytes,
// each written compressed or stored, whichever is shorter, and ended by the
// end byte 0x00.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "internal/xio/bytes.h"
#include "internal/xio/io.h"
#include "lzma/bytewriter.h"
#include "lzma/encoder.h"
#include "lzma/header2.h"
#include "lzma/matchalgorithm.h"
#include "lzma/properties.h"
#include "lzma/state.h"

namespace lzma {

class Writer2;

struct Writer2Config {
  std::optional<lzma::Properties> Properties;  // absent: LC 3, LP 0, PB 2
  int32_t DictCap = 0;                         // 0: 8 MiB
  int32_t BufSize = 0;                         // lookahead size; 0: 4096
  MatchAlgorithm Matcher = MatchAlgorithm::HashTable4;

  // Fills the defaults into zero fields, then checks the record.
  xio::Error Verify();
  // A writer of LZMA2 data to w (which it never closes); nothing is written
  // yet.
  xio::Result<std::unique_ptr<Writer2>> NewWriter2(xio::Writer* w) const;
  // As NewWriter2, over the caller's match finder m instead of one made
  // from Matcher.
  xio::Result<std::unique_ptr<Writer2>> NewWriter2(xio::Writer* w, std::unique_ptr<matcher> m) const;
};

// "lzma: writer closed".
extern const xio::Error errClosed;

class Writer2 : public xio::WriteCloser {
 public:
  // Accepts all of p or reports an error.
  xio::IOResult Write(std::span<const uint8_t> p) override;
  // Writes all data taken so far as complete chunks.
  xio::Error Flush();
  // Flushes and writes the end byte; w itself is neither flushed nor closed.
  xio::Error Close() override;

 private:
  friend struct Writer2Config;
  Writer2() : lbw(&buf, maxCompressed) {}

  int64_t written() const;
  xio::Error flushChunk();
  xio::Error writeChunk();
  xio::Error writeCompressedChunk();
  xio::Error writeUncompressedChunk();

  xio::Writer* w = nullptr;
  std::unique_ptr<lzma::state> start;  // coder state at the start of the chunk
  std::unique_ptr<lzma::encoder> encoder;
  chunkState cstate = chunkState::start;
  chunkType ctype = cLRND;
  xio::BytesBuffer buf;  // compressed bytes of the current chunk
  LimitedByteWriter lbw;
};

}  // namespace lzma
