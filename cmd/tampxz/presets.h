// The compression presets of the command: the library's preset table and
// writer configurations (lzma/preset.h, xz/preset.h), applied to the
// options' preset.
#pragma once

#include <cstdint>

#include "cmd/tampxz/options.h"
#include "lzma/writer.h"
#include "xz/writer.h"

// The dictionary capacity of the options' preset: 1 << PresetDictCapExps[preset].
int32_t presetDictCap(const options& o);

// The writer configurations of the options' preset. The extreme flag of -e
// is passed on here.
lzma::WriterConfig presetLzmaWriterConfig(const options& o);
xz::WriterConfig presetXZWriterConfig(const options& o);
