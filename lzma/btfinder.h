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
//
// The walks of a batch of consecutive positions run interleaved so that their
// cache misses overlap, and a batch that starts also runs the next one ahead
// of its search, undone if the caller skips its positions instead.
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
  int64_t Indexed() const { return aheadEnd_; }

  // Indexes every position from Indexed() up to pos (exclusive) whose four
  // bytes lie before end, then, when pos itself is the next position and its
  // four bytes are available, finds the matches at pos that end before end
  // (at most maxMatchLen bytes) and indexes pos. Returns the number of pairs
  // written to out, which has room for maxMatchPairs pairs (those past the
  // count are scratch); 0 when pos was indexed before.
  int Find(const ringView& r, int64_t pos, int64_t end, matchPair* out);

  int32_t NiceLen() const { return nice_; }

  // Moves on to pos without indexing the positions from Indexed() up to it:
  // they are never reported as match sources. ringLen is the ring's length.
  void Skip(int64_t pos, int64_t ringLen);

 private:
  // Walks of this many consecutive positions run interleaved, one tree node
  // of each in turn, so that their cache misses overlap.
  static constexpr int lanes = 16;
  static_assert(lanes <= 16, "the walks of two batches are bits of a 32-bit mask");
  // Walks deeper than this are not run ahead: their undo logs would be large.
  static constexpr int32_t maxAheadDepth = 256;

  // A tree or head slot written by an insertion run ahead, and what it held.
  struct undoEntry {
    uint32_t* at;
    uint32_t old;
  };

  // The state of one position's insertion. The two sides of the split are
  // indexed by the outcome of the byte comparison at a node: 1 for a node
  // ordered before the position, 0 for one ordered after it.
  struct walk {
    const uint8_t* p;  // the position's bytes in the ring
    uint32_t* pair;    // the children of the next node
    // side[b] is the link that receives the next node of that side, len[b]
    // the bytes known to be shared with everything below it.
    uint32_t* side[2];
    matchPair* out;  // the pairs found; a scratch array for an insertion
    // The slots an insertion run ahead writes, with what they held: the
    // three heads, then a link of every node it leaves.
    undoEntry* undo;
    uint32_t len[2];
    uint32_t cur;    // the stored value of the position
    uint32_t ip;     // its ring index
    uint32_t np;     // its tree node
    uint32_t dist;   // the distance of the next node (> dictCap: none, at the start)
    // Nodes up to this distance back have their bytes, and the position
    // its bytes plus one word, in one piece of the ring: they are compared
    // in place, a word at a time.
    uint32_t flatDist;
    uint32_t limit;  // bytes that may be compared
    uint32_t nice;
    uint32_t best;   // the longest match reported so far
    int32_t depth;
    int n;
    uint32_t undone;  // the entries in undo
  };

  btFinder() = default;
  uint32_t hash4(uint32_t v) const { return (v * 0x9E3779B1u) >> (32 - h4Bits_); }
  uint32_t nodeOf(uint32_t np, uint32_t dist) const { return np >= dist ? np - dist : np + cyc_ - dist; }
  uint32_t valueOf(int64_t pos) const { return static_cast<uint32_t>(pos - base_ + 1); }
  static uint32_t setMask(int set) { return ((uint32_t{1} << lanes) - 1) << (lanes * set); }
  // Starts the current batch at next_, of at most count positions.
  void startBatch(int count);
  // Inserts at most count positions from next_ on as the current batch,
  // recording their matches in their lanes of ahead_ when record is set,
  // then, when ahead is set, runs the next batch ahead in the other lane
  // set, or else inserts a second batch of positions up to until there,
  // and walks all of them, interleaved, to their ends.
  void walkBatches(const ringView& r, int64_t end, int count, bool record, bool ahead, int64_t until);
  // The pairs of lane k, copied to out once.
  [[gnu::always_inline]] inline int take(int k, matchPair* out);
  // Undoes the insertions of the batch run ahead.
  void undoAhead();
  // Starts the insertion of position next_ (four bytes available): updates
  // the head tables, reports the short matches, and sets w up for the walk,
  // which logs what it writes in undo unless that is null. Returns false,
  // changing nothing, when the position's tree has a position whose stored
  // value is first or more (one of the batch).
  [[gnu::always_inline]] inline bool begin(const ringView& r, int64_t end, walk& w, matchPair* out, uint32_t first,
                                           undoEntry* undo);
  // One node of a walk; false once the walk has ended. son, dictCap and cyc
  // are the fields of the same names; logged tells whether the walk logs
  // what it writes.
  template <bool logged>
  [[gnu::always_inline]] inline bool step(const ringView& r, walk& w, uint32_t* son, uint32_t dictCap, uint32_t cyc);
  // Subtracts from every stored position so that stored values stay below
  // 2^32.
  void rebase();

  int32_t dictCap_ = 0;
  int32_t depth_ = 0;
  int32_t nice_ = 0;
  int64_t next_ = 0;   // the next position to index
  uint32_t nextIdx_ = 0;   // its ring index
  uint32_t nextNode_ = 0;  // its tree node: next_ mod cyc_
  // A stored value v > 0 stands for position base_ + v - 1. The value of
  // the next position stays above dictCap, so that the empty value 0 lies
  // beyond the dictionary like any position too far back.
  int64_t base_ = 0;
  uint32_t h3Bits_ = 0, h4Bits_ = 0;
  bool hugePages_ = false;
  // Tree nodes: dictCap + two batches, so that the node an insertion takes
  // over never holds a position that another walk under way may visit.
  uint32_t cyc_ = 0;
  tablePtr<uint32_t> h2_, h3_, h4_, son_;
  // The current batch: positions aheadPos_ .. aheadEnd_ - 1, indexed before
  // they were asked for, in lane set set_; those whose pairs are recorded
  // and not yet handed out have their bits in recorded_.
  //
  // Its walks leave many lanes idle while the longest of them end, so the
  // next batch, which the caller is likely to ask for next, runs ahead with
  // it in the other set, as aheadCount_ positions from aheadEnd_ on: the
  // batch a search of its first position would start. A walk of it in a
  // tree of the current batch starts when the walk there has ended. When
  // the caller skips the batch instead, its insertions are undone.
  // aheadIdx_ and aheadNode_ are nextIdx_ and nextNode_ at aheadEnd_.
  int64_t aheadPos_ = 0;
  int64_t aheadEnd_ = 0;
  int set_ = 0;
  uint32_t recorded_ = 0;
  int aheadCount_ = 0;
  uint32_t aheadIdx_ = 0, aheadNode_ = 0;
  int64_t prefetchedTo_ = 0;  // the head slots of positions before this are fetched
  int pairCount_[2 * lanes] = {};  // the pairs of each lane
  std::unique_ptr<matchPair[]> ahead_;
  // The undo logs of the lanes of the batch run ahead.
  std::unique_ptr<undoEntry[]> undo_;
  uint32_t undoCap_ = 0;  // entries per lane; 0: no batch runs ahead
  uint32_t undone_[lanes] = {};
  std::unique_ptr<matchPair[]> discard_;  // the pairs of insertions
};

}  // namespace lzma
