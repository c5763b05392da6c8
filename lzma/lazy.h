// The fast parser: a matcher for the low -e levels that chooses each
// operation from a few candidates by rule instead of by price.
//
// At every head it measures the four repeat distances, then searches the
// hash chains (hcFinder) for the longest match. A repeat is preferred to a
// new match that is hardly longer, since its distance costs almost nothing
// to code. Unless the choice reaches the nice length, it looks one position
// ahead: when a match starting there is clearly better, it codes a literal
// now and takes that match at the next call (the lazy step). With no match
// at all, a byte equal to the one at the latest distance is coded as a
// short repeat. Repetitive data (logs, counters, tables) is where the
// repeats and the lazy step pay most against a greedy parser.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/xio/io.h"
#include "lzma/matcher.h"

namespace lzma {

// The effort of a fast parser whose configuration leaves it open.
constexpr int32_t lazyDefaultDepth = 8;
constexpr int32_t lazyDefaultNiceLen = 64;

// A fast parser for a dictionary of capacity dictCap over a hash-chain
// finder of the given depth and nice length.
xio::Result<std::unique_ptr<matcher>> newLazyParser(int32_t dictCap, int32_t depth, int32_t niceLen);

}  // namespace lzma
