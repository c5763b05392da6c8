// One-call compression and decompression of a buffer held in memory, for
// the .xz format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/xio/io.h"
#include "lzma/oneshot.h"
#include "xz/reader.h"
#include "xz/writer.h"

namespace xz {

// The .xz stream of data written with the configuration (for example
// PresetWriterConfig(6).value, which is what the command writes at -6), or
// the configuration's error.
xio::Result<std::vector<uint8_t>> CompressBuffer(std::span<const uint8_t> data,
                                                 const WriterConfig& config = {});

// The data of the .xz streams (concatenated, with stream padding, unless the
// configuration asks for a single stream) that fill in exactly: at most
// limit bytes. Data beyond the limit give lzma::ErrOutputLimit, damaged
// input the reader's error. On an error the value holds what was decoded
// before it.
xio::Result<std::vector<uint8_t>> DecompressBuffer(std::span<const uint8_t> in, size_t limit,
                                                   const ReaderConfig& config = {});

}  // namespace xz
