// The hash-table match finder.
//
// Every word of wordLen bytes that enters the dictionary is indexed under a
// rolling hash. Each hash slot keeps its most recent position (for large
// dictionaries its 12 most recent, newest first) in a bucket, and a ring of
// deltas chains every position to the previous one in the same slot. A
// lookup thus reads the recent positions from one or two cache lines and
// walks the chain only beyond them. Positions that fell out of the
// dictionary are cut off when they are read. NextOp tries the distances 1 to
// 8 and up to 16 positions of the word at the head and greedily takes the
// longest match.
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "internal/hash/cyclic_poly.h"
#include "internal/xio/error.h"
#include "lzma/matcher.h"
#include "lzma/tablealloc.h"

namespace lzma {

// The factory of rolling hashes used by the hash-table matcher.
extern std::function<std::unique_ptr<hash::Roller>(int32_t n)> newRoller;

// The head-table exponent for a dictionary of capacity n: about half as many
// slots as dictionary bytes, within 2^9 to 2^20.
int32_t hashTableExponent(uint32_t n);

class hashTable final : public matcher {
 public:
  static constexpr int32_t maxMatches = 16;
  static constexpr int32_t shortDists = 8;

  // Zeroes the entries this matcher touched when they are few and still
  // known, so that its tables go back for reuse instead of being unmapped.
  ~hashTable() override;

  operation NextOp(std::array<uint32_t, 4> rep) override;
  void SetDict(encoderDict* d) override { dict = d; }
  xio::IOResult Write(std::span<const uint8_t> p) override;

  // Indexes one byte.
  void WriteByte(uint8_t b) {
    recent = recent << 8 | b;
    uint64_t h = fast4 ? hash4(recent) : wr->RollByte(b);
    hoff++;
    putEntry(h, hoff, firstByte());
  }

  // Stores into positions the stream positions of earlier words in the hash
  // slot of the word p (exactly wordLen bytes), most recent first, as many as
  // fit and only those still in the dictionary; returns their count.
  int32_t Matches(std::span<const uint8_t> p, std::span<int64_t> positions);

  // The number of hash slots.
  int64_t Slots() const { return static_cast<int64_t>(mask) + 1; }

 private:
  friend xio::Result<std::unique_ptr<hashTable>> newHashTable(int32_t, int32_t);
  friend struct hashTableTest;
  hashTable() = default;

  // A slot's most recent positions, newest first, each stored as position -
  // base + 1 above a tag of tagBits bits; 0 marks an empty entry. A chain
  // entry holds the gap to the previous position above that position's tag.
  // The tag is the low bits of the word's first byte: a candidate whose tag
  // differs from the lookahead's first byte matches nothing, so it is passed
  // over without reading the history it points to, which for a large
  // dictionary mostly misses the cache. Small dictionaries keep 1 per slot,
  // so that their tables take no more memory than the chain needs; from
  // bigBucketCap on, where the table's size no longer grows with the
  // dictionary, 12, so that a lookup rarely walks the chain, whose every
  // step is a cache miss that waits for the one before.
  static constexpr int32_t smallBucket = 1;
  static constexpr int32_t bigBucket = 12;
  static constexpr int32_t bigBucketCap = 8 << 20;

  // Until an input has used sparseMaxSlots slots, the buckets of a large
  // table live in a small map keyed by slot number: a short input then
  // touches a few KiB instead of pages all over a table of tens of MiB, and
  // the table goes back for reuse untouched. The slot numbers, and so the
  // matches, are the same in both forms.
  static constexpr uint64_t sparseFromSlots = uint64_t{1} << 16;
  static constexpr size_t sparseMaxSlots = size_t{1} << 13;

  uint32_t* bucket(uint64_t h) {
    if (sparse) [[unlikely]] return sparseBucket(h & mask);
    return t.get() + (h & mask) * uint64_t(bucketLen);
  }
  // The bucket of hash h, for reading only.
  const uint32_t* findBucket(uint64_t h) const {
    if (sparse) [[unlikely]] return sparseFind(h & mask);
    return t.get() + (h & mask) * uint64_t(bucketLen);
  }
  // The map's bucket of slot, added if missing; moves every bucket into the
  // table once the map is full.
  uint32_t* sparseBucket(uint64_t slot);
  // The map's bucket of slot, or an empty one.
  const uint32_t* sparseFind(uint64_t slot) const;
  // The index in sparseKeys of slot, or of the free entry where it belongs.
  size_t sparseIndex(uint64_t slot) const;
  void sparseGrow();
  // Starts loading the bucket of hash h (it may span two cache lines).
  // Always inlined: as a call of its own, the compiler may take it for a
  // function without effects and drop it.
  [[gnu::always_inline]] void prefetchBucket(uint64_t h, int rw = 0) const {
    if (sparse) return;  // the map is small enough to stay in the cache
    const uint32_t* b = findBucket(h);
    bool two = bucketLen == bigBucket;
    if (rw) {
      __builtin_prefetch(b, 1);
      if (two) __builtin_prefetch(b + bigBucket - 1, 1);
    } else {
      __builtin_prefetch(b);
      if (two) __builtin_prefetch(b + bigBucket - 1);
    }
  }

