/*
 * Takes a preset's LZMA settings from lzma::PresetWriterConfig and leaves the other writer fields
 * at their defaults; errors pass through unchanged.
 */
#include "xz/preset.h"

#include "lzma/preset.h"

namespace xz {

xio::Result<WriterConfig> PresetWriterConfig(int32_t preset, bool extreme) {
  xio::Result<lzma::WriterConfig> l = lzma::PresetWriterConfig(preset, extreme);
  if (l.err) return {WriterConfig{}, l.err};
  WriterConfig c;
  c.Properties = l.value.Properties;
  c.DictCap = l.value.DictCap;
  c.BufSize = l.value.BufSize;
  c.Matcher = l.value.Matcher;
  return {c, xio::Error()};
}

}  // namespace xz
