// Compression presets 0 to 9 for .xz: the writer configuration the command
// uses for -0 ... -9, so that a library caller gets the same stream.
#pragma once

#include <cstdint>

#include "internal/xio/io.h"
#include "xz/writer.h"

namespace xz {

// The .xz writer configuration of a preset: the LZMA settings of
// lzma::PresetWriterConfig (the preset's dictionary capacity; extreme
// presets are decided there), one block, CRC-64. Errors are those of
// lzma::PresetWriterConfig.
xio::Result<WriterConfig> PresetWriterConfig(int32_t preset, bool extreme = false);

}  // namespace xz
