// The xz writer: one stream of blocks of at most BlockSize uncompressed
// bytes, each LZMA2-compressed and followed by padding and its check, ended
// by the index and the footer. Block headers carry no sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "internal/xio/io.h"
#include "lzma/matchalgorithm.h"
#include "lzma/properties.h"
#include "xz/crc.h"
#include "xz/format.h"

namespace xz {

class Writer;
class blockWriter;

struct WriterConfig {
  std::optional<lzma::Properties> Properties;  // absent: LC 3, LP 0, PB 2
  int32_t DictCap = 0;                         // 0: 8 MiB
  int32_t BufSize = 0;                         // lookahead of the LZMA2 writer; 0: 4096
  int64_t BlockSize = 0;                       // uncompressed bytes per block; 0: no limit
  uint8_t CheckSum = 0;                        // check identifier; 0: CRC64
  bool NoCheckSum = false;                     // check None whatever CheckSum says
  lzma::MatchAlgorithm Matcher = lzma::MatchAlgorithm::HashTable4;
  // Filters before LZMA2 in every block's chain, first to last (at most
  // three; see xz/filters/filters.h); empty for LZMA2 alone.
  filterList Filters;

  // Fills the defaults into zero fields.
  void fill();
  // Fills the defaults, then checks the record.
  xio::Error Verify();
  // The filter chain of every block: Filters, then the LZMA2 filter.
  filterList filters() const;
  // A writer to xz (which it never closes); the stream header and the first
  // block header are written at once.
  xio::Result<std::unique_ptr<Writer>> NewWriter(xio::Writer* xz) const;
};

class Writer : public xio::WriteCloser {
 public:
  ~Writer() override;
  // Accepts all of p or reports an error.
  xio::IOResult Write(std::span<const uint8_t> p) override;
  // Finishes the last block and writes index and footer; the sink is not
  // closed. A second call gives errClosed.
  xio::Error Close() override;

 private:
  friend struct WriterConfig;
  Writer() = default;
  xio::Error newBlockWriter();
  xio::Error closeBlockWriter();

  WriterConfig config;
  xio::Writer* xz = nullptr;
  std::unique_ptr<blockWriter> bw;
  HashFunc newHash;
  header h;
  std::vector<record> index;
  bool closed = false;
};

}  // namespace xz