  // Indexes the word that begins at pos, whose first byte is first.
  void putEntry(uint64_t h, int64_t pos, uint32_t first) {
    if (pos < 0) return;
    if (pos - base >= rebaseAt) rebase(pos);
    uint32_t* b = bucket(h);
    uint32_t link = 0;
    if (b[0] != 0) {
      // A gap as large as the dictionary or larger leads to a position the
      // dictionary no longer holds: the chain ends there. (A gap never
      // exceeds the positions indexed, as no position lies below 0.)
      int64_t d = pos - entryPos(b[0]);
      if (d < capacity) link = static_cast<uint32_t>(d) << tagBits | (b[0] & tagMask);
    }
    data[front] = link;
    if (++front == capacity) front = 0;
    if (bucketLen == bigBucket) std::memmove(b + 1, b, sizeof(uint32_t) * size_t(bigBucket - 1));
    b[0] = static_cast<uint32_t>(pos - base + 1) << tagBits | (first & tagMask);
  }
  // The position of a nonzero bucket entry.
  int64_t entryPos(uint32_t e) const { return static_cast<int64_t>(e >> tagBits) - 1 + base; }
  // The first byte of the word that ends with the last byte indexed.
  uint32_t firstByte() const { return (recent >> firstShift) & 0xFF; }
  // Moves base up to the oldest position still in the dictionary, dropping
  // older entries, so stored offsets keep fitting 32 bits.
  void rebase(int64_t pos);
  // The number of most recent positions the dictionary still holds.
  int64_t buffered() const {
    int64_t n = hoff + 1;
    if (n < 0) return 0;
    return n > capacity ? capacity : n;
  }
  uint64_t hashWord(std::span<const uint8_t> p);
  // The hash of the wordLen bytes at p.
  uint64_t wordHash(const uint8_t* p) {
    if (fast4) return hash4(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
    return hashWord(std::span<const uint8_t>(p, static_cast<size_t>(wordLen)));
  }
  // The hash of the 4-byte word w, its first byte highest, equal to what
  // rolling its bytes in gives.
  static uint64_t hash4(uint32_t w) { return hash::WindowHash4(w); }
  bool clearTouched();
  void useHugePages();
  int32_t getMatches(uint64_t h, std::span<int64_t> positions);

  encoderDict* dict = nullptr;
  tablePtr<uint32_t> t;     // bucketLen entries per slot
  bool sparse = false;      // the buckets are in the map below, t untouched
  std::vector<uint32_t> sparseKeys;     // slot + 1, or 0 for a free entry
  std::vector<uint32_t> sparseEntries;  // bucketLen entries per key
  size_t sparseUsed = 0;
  int32_t bucketLen = smallBucket;
  tablePtr<uint32_t> data;  // chain deltas, position pos at pos mod capacity
  int64_t base = 0;         // the position stored as 1
  int64_t rebaseAt = 0xFFFFFFFE;  // the offset from base that forces a rebase
  int32_t tagBits = 0;      // at most 8, fewer where positions need the bits
  uint32_t tagMask = 0;
  uint32_t recent = 0;      // the last bytes indexed, the newest lowest
  int32_t firstShift = 0;   // 8 * (wordLen - 1)
  int32_t capacity = 0;     // of the dictionary and of data
  int32_t front = 0;        // the index in data of the next position
  uint64_t mask = 0;
  int64_t hoff = 0;
  int32_t wordLen = 0;
  int32_t ahead = 1;        // the words after an operation whose buckets NextOp loads
  int64_t prefetchedTo = 0;  // the words before this position had their buckets loaded
  bool hugePages = false;  // the tables were moved to huge pages
  std::unique_ptr<hash::Roller> wr;
  std::unique_ptr<hash::Roller> hr;
  hash::CyclicPoly* wrFast = nullptr;  // wr when it is a CyclicPoly
  hash::CyclicPoly* hrFast = nullptr;
  // Both rollers are cyclic polynomials over 4 bytes: words are hashed from
  // recent and from the lookahead directly, and wr is not used.
  bool fast4 = false;
  std::array<int64_t, maxMatches> p{};
  std::array<int64_t, shortDists + maxMatches> distances{};
  std::array<uint8_t, maxMatchLen> scratch{};
};

// A hash-table matcher for a dictionary of the given capacity over words of
// wordLen (1 to 4) bytes. Fails with "newHashTable: capacity must not be
// negative" for capacity < 1 and "newHashTable: argument wordLen out of range".
xio::Result<std::unique_ptr<hashTable>> newHashTable(int32_t capacity, int32_t wordLen);

}  // namespace lzma
