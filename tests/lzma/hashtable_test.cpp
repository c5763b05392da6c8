#include "lzma/hashtable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/xio/bytes.h"
#include "lzma/encoderdict.h"
#include "lzma/tablealloc.h"

namespace lzma {

// Lowers the offset at which stored positions are rebased, so that a test
// can cross it many times.
struct hashTableTest {
  static void setRebaseAt(hashTable* h, int64_t at) { h->rebaseAt = std::min(h->rebaseAt, at); }
  static const void* heads(const hashTable* h) { return h->t.get(); }
  static const void* deltas(const hashTable* h) { return h->data.get(); }
  static size_t headEntries(const hashTable* h) { return static_cast<size_t>(h->Slots()) * h->bucketLen; }
};

namespace {

// A dictionary over a fresh hash table that has encoded history and holds
// lookahead, ready for NextOp.
struct fixture {
  std::unique_ptr<encoderDict> dict;
  hashTable* ht = nullptr;

  fixture(const std::string& history, const std::string& lookahead, int32_t cap = 4096) {
    auto m = newHashTable(cap, 4);
    EXPECT_FALSE(m.err);
    ht = m.value.get();
    auto d = newEncoderDict(cap, 4096, std::move(m.value));
    EXPECT_FALSE(d.err);
    dict = std::move(d.value);
    // Write and encode the history as literals, then add the lookahead.
    std::string all = history + lookahead;
    size_t written = 0, discarded = 0;
    while (discarded < history.size() || written < all.size()) {
      auto w = dict->Write(xio::AsBytes(all).subspan(written));
      written += w.n;
      size_t n =
          std::min<size_t>({history.size() - discarded, maxMatchLen, static_cast<size_t>(dict->Buffered())});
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
  for (size_t i = 0; i < n; i++) s.push_back(static_cast<char>('A' + (seed * 7 + i * 13) % 26));
  return s;
}

TEST(HashTable, NextOpRules) {
  const std::string far1 = "abcd1" + filler(20, 1);
  const std::string far2 = "abcd2" + filler(20, 2);
  struct tc {
    const char* name;
    std::string history, lookahead;
    uint32_t rep0;
    operation want;
  } cases[] = {
      {"first byte is a literal", "", "aaaa", 0, lit{'a'}},
      {"run at distance 1 capped at 273", "a", std::string(300, 'a'), 0, match{1, 273}},
      {"run limited by lookahead", "a", "aaaaa", 0, match{1, 5}},
      {"short lookahead still tries distances 1-8", "xyzabc", "abc", 0, match{3, 3}},
      {"one-byte match away from rep0 is a literal", "ab", "aq", 0, lit{'a'}},
      {"one-byte match at rep0 is taken", "ab", "aq", 1, match{2, 1}},
      {"equal lengths: shorter of distances 1-8", "abcXabcY", "abcZ", 0, match{4, 3}},
      {"equal lengths: more recent chain position", far1 + far2, "abcd3", 0,
       match{static_cast<int64_t>(far2.size()), 4}},
      {"longer older match beats a recent one", "abcdefgh" + filler(20, 3) + "abcdX" + filler(20, 4),
       "abcdefgh", 0, match{8 + 20 + 5 + 20, 8}},
  };
  for (auto& c : cases) {
    fixture f(c.history, c.lookahead);
    std::array<uint32_t, 4> rep{c.rep0, 0, 0, 0};
    operation op = f.ht->NextOp(rep);
    EXPECT_EQ(String(op), String(c.want)) << c.name;
  }
}

TEST(HashTable, MatchesMostRecentFirstUpToTheRoomGiven) {
  std::string history;
  std::vector<int64_t> starts;
  for (int i = 0; i < 20; i++) {
    starts.push_back(static_cast<int64_t>(history.size()));
    history += "wxyz" + filler(10 + i, static_cast<char>(i));
  }
  fixture f(history, "zzzz");
  std::array<int64_t, 32> all{};
  ASSERT_EQ(f.ht->Matches(xio::AsBytes("wxyz"), all), 20);
  for (int i = 0; i < 20; i++) EXPECT_EQ(all[i], starts[19 - i]) << i;
  std::array<int64_t, hashTable::maxMatches> pos{};
  ASSERT_EQ(f.ht->Matches(xio::AsBytes("wxyz"), pos), 16);
  for (int i = 0; i < 16; i++) EXPECT_EQ(pos[i], starts[19 - i]) << i;
  std::array<int64_t, 3> few{};
  ASSERT_EQ(f.ht->Matches(xio::AsBytes("wxyz"), few), 3);
  for (int i = 0; i < 3; i++) EXPECT_EQ(few[i], starts[19 - i]) << i;
}

TEST(HashTable, MatchesAgreesWithAChainOfAllPositionsPerSlot) {
  // Reference: every word position listed under its slot; a lookup gives the
  // slot's positions newest first, stopping at the first one the dictionary
  // no longer holds. A small alphabet and a small dictionary make many
  // collisions and cut-offs. Large tables start with their buckets in a
  // small map: a large alphabet moves them to the table on the way, a small
  // one keeps them in the map through a rebase.
  struct Case {
    int32_t cap;
    int letters;
    int64_t rebaseAt;
    int64_t until;  // dictionary position to stop at
  } cases[] = {
      {4096, 4, 0xFFFFFFFE, 50000},
      {4096, 4, 5000, 50000},
      {1 << 18, 16, 0xFFFFFFFE, 60000},
      {1 << 17, 4, 140000, 200000},
  };
  for (const Case& c : cases) {
    const int32_t cap = c.cap;
    auto m = newHashTable(cap, 4);
    ASSERT_FALSE(m.err);
    hashTable* ht = m.value.get();
    hashTableTest::setRebaseAt(ht, c.rebaseAt);
    auto d = newEncoderDict(cap, 4096, std::move(m.value));
    ASSERT_FALSE(d.err);
    const uint64_t mask = static_cast<uint64_t>(ht->Slots() - 1);
    auto slotOf = [&](const uint8_t* w) {
      hash::CyclicPoly r(4);
      uint64_t h = 0;
      for (int i = 0; i < 4; i++) h = r.RollByte(w[i]);
      return h & mask;
    };
    std::mt19937 rng(11);
    std::vector<uint8_t> in(static_cast<size_t>(c.until) + 10000);
    for (auto& ch : in) ch = static_cast<uint8_t>('a' + rng() % c.letters);
    std::vector<std::vector<int64_t>> slots(static_cast<size_t>(ht->Slots()));
    int64_t indexed = 0;  // words entered into the reference
    size_t w = 0;
    int lookups = 0;
    while (d.value->Pos() < c.until) {
      w += d.value->Write(std::span<const uint8_t>(in).subspan(w)).n;
      d.value->Discard(static_cast<int32_t>(1 + rng() % 40));
      int64_t head = d.value->Pos();
      for (; indexed + 4 <= head; indexed++) slots[slotOf(&in[indexed])].push_back(indexed);
      int64_t tail = std::max<int64_t>(0, head - 4 + 1 - cap);
      const uint8_t* word = &in[static_cast<size_t>(head)];
      std::vector<int64_t> want;
      auto& chain = slots[slotOf(word)];
      for (auto it = chain.rbegin(); it != chain.rend() && *it >= tail && want.size() < 16; ++it)
        want.push_back(*it);
      std::array<int64_t, 16> got{};
      int32_t n = ht->Matches(std::span<const uint8_t>(word, 4), got);
      ASSERT_EQ(std::vector<int64_t>(got.begin(), got.begin() + n), want)
          << "cap " << cap << " head " << head;
      lookups++;
    }
    EXPECT_GT(lookups, 1000);
  }
}

// NextOp skips candidates by the tags of their first bytes and stops looking
// up positions once a match spans the lookahead; neither may change the
// operation. Reference: every candidate the rules name (distances 1 to 8, then
// the positions Matches gives) tried in order. Small alphabets make long
// chains, collisions and runs; the tables of an 8 MiB dictionary have large
// buckets, first in the map and then in the table.
TEST(HashTable, NextOpAgreesWithTryingEveryCandidate) {
  struct Case {
    int32_t cap;
    int letters;
    int64_t rebaseAt;
    int64_t until;
  } cases[] = {
      {4096, 3, 5000, 40000},
      {1 << 17, 12, 140000, 200000},
      {8 << 20, 4, 0xFFFFFFFE, 60000},
      {8 << 20, 40, 0xFFFFFFFE, 150000},
  };
  for (const Case& c : cases) {
    auto m = newHashTable(c.cap, 4);
    ASSERT_FALSE(m.err);
    hashTable* ht = m.value.get();
    hashTableTest::setRebaseAt(ht, c.rebaseAt);
    auto dv = newEncoderDict(c.cap, 4096, std::move(m.value));
    ASSERT_FALSE(dv.err);
    encoderDict& d = *dv.value;
    std::mt19937 rng(3);
    std::vector<uint8_t> in(static_cast<size_t>(c.until) + 10000);
    // Pieces of earlier input among random letters, so that long matches occur.
    for (size_t i = 0; i < in.size(); i++) {
      if (i > 1000 && rng() % 64 == 0) {
        size_t from = rng() % (i - 300), n = rng() % 300;
        for (size_t k = 0; k < n && i < in.size(); k++) in[i++] = in[from + k];
        if (i == in.size()) break;
      }
      in[i] = static_cast<uint8_t>('a' + rng() % c.letters);
    }
    std::array<uint32_t, 4> rep{};
    std::array<uint8_t, maxMatchLen> scratch{};
    size_t w = 0;
    int matches = 0;
    while (d.Pos() < c.until) {
      w += d.Write(std::span<const uint8_t>(in).subspan(w)).n;
      std::span<const uint8_t> look = d.Lookahead(scratch);
      std::vector<int64_t> dists;
      for (int64_t k = 1; k <= hashTable::shortDists; k++) dists.push_back(k);
      std::array<int64_t, hashTable::maxMatches> pos{};
      int32_t np = look.size() >= 4 ? ht->Matches(look.first(4), pos) : 0;
      for (int32_t i = 0; i < np; i++) {
        if (d.Pos() - pos[i] > hashTable::shortDists) dists.push_back(d.Pos() - pos[i]);
      }
      int64_t bestDist = 0;
      int32_t bestLen = 0;
      for (int64_t dist : dists) {
        if (dist > d.DictLen()) continue;
        int32_t n = d.MatchLen(dist, look);
        if (n == 0 || (n == 1 && static_cast<uint32_t>(dist - 1) != rep[0])) continue;
        if (n > bestLen) {
          bestDist = dist;
          bestLen = n;
          if (n == static_cast<int32_t>(look.size())) break;
        }
      }
      operation want = bestLen == 0 ? operation(lit{look[0]}) : operation(match{bestDist, bestLen});
      operation got = ht->NextOp(rep);
      ASSERT_EQ(String(got), String(want)) << "cap " << c.cap << " pos " << d.Pos();
      if (bestLen > 0) {
        matches++;
        rep[0] = static_cast<uint32_t>(bestDist - 1);
      }
      d.Discard(bestLen == 0 ? 1 : bestLen);
    }
    EXPECT_GT(matches, 100) << c.cap;
  }
}

TEST(HashTable, ChainsForgetPositionsOutsideTheDictionary) {
  // With a 4096-byte dictionary only the recent occurrences remain reachable.
  std::string history;
  std::vector<int64_t> starts;
  for (int i = 0; i < 40; i++) {
    starts.push_back(static_cast<int64_t>(history.size()));
    history += "wxyz" + filler(300, static_cast<char>(i));
  }
  fixture f(history, "zzzz", 4096);
  std::array<int64_t, 16> pos{};
  int32_t n = f.ht->Matches(xio::AsBytes("wxyz"), pos);
  int64_t tail = static_cast<int64_t>(history.size()) - 4 + 1 - 4096;
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(pos[i], starts[39 - i]);
    EXPECT_GE(pos[i], tail);
  }
  EXPECT_LT(n, 16);
}

TEST(HashTable, TableSizes) {
  struct tc {
    uint32_t capacity;
    int32_t exponent;
  } cases[] = {{1, 9}, {1000, 9}, {4096, 11}, {1 << 20, 19}, {8 << 20, 20}, {1u << 30, 20}};
  for (auto& c : cases) EXPECT_EQ(hashTableExponent(c.capacity), c.exponent) << c.capacity;
  for (int32_t cap : {4096, 1 << 20}) {
    auto h = newHashTable(cap, 4);
    ASSERT_FALSE(h.err);
    EXPECT_EQ(h.value->Slots(), int64_t{1} << hashTableExponent(static_cast<uint32_t>(cap)));
  }
}

TEST(HashTable, ConstructorErrors) {
  struct tc {
    int32_t capacity, wordLen;
    const char* err;
  } cases[] = {
      {0, 4, "newHashTable: capacity must not be negative"},
      {-5, 4, "newHashTable: capacity must not be negative"},
      {4096, 5, "newHashTable: argument wordLen out of range"},
      {4096, 0, "newHashTable: argument wordLen out of range"},
  };
  for (auto& c : cases) {
    auto h = newHashTable(c.capacity, c.wordLen);
    ASSERT_TRUE(h.err) << c.capacity << " " << c.wordLen;
    EXPECT_EQ(h.err.message(), c.err);
  }
  for (int32_t wl = 1; wl <= 4; wl++) EXPECT_FALSE(newHashTable(4096, wl).err);
}


// A matcher that indexed few positions zeroes them again when it ends, and its
// tables are handed out as new ones; one that indexed more than its
// dictionary holds gives them back to the system. Either way the next tables
// are all zero.
TEST(HashTable, TablesComeBackZeroed) {
  constexpr int32_t cap = 1 << 16;
  struct Case {
    size_t n;
    bool reused;
  } cases[] = {{0, true}, {3, true}, {4, true}, {1000, true}, {20000, true}, {cap + 5000, false}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    auto m = newHashTable(cap, 4);
    ASSERT_FALSE(m.err);
    hashTable* ht = m.value.get();
    const size_t entries = hashTableTest::headEntries(ht);
    const void* heads = hashTableTest::heads(ht);
    const void* deltas = hashTableTest::deltas(ht);
    auto d = newEncoderDict(cap, 4096, std::move(m.value));
    ASSERT_FALSE(d.err);
    std::vector<uint8_t> data(c.n);
    for (auto& b : data) b = static_cast<uint8_t>('a' + rng() % 6);
    for (size_t i = 0; i < data.size();) {
      auto w = d.value->Write(std::span<const uint8_t>(data).subspan(i));
      i += w.n;
      while (d.value->Buffered() > 0) d.value->Discard(std::min<int32_t>(d.value->Buffered(), maxMatchLen));
    }
    d.value.reset();
    auto t = allocTable<uint32_t>(entries);
    auto dl = allocTable<uint32_t>(static_cast<size_t>(cap));
    // (Memory given back may come again from the system at the same place,
    // so only the reuse is checked by address.)
    if (c.reused) {
      EXPECT_TRUE(t.get() == heads && dl.get() == deltas) << c.n;
    }
    for (size_t i = 0; i < entries; i++) ASSERT_EQ(t[i], 0u) << c.n << " head entry " << i;
    for (size_t i = 0; i < static_cast<size_t>(cap); i++) ASSERT_EQ(dl[i], 0u) << c.n << " delta " << i;
  }
}

}  // namespace
}  // namespace lzma
