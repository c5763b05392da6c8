/*
 * Lowers the preset's dictionary cap to a smaller positive memory limit, but never below
 * MinDictCap.
 */
#include "cmd/tampxz/memlimit.h"

#include <algorithm>

#include "cmd/tampxz/presets.h"
#include "lzma/properties.h"

int32_t decoderDictCap(const options& o) {
  int32_t cap = presetDictCap(o);
  if (o.memLimit > 0 && o.memLimit < cap) cap = std::max<int32_t>(int32_t(o.memLimit), lzma::MinDictCap);
  return cap;
}
