// Codes match lengths minus minMatchLen (0..271) in three ranges: 0-7 and
// 8-15 with 3-bit trees per position state, 16-271 with one 8-bit tree.
#pragma once

#include <array>
#include <cstdint>

#include "internal/xio/io.h"
#include "lzma/prob.h"
#include "lzma/treecodecs.h"

namespace lzma {

// The largest length code: maxMatchLen - minMatchLen.
constexpr uint32_t maxLenCode = 271;

struct lengthCodec {
  std::array<prob, 2> choice;
  std::array<treeCodec, 16> low;
  std::array<treeCodec, 16> mid;
  treeCodec high;

  // Sets both choices to probInit and makes fresh trees.
  void init();
  // Codes l = length - 2 for posState; l > 271 fails with
  // "lengthCodec.Encode: l out of range" before anything is coded.
  xio::Error Encode(rangeEncoder& e, uint32_t l, uint32_t posState);
  // Decodes l (0..271).
  xio::Result<uint32_t> Decode(rangeDecoder& d, uint32_t posState);
  void deepcopy(const lengthCodec& src) {
    if (this != &src) *this = src;
  }
};

}  // namespace lzma
