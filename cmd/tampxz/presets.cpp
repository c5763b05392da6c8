#include "cmd/tampxz/presets.h"

#include "internal/xio/fatal.h"

const uint32_t lzmaDictCapExps[10] = {18, 20, 21, 22, 22, 23, 23, 24, 25, 26};

int32_t presetDictCap(const options& o) {
  // Only the preset options set it, so anything else is a programming error.
  if (o.preset < 0 || o.preset > 9) xio::Panicf("preset %d out of range", o.preset);
  return int32_t{1} << lzmaDictCapExps[o.preset];
}
