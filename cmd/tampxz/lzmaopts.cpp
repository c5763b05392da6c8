/*
 * Turns the comma-separated text of an LZMA option into an lzmaOptions and then into the
 * dictionary size, match parser and buffer size to compress with. parseLzmaOptions takes the pairs
 * from left to right and writes each into the caller's struct at once, so a later pair overrides
 * an earlier one and a failed parse leaves the earlier pairs stored. chooseLzma runs on the
 * result: it starts from the preset's configuration and changes what the options name, reading a
 * zero or an empty string as not given.
 */
#include "cmd/tampxz/lzmaopts.h"

#include <algorithm>

#include "cmd/tampxz/units.h"
#include "internal/xio/format.h"
#include "lzma/optimal.h"
#include "lzma/preset.h"

namespace {

// The dictionary range xz accepts, so that a command line that works with
// one works with the other.
constexpr int64_t minDict = lzma::MinDictCap;
// 1536 MiB is 1610612736, which still fits an int32_t; chooseLzma relies on that when it narrows
// the dictionary size.
constexpr int64_t maxDict = int64_t(1536) << 20;
constexpr int32_t minNice = 2, maxNice = 273;

xio::Error rangeError(std::string_view name, std::string_view key, int64_t lo, int64_t hi) {
  return xio::Error::Errorf("--%.*s: value of %.*s must be in the range [%lld, %lld]", int(name.size()),
                            name.data(), int(key.size()), key.data(), (long long)lo, (long long)hi);
}

// A plain decimal number, as the small integer options take it.
bool decimal(std::string_view s, int64_t* v) {
  // Twelve digits at most keep n far from overflowing int64_t. Callers check the range before they
  // narrow to int32_t.
  if (s.empty() || s.size() > 12) return false;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *v = n;
  return true;
}

// A preset puts every option back to its default except given, version and position, so
// "dict=1MiB,preset=6" loses the dictionary and "preset=6,dict=1MiB" keeps it.
void setPreset(lzmaOptions* o, int32_t preset, bool extreme) {
  int32_t given = o->given, version = o->version;
  size_t position = o->position;
  *o = lzmaOptions{};
  o->given = given;
  o->version = version;
  o->position = position;
  o->preset = preset;
  o->extreme = extreme;
}

}  // namespace

xio::Error parseLzmaOptions(std::string_view name, std::string_view text, lzmaOptions* o) {
  auto bad = [&](std::string_view what, std::string_view why) {
    return xio::Error::Errorf("--%.*s: %.*s: %.*s", int(name.size()), name.data(), int(what.size()),
                              what.data(), int(why.size()), why.data());
  };
  size_t at = 0;
  // With <=, a trailing comma or an empty text gives one last empty pair, which is skipped; at
  // then becomes size + 1 and ends the loop.
  while (at <= text.size()) {
    size_t end = std::min(text.find(',', at), text.size());
    std::string_view pair = text.substr(at, end - at);
    at = end + 1;
    if (pair.empty()) continue;  // "lc=1,,pb=0" and a trailing comma, as xz takes them
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return bad(pair, "options must be name=value pairs separated by commas");
    std::string_view key = pair.substr(0, eq), value = pair.substr(eq + 1);
    int64_t n = 0;
    if (key == "preset") {
      bool extreme = !value.empty() && value.back() == 'e';
      if (extreme) value.remove_suffix(1);
      // One digit, 0 to 9, must remain once the "e" is taken off: "6e" is preset 6 extreme, while
      // "e" alone and "10" are refused.
      if (value.size() != 1 || !decimal(value, &n)) return bad(pair, "unsupported preset");
      setPreset(o, int32_t(n), extreme);
    } else if (key == "dict") {
      xio::Result<int64_t> s = parseSize(std::string(value), 0);
      // A percentage is refused here whatever parseSize makes of it.
      if (s.err || value.find('%') != std::string_view::npos) return bad(pair, "invalid size");
      if (s.value < minDict || s.value > maxDict) return rangeError(name, key, minDict, maxDict);
      o->dict = s.value;
    } else if (key == "lc" || key == "lp" || key == "pb") {
      if (!decimal(value, &n)) return bad(pair, "value is not a non-negative decimal integer");
      if (n > 4) return rangeError(name, key, 0, 4);
      (key == "lc" ? o->lc : key == "lp" ? o->lp : o->pb) = int32_t(n);
    } else if (key == "mode") {
      if (value != "fast" && value != "normal") return bad(pair, "mode must be fast or normal");
      o->mode = std::string(value);
    } else if (key == "mf") {
      if (value != "hc3" && value != "hc4" && value != "bt2" && value != "bt3" && value != "bt4") {
        return bad(pair, "mf must be hc3, hc4, bt2, bt3 or bt4");
      }
      o->mf = std::string(value);
    } else if (key == "nice") {
      if (!decimal(value, &n)) return bad(pair, "value is not a non-negative decimal integer");
      if (n < minNice || n > maxNice) return rangeError(name, key, minNice, maxNice);
      o->nice = int32_t(n);
    } else if (key == "depth") {
      if (!decimal(value, &n)) return bad(pair, "value is not a non-negative decimal integer");
      if (n > 1000000) return rangeError(name, key, 0, 1000000);
      o->depth = int32_t(n);
    } else {
      return bad(key, "unknown option name; use preset, dict, lc, lp, pb, mode, nice, mf or depth");
    }
  }
  // Literal coders are indexed by lc + lp bits, which LZMA2 limits to 4.
  if (o->lc + o->lp > 4) {
    // Checked after the last pair, so only the final sum counts and lc and lp may come in either
    // order.
    return xio::Error::Errorf("--%.*s: the sum of lc and lp must not exceed 4", int(name.size()), name.data());
  }
  return xio::Error();
}

lzmaChoice chooseLzma(const lzmaOptions& o) {
  // The preset's own configuration first (the parser of -N or -Ne), then
  // what mode and mf ask for, then the search effort of nice and depth.
  using MA = lzma::MatchAlgorithm;
  xio::Result<lzma::WriterConfig> p = lzma::PresetWriterConfig(o.preset, o.extreme);
  lzmaChoice c{p.value.DictCap, p.value.Matcher, p.value.BufSize};
  if (o.dict != 0) c.dictCap = int32_t(o.dict);
  uint8_t parser = c.matcher;
  // Only the family counts here: bt2, bt3 and bt4 choose alike, as do hc3 and hc4.
  const bool tree = o.mf.rfind("bt", 0) == 0, chain = o.mf.rfind("hc", 0) == 0;
  if (o.mode == "normal") {
    parser = MA::Optimal;
  } else if (o.mode == "fast") {
    parser = tree ? MA::BinaryTree : MA::Lazy;
  } else if (parser != MA::Optimal && (tree || chain)) {
    // The preset's greedy or fast parser over the finder mf names.
    parser = tree ? uint8_t(MA::BinaryTree) : parser == MA::BinaryTree ? uint8_t(MA::HashTable4) : parser;
  }
  int32_t depth = c.matcher.Depth(), nice = c.matcher.NiceLen();
  // The preset's depth and nice were meant for its own parser, so they survive only if the parser
  // is unchanged. Values given explicitly are applied afterwards and win either way.
  if (parser != uint8_t(c.matcher)) depth = nice = 0;  // the new parser's defaults
  if (o.depth != 0) depth = o.depth;
  if (o.nice != 0) nice = o.nice;
  c.matcher = MA(parser, depth, nice);
  // Follows the final parser, not the preset's.
  c.bufSize = parser == MA::Optimal ? lzma::optimalBufSize : 0;
  return c;
}
