// The classic .lzma writer: the 13-byte header followed by one LZMA stream,
// ended by the end-of-stream marker, by the size stated in the header, or by
// both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "internal/xio/bufio.h"
#include "internal/xio/io.h"
#include "lzma/decoder.h"
#include "lzma/encoder.h"
#include "lzma/header.h"
#include "lzma/matchalgorithm.h"
#include "lzma/writer2.h"
#include "lzma/properties.h"

namespace lzma {

class Writer;

struct WriterConfig {
  std::optional<lzma::Properties> Properties;  // default LC 3, LP 0, PB 2
  int32_t DictCap = 0;                         // default 8 MiB
  int32_t BufSize = 0;                         // lookahead; default 4096
  MatchAlgorithm Matcher = MatchAlgorithm::HashTable4;
  bool SizeInHeader = false;  // set when Size > 0
  int64_t Size = 0;           // the uncompressed size, when stated
  bool EOSMarker = false;     // set when no size is stated

  // Fills the defaults into this record, then checks it; the first error.
  xio::Error Verify();
  // A writer over w with the header already written. Takes the
  // configuration as it is (a copy is verified).
  xio::Result<std::unique_ptr<Writer>> NewWriter(xio::Writer* w) const;
  // As NewWriter, over the caller's match finder m instead of one made from
  // Matcher.
  xio::Result<std::unique_ptr<Writer>> NewWriter(xio::Writer* w, std::unique_ptr<matcher> m) const;
};

class Writer : public xio::WriteCloser {
 public:
  // Accepts data; with a stated size, bytes beyond it are refused with
  // ErrNoSpace. errClosed after Close.
  xio::IOResult Write(std::span<const uint8_t> p) override;
  // Finishes the stream (errSize, doing nothing, when a stated size was not
  // reached) and flushes the writer's own buffer; does not close the sink.
  // A second call gives errClosed and writes nothing.
  xio::Error Close() override;

 private:
  friend struct WriterConfig;
  Writer() = default;
  xio::Error writeHeader();

  header h;
  xio::ByteWriter* bw = nullptr;
  std::unique_ptr<xio::BufferedWriter> buf;
  std::unique_ptr<encoder> e;
  bool closed = false;
};

}  // namespace lzma
