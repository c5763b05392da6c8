// The branch converter that suits a block of data, if any. Machine code
// compresses better once the relative targets of its calls are made
// absolute; other data gain nothing and lose a little. The choice is made
// from what the block holds: object-file headers name their machine, the
// share of branch-like opcodes points at the candidates, and a quick trial
// compression of samples of the block, with each candidate and without,
// decides. A converter is chosen only when the trial shows a clear gain.
#pragma once

#include <span>

#include "xz/format.h"

namespace xz {

// The filters to put before LZMA2 for data: one branch converter, or none.
// The result depends on the bytes of data alone.
filterList ChooseBranchFilter(std::span<const uint8_t> data);

// Blocks shorter than this are compressed without a converter: the gain is
// too small to measure.
constexpr size_t minChoiceBlock = 64 << 10;

}  // namespace xz
