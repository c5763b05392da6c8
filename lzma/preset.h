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

// What -Ne runs: its parser (MatchAlgorithm::Lazy, the fast parser over hash
// chains, or MatchAlgorithm::Optimal, the price-based one over binary trees;
// the parser implies its finder), the search depth and the nice length.
struct ExtremeLevel {
  uint8_t Parser = MatchAlgorithm::Optimal;
  int32_t Depth = 0;
  int32_t NiceLen = 0;
};

// The -e level of a preset; "lzma: preset %d out of range" outside 0 to 9.
xio::Result<ExtremeLevel> PresetExtremeLevel(int32_t preset);

// The .lzma writer configuration of a preset: LC 3, LP 0, PB 2, the preset's
// dictionary capacity, every other field at its default (the greedy hash
// table). `extreme` selects the preset's -e level instead: its parser,
// depth and nice length in Matcher, and for the price-based parser a
// lookahead that holds several of its windows.
xio::Result<WriterConfig> PresetWriterConfig(int32_t preset, bool extreme = false);

}  // namespace lzma
