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
  // With Filters empty: each block's chain gets the branch converter that
  // suits its data, or none (see xz/filterchoice.h). The serial writer
  // chooses from a block's first choiceBytes bytes, which it holds back
  // until it has them.
  bool ChooseFilters = false;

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
  // Writes out the data of the open block taken so far (see
  // filterWriteCloser::Flush), so that a reader of the sink can decode it;
  // the block goes on. Data held back to choose the block's filters
  // (ChooseFilters) go out too, the filters chosen from them.
  xio::Error Flush();

 private:
  friend struct WriterConfig;
  Writer() = default;
  // Starts a block, its chain chosen from head when choosing, and writes
  // head into it.
  xio::Error openBlock();
  xio::Error closeBlockWriter();
  bool choosing() const { return config.ChooseFilters && config.Filters.empty(); }

  WriterConfig config;
  xio::Writer* xz = nullptr;
  std::unique_ptr<blockWriter> bw;
  HashFunc newHash;
  header h;
  std::vector<record> index;
  std::vector<uint8_t> head;  // a block's first bytes, held until its chain is chosen
  bool closed = false;
};

// How much of a block the serial writer holds back to choose its filters.
constexpr size_t choiceBytes = size_t(1) << 20;

}  // namespace xz
