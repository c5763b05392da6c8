// The memory limit of -M as the decoders apply it.
#pragma once

#include <cstdint>

#include "cmd/tampxz/options.h"

// The smallest dictionary capacity a decoder allocates: the preset's, but
// not beyond the memory limit (and never below the codecs' minimum), so that
// the limit also bounds what the preset would add.
int32_t decoderDictCap(const options& o);
