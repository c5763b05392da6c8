// The binary-tree match finder.
//
// Every 4-byte word of the dictionary is a node of an unbalanced binary search
// tree ordered by the word's big-endian value, in a ring with one node per
// dictionary byte. Words that are equal to one already in the tree do not
// descend into it: the newest one takes the tree node's place and the older
// ones hang off it in a list, newest first. That keeps a run of equal words
// from turning the tree into a chain that every insertion has to walk.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "internal/xio/error.h"
#include "lzma/matcher.h"
#include "lzma/tablealloc.h"

namespace lzma {

class binTree final : public matcher {
 public:
  // null marks the absence of a node.
  static constexpr uint32_t null = 0xFFFFFFFF;
  // In the r field: the node sits in the same-word list of a tree node.
  static constexpr uint32_t listMark = 0xFFFFFFFE;

  struct node {
    uint32_t x;  // the word, earliest byte in the top 8 bits
    uint32_t p;  // tree node: parent; list node: the next newer node of the word
    uint32_t l;  // tree node: left child; list node: unused
    uint32_t r;  // tree node: right child; list node: listMark
    uint32_t s;  // the next older node with the same word, or null
  };

  // Fails for capacity < 1.
  static xio::Result<std::unique_ptr<binTree>> New(int32_t capacity);

  operation NextOp(std::array<uint32_t, 4> rep) override;
  void SetDict(encoderDict* d) override { dict = d; }
  xio::IOResult Write(std::span<const uint8_t> p) override;

  // Indexes one byte.
  void WriteByte(uint8_t c);

  // Tree queries, exposed for tests. search returns the nearest tree nodes
  // below and above x on the search path from v, or the node holding x twice.
  std::pair<uint32_t, uint32_t> search(uint32_t v, uint32_t x) const;
  uint32_t succ(uint32_t v) const;
  uint32_t pred(uint32_t v) const;
  uint32_t min(uint32_t v) const;
  uint32_t max(uint32_t v) const;
  // The distance from the dictionary head to the first byte of v's word.
  int64_t distance(uint32_t v) const;
  uint32_t Root() const { return root; }
  const node& Node(uint32_t v) const { return nodes[v]; }
  uint32_t NodeCount() const { return n; }

 private:
  explicit binTree(uint32_t capacity);

  struct matchParams {
    std::array<uint32_t, 4> rep;
    int32_t nAccept;
    int32_t check;
    bool stopShorter;
  };
  // The best match so far; n = 0 for none.
  struct candidate {
    int64_t dist = 0;
    int32_t n = 0;
  };

  void add(uint32_t v);
  void remove(uint32_t v);
  // The field that points at tree node v: its parent's child link or root.
  uint32_t* link(uint32_t v);
  // Examines the candidate at distance dist; true ends the walk.
  bool tryCandidate(candidate& m, int64_t dist, const matchParams& mp, bool& stop);

  encoderDict* dict = nullptr;
  tablePtr<node> nodes;
  uint32_t n;
  int64_t hoff = -4;
  uint32_t front = 0;
  uint32_t root = null;
  uint32_t x = 0;
  std::span<const uint8_t> data;  // the lookahead of the current NextOp
  std::array<uint8_t, maxMatchLen> scratch{};
};

xio::Result<std::unique_ptr<binTree>> newBinTree(int32_t capacity);

}  // namespace lzma
