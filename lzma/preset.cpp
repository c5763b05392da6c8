#include "lzma/preset.h"

#include "lzma/optimal.h"

namespace lzma {

const uint32_t PresetDictCapExps[MaxPreset + 1] = {18, 20, 21, 22, 22, 23, 23, 24, 25, 26};

xio::Result<int32_t> PresetDictCap(int32_t preset) {
  if (preset < MinPreset || preset > MaxPreset) {
    return {0, xio::Error::Errorf("lzma: preset %d out of range", preset)};
  }
  return {int32_t{1} << PresetDictCapExps[preset], xio::Error()};
}

xio::Result<WriterConfig> PresetWriterConfig(int32_t preset, bool extreme) {
  xio::Result<int32_t> dictCap = PresetDictCap(preset);
  if (dictCap.err) return {WriterConfig{}, dictCap.err};
  WriterConfig c;
  c.Properties = lzma::Properties{3, 0, 2};
  c.DictCap = dictCap.value;
  // The extreme variant of each preset is chosen here (and in
  // xz::PresetWriterConfig, which takes its settings from this function):
  // the price-based parser, whose search effort follows the dictionary,
  // with a lookahead that holds several of its windows.
  if (extreme) {
    c.Matcher = MatchAlgorithm::Optimal;
    c.BufSize = optimalBufSize;
  }
  return {c, xio::Error()};
}

}  // namespace lzma
