// --lzma1 and --lzma2: the LZMA filter at the end of the chain and its
// options, typed as "preset=6e,dict=32MiB,lc=4,mode=fast,mf=bt4".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/xio/error.h"
#include "lzma/matchalgorithm.h"
#include "lzma/properties.h"

struct lzmaOptions {
  int32_t version = 0;  // 1 for --lzma1, 2 for --lzma2; 0 when neither was given
  int32_t given = 0;    // how many LZMA options the command line has
  size_t position = 0;  // how many filters were given before it
  int32_t preset = 6;   // preset=N[e]: what the other fields start from
  bool extreme = false;
  int64_t dict = 0;  // dict=SIZE; 0 for the preset's
  int32_t lc = 3, lp = 0, pb = 2;
  std::string mode;  // "fast", "normal", or empty for the preset's parser
  std::string mf;    // "hc3", "hc4", "bt2", "bt3", "bt4", or empty
  int32_t nice = 0;  // nice=N, 2 to 273; 0 when not given
  int32_t depth = 0; // depth=N; 0 for automatic

  // The literal and position parameters.
  lzma::Properties properties() const { return lzma::Properties{lc, lp, pb}; }
};

// Parses the text after "--lzma1=" or "--lzma2=" into o, in the order given:
// preset=N[e] sets every field from the preset, so what follows it
// overrides it. name is the option's name ("lzma1"), which the errors give.
xio::Error parseLzmaOptions(std::string_view name, std::string_view text, lzmaOptions* o);

// The dictionary, the parser and its match finder that the options select,
// for a writer configuration (lzma::WriterConfig or xz::WriterConfig).
// Without mode and mf, the preset's parser. mode=normal is the price-based
// parser of -e (over its own binary trees, whatever mf says); mode=fast the
// fast parser over hash chains, or with mf=bt2, bt3 or bt4 the greedy
// parser over the binary tree. mf alone changes the finder of the preset's
// greedy parser: hc3 and hc4 (hash chains) the hash table over 4-byte
// words, bt2, bt3 and bt4 the binary tree. nice and depth set the search of
// the fast and the price-based parser; the greedy one has none to set.
struct lzmaChoice {
  int32_t dictCap;
  lzma::MatchAlgorithm matcher;
  int32_t bufSize;  // 0 for the writer's default
};
lzmaChoice chooseLzma(const lzmaOptions& o);

template <class Config>
void applyLzmaOptions(const lzmaOptions& o, Config& c) {
  if (o.version == 0) return;
  lzmaChoice ch = chooseLzma(o);
  c.Properties = o.properties();
  c.DictCap = ch.dictCap;
  c.Matcher = ch.matcher;
  c.BufSize = ch.bufSize;
}
