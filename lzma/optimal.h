// The price-based parser: a matcher that chooses operations by their price
// in bits under the coder's current probabilities instead of greedily.
//
// Over a window of upcoming positions it finds, by dynamic programming, the
// cheapest sequence of operations: from each position reached it prices a
// literal, a short repeat, the four repeat distances at every length, every
// new match at every length, and a match followed by a literal and a repeat
// of the same distance. Each position carries the coder state (machine
// state and repeat distances) of the cheapest path into it. The window ends
// at a long match, where the lookahead ends, once it is long enough at a
// position that every path passes through, or at its largest length; in the
// last case only its first part is kept and the next window, with prices
// refreshed, plans the rest again from the matches already found. The chosen
// operations are handed out one by one through NextOp and coded by the
// encoder, whose chunk limits apply to them as to any matcher's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/xio/io.h"
#include "lzma/btfinder.h"
#include "lzma/matcher.h"
#include "lzma/prices.h"

namespace lzma {

// The search effort of the parser's match finder.
struct parserParams {
  int32_t depth;    // tree nodes visited per position
  int32_t niceLen;  // a match this long ends the search and the window
};

// The lookahead the parser plans best with: it then cuts its windows where
// it chooses, not where the lookahead ends.
constexpr int32_t optimalBufSize = 1 << 16;

// The effort used for a dictionary of dictCap bytes: larger dictionaries
// (the higher presets) search deeper.
parserParams parserParamsFor(int32_t dictCap);

// A price-based parser for a dictionary of capacity dictCap.
xio::Result<std::unique_ptr<matcher>> newOptimalParser(int32_t dictCap);
xio::Result<std::unique_ptr<matcher>> newOptimalParser(int32_t dictCap, parserParams p);

}  // namespace lzma
