// The "xz" format entry: .xz streams with the LZMA2 filter, the format the
// command compresses to by default.
#include <algorithm>
#include <limits>
#include <memory>

#include "cmd/tampxz/checkwarn.h"
#include "cmd/tampxz/file.h"
#include "cmd/tampxz/memlimit.h"
#include "cmd/tampxz/presets.h"
#include "internal/xlog/xlog.h"
#include "xz/format.h"
#include "xz/parallel_reader.h"
#include "xz/parallel_writer.h"
#include "xz/reader.h"
#include "xz/workers.h"
#include "xz/writer.h"

namespace {

// Threads and blocks: the memory of threaded work within -M. The workers
// are reduced (to one at least) until the estimate fits the limit; -v says
// so.

void noteWorkers(int32_t w) {
  if (w == 1) {
    xlog::Printf("using one thread to stay within the memory limit");
  } else {
    xlog::Printf("using %d threads to stay within the memory limit", int(w));
  }
}

void fitDecompression(const options& o, xz::ParallelReaderConfig& pc) {
  // --memlimit-mt-decompress, when given, decides the workers instead.
  const int64_t limit = o.memLimitMT > 0 ? o.memLimitMT : o.memLimit;
  if (limit <= 0) return;
  // Half the limit for the blocks held, the rest for the workers'
  // dictionaries.
  pc.BufferLimit = std::max<int64_t>(limit / 2, 1);
  int64_t dicts = std::max<int64_t>(limit - pc.BufferLimit, 1) / std::max<int32_t>(pc.Reader.DictCap, 1);
  int32_t w = int32_t(std::clamp<int64_t>(dicts, 1, pc.Workers));
  if (w == pc.Workers) return;
  noteWorkers(w);
  pc.Workers = w;
}

// The preset's configuration (one block, LC 3, LP 0, PB 2 and the preset's
// dictionary) with the check of -C (CRC-64 by default) and the filters of
// the command line, if any, before LZMA2.
xio::Result<std::unique_ptr<xio::WriteCloser>> newXZCompressor(xio::BufferedWriter* w, options& o) {
  xz::WriterConfig cfg = presetXZWriterConfig(o);
  if (o.checkID == xz::None) {
    cfg.NoCheckSum = true;
  } else if (o.checkID > 0) {
    cfg.CheckSum = uint8_t(o.checkID);
  }
  if (o.filters.size() > size_t(xz::maxFilters - 1)) {
    return {nullptr, xio::Error::New("at most three filters can go before LZMA2")};
  }
  cfg.Filters = o.filters;
  // -e picks a branch converter for each block whose data are machine code;
  // a chain given on the command line (filters, --lzma2=) is used as it is.
  cfg.ChooseFilters = o.extreme && o.filters.empty() && o.lzma.version == 0 && o.flushTimeout == 0;
  // -M: fewer threads, then a smaller dictionary, until the compressor fits.
  compressionPlan plan;
  plan.dictCap = cfg.DictCap;
  plan.matcher = cfg.Matcher;
  plan.workers = o.threads == 0 ? xz::availableCores() : o.threads;
  // --block-size and --block-list cut blocks whatever -T says, so that
  // every -T gives the same output.
  const bool cut = o.blockSize != 0 || !o.blockList.empty();
  plan.blocks = o.threads != 1 || cut;
  // --flush-timeout: the serial writer, which can flush; it cuts the
  // blocks of --block-size itself.
  if (o.flushTimeout > 0) {
    plan.workers = 1;
    plan.blocks = false;
    cfg.BlockSize = o.blockSize;
  }
  plan.blockSize = o.blockSize;
  if (o.blockSize == 0) {
    for (int64_t b : o.blockList) plan.blockSize = std::max(plan.blockSize, b);
  }
  if (xio::Error err = fitCompression(o.memLimit, !o.noAdjust, cut, &plan)) return {nullptr, err};
  cfg.DictCap = plan.dictCap;
  if (!plan.blocks) {
    auto r = cfg.NewWriter(w);
    if (r.err) return {nullptr, r.err};
    return {std::move(r.value), xio::Error()};
  }
  // Threads and blocks: blocks that state their sizes, compressed by -T
  // workers.
  xz::ParallelWriterConfig pc;
  pc.Writer = cfg;
  pc.Writer.BlockSize = o.blockSize;
  // A block list alone sets the block sizes; with --block-size too, its
  // entries are cut further at that size.
  pc.BlockList = o.blockList;
  if (o.blockSize == 0 && !o.blockList.empty()) pc.Writer.BlockSize = std::numeric_limits<int64_t>::max();
  pc.Workers = plan.workers;
  if (xio::Error err = pc.Verify()) return {nullptr, err};
  auto r = pc.NewWriter(w);
  if (r.err) return {nullptr, r.err};
  return {std::move(r.value), xio::Error()};
}

// Concatenated streams with stream padding are read as one.
xio::Result<std::unique_ptr<xio::Reader>> newXZDecompressor(xio::BufferedReader* r, options& o) {
  xz::ReaderConfig cfg;
  cfg.DictCap = decoderDictCap(o);
  cfg.MemLimit = o.memLimit;
  cfg.SizeHints = o.sizeHints;
  cfg.UnverifiedCheck = checkwarn::Note;
  cfg.FirstStreamOnly = o.singleStream;
  cfg.IgnoreCheck = o.ignoreCheck;
  if (o.threads != 1) {
    // Threads and blocks: blocks that state their sizes are decoded by -T
    // workers.
    xz::ParallelReaderConfig pc;
    pc.Reader = cfg;
    pc.Workers = o.threads;
    if (xio::Error err = pc.Verify()) return {nullptr, err};
    fitDecompression(o, pc);
    auto d = pc.NewReader(r);
    if (d.err) return {nullptr, d.err};
    return {std::move(d.value), xio::Error()};
  }
  auto d = cfg.NewReader(r);
  if (d.err) return {nullptr, d.err};
  return {std::move(d.value), xio::Error()};
}

bool validXZHeader(xio::BufferedReader* br) {
  std::span<const uint8_t> h;
  auto r = br->Peek(xz::HeaderLen, &h);
  if (r.n < static_cast<size_t>(xz::HeaderLen)) return false;
  return xz::ValidHeader(h.first(xz::HeaderLen));
}

const bool registered = registerFormat("xz", format{newXZCompressor, newXZDecompressor, validXZHeader});

}  // namespace
