/*
 * Maps a selector value and its optional search effort to a name, a validity check and a newly
 * built matcher. New does not call verify: it rejects an unknown value itself but passes positive
 * efforts on unchecked.
 */
#include "lzma/matchalgorithm.h"

#include "lzma/bintree.h"
#include "lzma/hashtable.h"
#include "lzma/lazy.h"
#include "lzma/optimal.h"

namespace lzma {

const xio::Error errUnsupportedMatchAlgorithm =
    xio::Error::New("lzma: unsupported match algorithm value");

namespace {
// Indexed by the selector's value, so the order must follow the enum; the array's size is also
// verify's upper bound.
const char* const maStrings[] = {"HashTable4", "BinaryTree", "Optimal", "Lazy"};
}  // namespace

std::string MatchAlgorithm::String() const {
  if (v_ < std::size(maStrings)) return maStrings[v_];
  return "unknown";
}

xio::Error MatchAlgorithm::verify() const {
  if (v_ >= std::size(maStrings)) return errUnsupportedMatchAlgorithm;
  // A nice length of 0 means the default and passes, while 1 and 274 fail.
  if (depth_ < 0 || nice_ < 0 || (nice_ > 0 && (nice_ < minMatchLen || nice_ > maxMatchLen))) {
    return errUnsupportedMatchAlgorithm;
  }
  return xio::Error();
}

xio::Result<std::unique_ptr<matcher>> MatchAlgorithm::New(int32_t dictCap) const {
  switch (v_) {
    case HashTable4: {
      auto r = newHashTable(dictCap, 4);
      return {std::move(r.value), r.err};
    }
    case BinaryTree: {
      auto r = newBinTree(dictCap);
      return {std::move(r.value), r.err};
    }
    case Optimal: {
      parserParams p = parserParamsFor(dictCap);
      // Each setting overrides separately: for an 8 MiB dictionary, depth 0 with nice length 64
      // gives {32, 64}.
      if (depth_ > 0) p.depth = depth_;
      if (nice_ > 0) p.niceLen = nice_;
      return newOptimalParser(dictCap, p);
    }
    case Lazy:
      return newLazyParser(dictCap, depth_ > 0 ? depth_ : lazyDefaultDepth, nice_ > 0 ? nice_ : lazyDefaultNiceLen);
  }
  return {nullptr, errUnsupportedMatchAlgorithm};
}

}  // namespace lzma
