// The "lzma" format entry: .lzma files (a 13-byte header and one LZMA stream).
#include <memory>

#include "cmd/tampxz/file.h"
#include "cmd/tampxz/memlimit.h"
#include "cmd/tampxz/presets.h"
#include "lzma/header.h"
#include "lzma/reader.h"
#include "lzma/writer.h"
#include "internal/xlog/xlog.h"

namespace {

// Threads and blocks: a .lzma file is one LZMA stream without blocks, so it
// is coded by one thread whatever -T says; -v says so.
void noteOneThread(const options& o) {
  if (o.threads != 1) xlog::Printf("the .lzma format has no blocks: using one thread");
}

xio::Result<std::unique_ptr<xio::WriteCloser>> newLzmaCompressor(xio::BufferedWriter* w, options& o) {
  // LC 3, LP 0, PB 2 and the preset's dictionary; the end marker ends the
  // stream.
  lzma::WriterConfig cfg = presetLzmaWriterConfig(o);
  noteOneThread(o);
  // -M: a smaller dictionary until the one encoder fits.
  compressionPlan plan;
  plan.dictCap = cfg.DictCap;
  plan.matcher = cfg.Matcher;
  if (xio::Error err = fitCompression(o.memLimit, !o.noAdjust, false, &plan)) return {nullptr, err};
  cfg.DictCap = plan.dictCap;
  auto r = cfg.NewWriter(w);
  if (r.err) return {nullptr, r.err};
  return {std::move(r.value), xio::Error()};
}

xio::Result<std::unique_ptr<xio::Reader>> newLzmaDecompressor(xio::BufferedReader* r, options& o) {
  noteOneThread(o);
  lzma::ReaderConfig cfg;
  cfg.DictCap = decoderDictCap(o);
  // Each stream's header states its dictionary: one over the limit is
  // refused before its ring is allocated.
  cfg.MemLimit = o.memLimit;
  auto d = cfg.NewReader(r);
  if (d.err) return {nullptr, d.err};
  return {std::move(d.value), xio::Error()};
}

bool validLzmaHeader(xio::BufferedReader* br) {
  std::span<const uint8_t> h;
  auto r = br->Peek(lzma::HeaderLen, &h);
  if (r.n < static_cast<size_t>(lzma::HeaderLen)) return false;
  return lzma::ValidHeader(h.first(lzma::HeaderLen));
}

const bool registered = registerFormat("lzma", format{newLzmaCompressor, newLzmaDecompressor, validLzmaHeader});

}  // namespace
