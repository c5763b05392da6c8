/*
 * Checks the tree of four-byte words behind the encoder dictionary: which operation NextOp picks,
 * whether the links hold while the ring overwrites old words, and what search returns for present
 * and absent keys. Words are not inserted directly. Bytes are written to an encoderDict that has
 * taken over the tree, and Discard moves them from the lookahead into the history, which enters
 * their words. Each test that inspects nodes therefore keeps a raw pointer to the tree beside the
 * dictionary that owns it.
 */
#include "lzma/bintree.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "internal/xio/bytes.h"
#include "lzma/encoderdict.h"

namespace lzma {
namespace {

// A dictionary over a fresh binary tree that has encoded the history and
// holds the lookahead.
struct fixture {
  std::unique_ptr<encoderDict> dict;
  binTree* bt = nullptr;

  fixture(const std::string& history, const std::string& lookahead, int32_t cap = 4096) {
    auto m = newBinTree(cap);
    EXPECT_FALSE(m.err);
    // Taken before the move below empties m.value. The tree then belongs to dict, so bt must not
    // be used after dict is gone.
    bt = m.value.get();
    auto d = newEncoderDict(cap, 4096, std::move(m.value));
    EXPECT_FALSE(d.err);
    dict = std::move(d.value);
    std::string all = history + lookahead;
    size_t written = 0, discarded = 0;
    // Each pass writes what fits, then discards at most maxMatchLen bytes, so a history larger
    // than the free space still goes in. The lookahead stays buffered because n is bounded by the
    // history left.
    while (discarded < history.size() || written < all.size()) {
      auto w = dict->Write(xio::AsBytes(all).subspan(written));
      written += w.n;
      size_t n = std::min<size_t>({history.size() - discarded, maxMatchLen,
                                   static_cast<size_t>(dict->Buffered())});
      // If nothing can be discarded and the write still fails, another pass would change nothing
      // and the loop would not end.
      if (n == 0 && w.err) {
        ADD_FAILURE() << "lookahead does not fit";
        return;
      }
      dict->Discard(static_cast<int32_t>(n));
      discarded += n;
    }
  }
};

std::string filler(size_t n, char seed) {
  std::string s;
  // Steps of 13 modulo 26 alternate between two capitals: seed 3 gives 21, 8, 21, ..., so
  // "VIVI...". Being upper case, the filler cannot extend or imitate the lower-case words under
  // test.
  for (size_t i = 0; i < n; i++) s.push_back(static_cast<char>('A' + (seed * 7 + i * 13) % 26));
  return s;
}

TEST(BinTree, NextOpRules) {
  struct tc {
    const char* name;
    std::string history, lookahead;
    uint32_t rep0;
    operation want;
  } cases[] = {
      {"first byte is a literal", "", "aaaa", 0, lit{'a'}},
      {"run matched at distance 1", "a", std::string(300, 'a'), 0, match{1, 273}},
      {"repeated word found in the tree", "abcd", "abcdXYZ", 0, match{4, 4}},
      {"empty tree, exactly four bytes", "xy", "zzzz", 0, lit{'z'}},
      {"one-byte match away from rep0 is a literal", "ab", "aq", 0, lit{'a'}},
      {"one-byte match at rep0 is taken", "ab", "aq", 1, match{2, 1}},
      {"equal lengths: the shorter distance wins", "abcZqqqqqabcXrrrrr", "abcYs", 0, match{9, 3}},
      {"longest of several equal words", "abcdefgh" + filler(20, 3) + "abcdX" + filler(20, 4),
       "abcdefgh", 0, match{53, 8}},
      {"most recent of equally long equal words", "abcd1" + filler(20, 1) + "abcd2" + filler(20, 2),
       "abcd3", 0, match{25, 4}},
  };
  for (auto& c : cases) {
    fixture f(c.history, c.lookahead);
    // Entries are distances minus one: rep0 = 1 means distance 2, which is why "ab" followed by
    // "aq" gives match{2, 1} there but a literal with rep0 = 0.
    std::array<uint32_t, 4> rep{c.rep0, 0, 0, 0};
    EXPECT_EQ(String(f.bt->NextOp(rep)), String(c.want)) << c.name;
  }
}

// Checks the search-tree order, the links and that every word of the ring is
// held exactly once; returns the in-order keys of the tree nodes.
std::vector<uint32_t> checkTree(const binTree& t, size_t words) {
  std::vector<uint32_t> keys;
  std::set<uint32_t> seen;
  // In-order walk without recursion: state 0 means the left subtree is still to be pushed, state 1
  // that it is done and the node itself is due.
  std::vector<std::pair<uint32_t, int>> stack;  // node, state
  if (t.Root() != binTree::null) {
    EXPECT_EQ(t.Node(t.Root()).p, binTree::null);
    stack.push_back({t.Root(), 0});
  }
  while (!stack.empty()) {
    auto& [v, st] = stack.back();
    const auto& nv = t.Node(v);
    if (st == 0) {
      st = 1;
      if (nv.l != binTree::null) {
        EXPECT_EQ(t.Node(nv.l).p, v);
        stack.push_back({nv.l, 0});
      }
      continue;
    }
    // v refers into the stack, so it is copied before the pop; nv refers to the tree and stays
    // usable.
    uint32_t cur = v;
    stack.pop_back();
    EXPECT_TRUE(seen.insert(cur).second);
    keys.push_back(nv.x);
    int64_t last = t.distance(cur);
    uint32_t prev = cur;
    // Words with equal keys hang off the tree node through s. Their r holds listMark and their p
    // the previous list entry rather than a tree parent.
    for (uint32_t w = nv.s; w != binTree::null; w = t.Node(w).s) {
      EXPECT_TRUE(seen.insert(w).second);
      EXPECT_EQ(t.Node(w).x, nv.x);
      EXPECT_EQ(t.Node(w).r, binTree::listMark);
      EXPECT_EQ(t.Node(w).p, prev);
      EXPECT_GT(t.distance(w), last) << "list not newest first";
      last = t.distance(w);
      prev = w;
    }
    if (nv.r != binTree::null) {
      EXPECT_EQ(t.Node(nv.r).p, cur);
      stack.push_back({nv.r, 0});
    }
  }
  // Strictly increasing, since a repeated key belongs in a list and not in a second tree node.
  for (size_t i = 1; i < keys.size(); i++) EXPECT_LT(keys[i - 1], keys[i]) << "order broken at " << i;
  EXPECT_EQ(seen.size(), words);
  return keys;
}

TEST(BinTree, StaysValidAfterTheRingWraps) {
  // A small ring over a three-letter alphabet: many equal words, many
  // removals of words that fall out of the ring.
  const int32_t cap = 64;
  auto m = newBinTree(cap);
  ASSERT_FALSE(m.err);
  binTree* bt = m.value.get();
  auto d = newEncoderDict(cap, 512, std::move(m.value));
  ASSERT_FALSE(d.err);
  std::mt19937 rng(7);
  size_t total = 0;
  for (int round = 0; round < 200; round++) {
    uint8_t chunk[37];
    // Two letters leave only 16 possible words for 64 places, so the later rounds force long
    // lists.
    for (auto& c : chunk) c = static_cast<uint8_t>('a' + rng() % (round < 100 ? 3 : 2));
    ASSERT_EQ(d.value->Write(chunk).n, sizeof chunk);
    d.value->Discard(sizeof chunk);
    total += sizeof chunk;
    // A word needs four bytes, so n bytes hold n - 3 words: 34 after the first round, then 71
    // capped to 64.
    size_t words = std::min<size_t>(total - 3, cap);
    auto keys = checkTree(*bt, words);
    // succ walks the same order from the minimum.
    std::vector<uint32_t> walked;
    for (uint32_t v = bt->min(bt->Root()); v != binTree::null; v = bt->succ(v)) walked.push_back(bt->Node(v).x);
    ASSERT_EQ(walked, keys);
    std::vector<uint32_t> back;
    for (uint32_t v = bt->max(bt->Root()); v != binTree::null; v = bt->pred(v)) back.push_back(bt->Node(v).x);
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, keys);
  }
}

TEST(BinTree, SearchFindsNeighbours) {
  fixture f("abcdbcdecdef", "");
  // Words: abcd bcde cdef (and the words spanning them).
  auto xv = [](const char* s) {
    // The first character goes into the top byte, so numeric order equals alphabetical order.
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
  };
  auto key = [&](uint32_t v) { return v == binTree::null ? 0u : f.bt->Node(v).x; };
  auto [u, v] = f.bt->search(f.bt->Root(), xv("bcde"));
  EXPECT_EQ(u, v);
  EXPECT_EQ(key(u), xv("bcde"));
  // An absent key yields its nearest neighbours, smaller first; a present one, as above, yields
  // the same node twice.
  auto [a, b] = f.bt->search(f.bt->Root(), xv("bzzz"));
  EXPECT_EQ(key(a), xv("bcde"));
  EXPECT_EQ(key(b), xv("cdbc"));
  auto [lo, hi] = f.bt->search(f.bt->Root(), xv("aaaa"));
  EXPECT_EQ(lo, binTree::null);
  EXPECT_EQ(key(hi), xv("abcd"));
}

TEST(BinTree, ConstructorErrors) {
  for (int32_t cap : {0, -1}) {
    auto t = newBinTree(cap);
    ASSERT_TRUE(t.err);
    EXPECT_EQ(t.err.message(), "newBinTree: capacity must be larger than zero");
  }
  EXPECT_FALSE(newBinTree(1).err);
}

}  // namespace
}  // namespace lzma
