#include "lzma/preset.h"

#include "lzma/optimal.h"

namespace lzma {

const uint32_t PresetDictCapExps[MaxPreset + 1] = {18, 20, 21, 22, 22, 23, 23, 24, 25, 26};

namespace {

// The -e levels, each a point of the size/speed front chosen by measuring the
// corpus against xz and 7-Zip at one thread. -0e to -3e run the fast parser
// over bucketed hash chains, filling the speeds between the plain presets
// and the price-based parser; -4e to -9e run the price-based parser over
// binary trees, searching deeper and on to longer matches as the level
// rises. Every level keeps its preset's dictionary, whose size the readers
// and the memory limits already expect.
constexpr ExtremeLevel extremeLevels[MaxPreset + 1] = {
    {MatchAlgorithm::Lazy, 6, 32},      {MatchAlgorithm::Lazy, 16, 64},      {MatchAlgorithm::Lazy, 16, 128},
    {MatchAlgorithm::Lazy, 16, 128},    {MatchAlgorithm::Optimal, 8, 32},    {MatchAlgorithm::Optimal, 16, 64},
    {MatchAlgorithm::Optimal, 32, 96},  {MatchAlgorithm::Optimal, 32, 112},  {MatchAlgorithm::Optimal, 48, 128},
    {MatchAlgorithm::Optimal, 48, 273},
};

}  // namespace

xio::Result<ExtremeLevel> PresetExtremeLevel(int32_t preset) {
  if (preset < MinPreset || preset > MaxPreset) {
    return {ExtremeLevel{}, xio::Error::Errorf("lzma: preset %d out of range", preset)};
  }
  return {extremeLevels[preset], xio::Error()};
}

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
  // xz::PresetWriterConfig, which takes its settings from this function).
  if (extreme) {
    ExtremeLevel l = extremeLevels[preset];
    c.Matcher = MatchAlgorithm(l.Parser, l.Depth, l.NiceLen);
    // The price-based parser plans best with a lookahead that holds several
    // of its windows.
    if (l.Parser == MatchAlgorithm::Optimal) c.BufSize = optimalBufSize;
  }
  return {c, xio::Error()};
}

}  // namespace lzma
