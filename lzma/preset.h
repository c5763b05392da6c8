// Compression presets 0 to 9: the writer configurations the command uses for
// -0 ... -9, so that a library caller gets the same output as the command.
// A plain preset changes nothing but the dictionary capacity.
#pragma once

#include <cstdint>

#include "internal/xio/io.h"
#include "lzma/writer.h"

namespace lzma {

inline constexpr int32_t MinPreset = 0;
inline constexpr int32_t MaxPreset = 9;
inline constexpr int32_t DefaultPreset = 6;

// Dictionary capacity exponents of the presets 0 to 9: 256 KiB ... 64 MiB.
extern const uint32_t PresetDictCapExps[MaxPreset + 1];

// The dictionary capacity of a preset, 1 << PresetDictCapExps[preset];
// "lzma: preset %d out of range" outside 0 to 9. It is also the smallest
// dictionary the command's readers allocate at that preset.
xio::Result<int32_t> PresetDictCap(int32_t preset);

// The .lzma writer configuration of a preset: LC 3, LP 0, PB 2, the preset's
// dictionary capacity, every other field at its default. `extreme` selects
// the price-based parser of -e (MatchAlgorithm::Optimal), whose search depth
// and nice length grow with the dictionary capacity.
xio::Result<WriterConfig> PresetWriterConfig(int32_t preset, bool extreme = false);

}  // namespace lzma
