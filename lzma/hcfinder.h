// The match finder of the fast parser: hash chains over four-byte words.
//
// Each position is indexed under the hash of the four bytes that start there.
// The head table keeps, for every hash value, a bucket of its 8 or 16 most
// recent positions, newest first, within one cache line: a search reads them
// all at once and loads their bytes together, instead of one chain link
// after another, each waiting for the one before. Searches deeper than 16
// read a bucket of 8 and go on along a ring of one entry per dictionary
// position that links each position to the one indexed before it under the
// same hash (kept only for those depths). A search keeps the longest match
// and ends after depth candidates or at a match of the nice length.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "internal/xio/io.h"
#include "lzma/btfinder.h"
#include "lzma/tablealloc.h"

namespace lzma {

class hcFinder {
 public:
  // A finder for distances up to dictCap, trying at most depth candidates
  // per search and ending a search at a match of niceLen bytes.
  static xio::Result<std::unique_ptr<hcFinder>> make(int32_t dictCap, int32_t depth, int32_t niceLen);

  // The next position to index; every position below it is indexed or was
  // passed over for lack of four bytes.
  int64_t Indexed() const { return next_; }

  // Indexes the positions from Indexed() up to pos (exclusive); those whose
  // four bytes do not all lie before end are passed over.
  void IndexTo(const ringView& r, int64_t pos, int64_t end) {
    if (next_ >= pos) return;
    int64_t stop = std::min(pos, end - 3);
    if (sparseRun_ > 0 && stop - next_ > 2 * sparseRun_) {
      indexRun(r, next_ + sparseRun_);
      next_ = stop - sparseRun_;
    }
    indexRun(r, stop);
    if (next_ < pos) next_ = pos;
  }

  // Indexes every position from Indexed() up to stop (exclusive), whose
  // four bytes all lie in the lookahead.
  void indexRun(const ringView& r, int64_t stop) {
    if (next_ < stop) {
      uint32_t i = r.index(next_);
      for (; next_ < stop; next_++) {
        insert(next_, read4(r, i));
        if (++i == r.len) i = 0;
      }
    }
  }

  // The longest match at pos of at most limit bytes (limit <= the bytes
  // before the lookahead's end) whose source lies at most dictLen bytes
  // back; {0, 0} when none has two bytes. Indexes the positions up to pos
  // first and pos itself after the search. A position indexed before is
  // searched without being indexed again.
  matchPair Find(const ringView& r, int64_t pos, int64_t end, uint32_t limit, uint32_t dictLen);

  int32_t NiceLen() const { return nice_; }
  int32_t Depth() const { return depth_; }

 private:
  hcFinder() = default;
  static uint32_t read4(const ringView& r, uint32_t i) {
    if (i + 4 <= r.len) [[likely]] {
      uint32_t v;
      std::memcpy(&v, r.data + i, 4);
      return v;
    }
    return uint32_t{r.at(i)} | uint32_t{r.at(i + 1)} << 8 | uint32_t{r.at(i + 2)} << 16 |
           uint32_t{r.at(i + 3)} << 24;
  }
  uint32_t hash(uint32_t v) const { return (v * 0x9E3779B1u) >> (32 - hashBits_); }
  // The hash of the word's first three bytes, for the table of short
  // matches.
  static uint32_t hash3(uint32_t word) { return ((word & 0xFFFFFF) * 0x9E3779B1u) >> (32 - h3Bits); }
  uint32_t valueOf(int64_t pos) const { return static_cast<uint32_t>(pos - base_ + 1); }
  uint32_t* bucket(uint32_t word) const { return head_.get() + (size_t{hash(word)} << waysLog_); }
  // Indexes pos, whose four bytes are word.
  void insert(int64_t pos, uint32_t word) {
    if (pos - base_ >= rebaseAt) [[unlikely]] rebase(pos);
    h3_[hash3(word)] = valueOf(pos);
    uint32_t* b = bucket(word);
    if (chain_) chain_[static_cast<size_t>(pos) & chainMask_] = b[0];
    if (waysLog_ == 3) {
      push<8>(b, valueOf(pos));
    } else {
      push<16>(b, valueOf(pos));
    }
  }
  // Puts v at the front of a bucket of n entries, dropping the oldest. The
  // size is fixed at compile time so that the shift stays in registers
  // instead of a call of memmove.
  template <int n>
  static void push(uint32_t* b, uint32_t v) {
    std::array<uint32_t, n> t;
    std::memcpy(t.data(), b, sizeof t);
    b[0] = v;
    std::memcpy(b + 1, t.data(), sizeof t - sizeof(uint32_t));
  }
  // Moves base_ up to the oldest position a search may still reach, so that
  // stored values keep fitting 32 bits.
  void rebase(int64_t pos);

  // Positions per bucket: 16 (a cache line) for depths 9 to 16, else 8
  // (half a line); buckets lie on their size.
  static constexpr int maxWays = 16;
  // The table of the latest position of each three-byte prefix, whose
  // matches pay only a short distance back.
  static constexpr uint32_t h3Bits = 16;
  static constexpr uint32_t maxDist3 = 1u << 12;
  static constexpr int64_t rebaseAt = int64_t{0xFFFFFFF0};
  // Finders of nice lengths up to sparseNiceLen index a run of positions
  // passed over (the inside of a match) only at its first and last
  // sparseRun positions, when it is longer: each insertion is a cache miss
  // on a bucket, and the positions inside a match rarely start a better
  // match than its ends. On the corpus the fastest level ran 5 to 10%
  // faster (with and without the fast parser's skip of runs without a
  // match) for 0.6% more output.
  static constexpr int32_t sparseNiceLen = 64;
  static constexpr int64_t sparseRun = 4;

  int32_t dictCap_ = 0;
  // The chain ring has a power of two of entries, at least dictCap, so that
  // a position's entry is found with a mask.
  size_t chainMask_ = 0;
  int32_t depth_ = 0;
  int32_t nice_ = 0;
  // Above 0, the positions of a skipped run longer than twice this are
  // indexed only at its two ends.
  int64_t sparseRun_ = 0;
  uint32_t hashBits_ = 0;
  uint32_t waysLog_ = 3;
  int64_t next_ = 0;
  // A stored value v > 0 stands for position base_ + v - 1; 0 is empty.
  int64_t base_ = 0;
  bool hugePages_ = false;
  tablePtr<uint32_t> h3_;
  tablePtr<uint32_t> head_, chain_;  // chain_ only for depths beyond the ways
};

}  // namespace lzma
