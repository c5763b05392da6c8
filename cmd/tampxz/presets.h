// The compression presets: each selects a dictionary capacity.
#pragma once

#include <cstdint>

#include "cmd/tampxz/options.h"

// Dictionary capacity exponents of the presets 0 to 9.
extern const uint32_t lzmaDictCapExps[10];

// The dictionary capacity of the options' preset: 1 << lzmaDictCapExps[preset].
int32_t presetDictCap(const options& o);
