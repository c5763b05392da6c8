// The match finder of the price-based parser: for a position it reports
// every match that is longer than all matches at shorter distances, as
// (length, distance) pairs in increasing length.
//
// Two- and three-byte prefixes are looked up in direct tables of their most
// recent position; four-byte prefixes lead to a binary tree per hash value
// that holds the earlier positions ordered by the bytes that follow them.
// Inserting a position walks that tree from its root, measures each node on
// the way against the new position, and splits the tree around the new
// position, which becomes the root. The walk stops after a bounded number of
// nodes (the depth) or at a match of the nice length, where the new node
// takes over the children of the matching node. Long runs, zeros and repeated
// blocks therefore end every walk at the first node, and random data at the
// depth bound.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "internal/xio/io.h"
#include "lzma/tablealloc.h"

namespace lzma {

struct matchPair {
  uint32_t len;
  uint32_t dist;  // the distance, >= 1
};

// The history and lookahead the finder reads: a ring in which stream
// position p lies at index p mod len.
struct ringView {
  const uint8_t* data = nullptr;
  int64_t len = 0;

  uint32_t index(int64_t pos) const { return static_cast<uint32_t>(pos % len); }
  // The byte at index i, which may run up to one ring length past the end.
  uint8_t at(uint32_t i) const { return data[i < len ? i : i - len]; }
  // The index dist bytes before index i (dist < len).
  uint32_t back(uint32_t i, uint32_t dist) const {
    return i >= dist ? i - dist : static_cast<uint32_t>(i + len - dist);
  }
  // The number of equal bytes at indexes a and b, counting from k up to
  // limit, where the first k bytes are known to be equal.
  uint32_t matchLen(uint32_t a, uint32_t b, uint32_t k, uint32_t limit) const {
    if (a + limit <= len && b + limit <= len) {
      const uint8_t* pa = data + a;
      const uint8_t* pb = data + b;
      while (k + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, pa + k, 8);
        std::memcpy(&y, pb + k, 8);
        if (uint64_t d = x ^ y) return k + static_cast<uint32_t>(__builtin_ctzll(d) >> 3);
        k += 8;
      }
      while (k < limit && pa[k] == pb[k]) k++;
      return k;
    }
    while (k < limit && at(a + k) == at(b + k)) k++;
    return k;
  }
};

// At most this many pairs come out for one position.
constexpr int maxMatchPairs = 280;

class btFinder {
 public:
  // A finder for distances up to dictCap, visiting at most depth tree nodes
  // per position and stopping at matches of niceLen bytes.
  static xio::Result<std::unique_ptr<btFinder>> make(int32_t dictCap, int32_t depth, int32_t niceLen);

  // The next position to index; every position below it is indexed.
  int64_t Indexed() const { return next_; }

  // Indexes every position from Indexed() up to pos (exclusive) whose four
  // bytes lie before end, then, when pos itself is the next position and its
  // four bytes are available, finds the matches at pos that end before end
  // (at most maxMatchLen bytes) and indexes pos. Returns the number of pairs
  // written to out; 0 when pos was indexed before.
  int Find(const ringView& r, int64_t pos, int64_t end, matchPair* out);

  int32_t NiceLen() const { return nice_; }

 private:
  btFinder() = default;
  // One insertion of position next_ (with 4 bytes available), recording the
  // matches when out is not null.
  int insert(const ringView& r, int64_t end, matchPair* out);
  uint32_t hash4(uint32_t v) const { return (v * 0x9E3779B1u) >> (32 - h4Bits_); }
  // Subtracts from every stored position so that stored values stay below
  // 2^32.
  void rebase();

  int32_t dictCap_ = 0;
  int32_t depth_ = 0;
  int32_t nice_ = 0;
  int64_t next_ = 0;   // the next position to index
  uint32_t nextIdx_ = 0;   // its ring index
  uint32_t nextNode_ = 0;  // its tree node: next_ mod cyc_
  int64_t base_ = 0;   // a stored value v > 0 stands for position base_ + v - 1
  uint32_t h3Bits_ = 0, h4Bits_ = 0;
  uint32_t cyc_ = 0;   // tree nodes: dictCap + 1
  tablePtr<uint32_t> h2_, h3_, h4_, son_;
};

}  // namespace lzma
