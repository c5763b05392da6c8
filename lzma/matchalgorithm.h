// The selector of the encoder's match finder.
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
  };

  constexpr MatchAlgorithm(uint8_t v = HashTable4) : v_(v) {}
  constexpr operator uint8_t() const { return v_; }

  // "HashTable4", "BinaryTree", or "unknown" for any other value.
  std::string String() const;
  // errUnsupportedMatchAlgorithm for a value without a name.
  xio::Error verify() const;
  // A new matcher of this kind for a dictionary of capacity dictCap.
  xio::Result<std::unique_ptr<matcher>> New(int32_t dictCap) const;

 private:
  uint8_t v_;
};

}  // namespace lzma
