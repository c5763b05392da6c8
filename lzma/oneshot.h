// One-call compression and decompression of a buffer held in memory, for
// the .lzma format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/xio/io.h"
#include "lzma/reader.h"
#include "lzma/writer.h"

namespace lzma {

// The decompressed data would be larger than the caller's limit: text
// "decompressed data exceed the output limit". The xz one-call functions
// return it too.
extern const xio::Error ErrOutputLimit;

// The .lzma stream of data written with the configuration (for example
// PresetWriterConfig(6).value, which is what the command writes at -6), or
// the configuration's error.
xio::Result<std::vector<uint8_t>> CompressBuffer(std::span<const uint8_t> data,
                                                 const WriterConfig& config = {});

// The data of the one .lzma stream that fills in exactly: at most limit
// bytes. Data beyond the limit give ErrOutputLimit, bytes after the end of
// the stream "lzma: data after the end of the stream", damaged input the
// reader's error. On an error the value holds what was decoded before it.
xio::Result<std::vector<uint8_t>> DecompressBuffer(std::span<const uint8_t> in, size_t limit,
                                                   const ReaderConfig& config = {});

// The loop both formats use: reads r to its end into a vector of at most
// limit bytes; ErrOutputLimit if r has more.
xio::Result<std::vector<uint8_t>> readAllLimited(xio::Reader& r, size_t limit);

// A sink that appends to a vector.
class vectorWriter : public xio::Writer {
 public:
  explicit vectorWriter(std::vector<uint8_t>* v) : v_(v) {}
  xio::IOResult Write(std::span<const uint8_t> p) override {
    v_->insert(v_->end(), p.begin(), p.end());
    return {p.size(), xio::Error()};
  }

 private:
  std::vector<uint8_t>* v_;
};

}  // namespace lzma
