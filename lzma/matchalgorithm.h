// The selector of the encoder's parser and match finder, with the search
// effort of the parsers that take one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internal/xio/error.h"
#include "lzma/matcher.h"

namespace lzma {

// "lzma: unsupported match algorithm value".
extern const xio::Error errUnsupportedMatchAlgorithm;

class MatchAlgorithm {
 public:
  enum : uint8_t {
    HashTable4 = 0,  // hash table over 4-byte words
    BinaryTree = 1,  // binary search tree of 4-byte words
    Optimal = 2,     // price-based parser over its own binary-tree finder
    Lazy = 3,        // fast parser (repeats first, one lazy step) over hash chains
  };

  // depth and niceLen set the search effort of Optimal and Lazy: the tree
  // nodes or chain links visited per position and the match length that
  // ends a search. 0 takes the parser's default for the dictionary. The
  // greedy matchers (HashTable4, BinaryTree) ignore them.
  constexpr MatchAlgorithm(uint8_t v = HashTable4, int32_t depth = 0, int32_t niceLen = 0)
      : v_(v), depth_(depth), nice_(niceLen) {}
  constexpr operator uint8_t() const { return v_; }
  constexpr int32_t Depth() const { return depth_; }
  constexpr int32_t NiceLen() const { return nice_; }

  // "HashTable4", "BinaryTree", "Optimal", "Lazy", or "unknown" for any
  // other value.
  std::string String() const;
  // errUnsupportedMatchAlgorithm for a value without a name, or for a depth
  // below 0 or a nice length outside 0 and 2 to 273.
  xio::Error verify() const;
  // A new matcher of this kind for a dictionary of capacity dictCap.
  xio::Result<std::unique_ptr<matcher>> New(int32_t dictCap) const;

 private:
  uint8_t v_;
  int32_t depth_;
  int32_t nice_;
};

}  // namespace lzma
