#include "cmd/tampxz/presets.h"

#include "internal/xio/fatal.h"
#include "lzma/preset.h"
#include "xz/preset.h"

namespace {

// Only the preset options set the preset, so a refused one is a programming
// error.
template <class T>
T mustPreset(xio::Result<T> r) {
  if (r.err) xio::Panicf("%s", r.err.c_str());
  return r.value;
}

}  // namespace

int32_t presetDictCap(const options& o) { return mustPreset(lzma::PresetDictCap(o.preset)); }

// --lzma1 and --lzma2 replace what the preset chose.
lzma::WriterConfig presetLzmaWriterConfig(const options& o) {
  lzma::WriterConfig c = mustPreset(lzma::PresetWriterConfig(o.preset, o.extreme));
  applyLzmaOptions(o.lzma, c);
  return c;
}

xz::WriterConfig presetXZWriterConfig(const options& o) {
  xz::WriterConfig c = mustPreset(xz::PresetWriterConfig(o.preset, o.extreme));
  applyLzmaOptions(o.lzma, c);
  return c;
}
