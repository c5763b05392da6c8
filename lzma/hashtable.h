// The hash-table match finder.
//
// Every word of wordLen bytes that enters the dictionary is indexed under a
// rolling hash: a head table gives the most recent position for each hash
// slot and a ring of deltas chains each position to the previous one in the
// same slot. NextOp tries the distances 1 to 8 and up to 16 recent positions
// of the word at the head and greedily takes the longest match.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "internal/hash/cyclic_poly.h"
#include "internal/xio/error.h"
#include "lzma/matcher.h"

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

  operation NextOp(std::array<uint32_t, 4> rep) override;
  void SetDict(encoderDict* d) override { dict = d; }
  xio::IOResult Write(std::span<const uint8_t> p) override;

  // Indexes one byte.
  void WriteByte(uint8_t b) {
    uint64_t h = wrFast ? wrFast->Roll(b) : wr->RollByte(b);
    hoff++;
    putEntry(h, hoff);
  }

  // Stores into positions the stream positions of earlier occurrences of the
  // word p (exactly wordLen bytes), most recent first; returns their count.
  int32_t Matches(std::span<const uint8_t> p, std::span<int64_t> positions);

  // The number of head-table slots.
  int64_t Slots() const { return static_cast<int64_t>(mask) + 1; }

 private:
  friend xio::Result<std::unique_ptr<hashTable>> newHashTable(int32_t, int32_t);
  hashTable() = default;

  void putEntry(uint64_t h, int64_t pos) {
    if (pos < 0) return;
    uint64_t s = h & mask;
    int64_t old = t[s] - 1;
    t[s] = pos + 1;
    uint32_t delta = 0;
    if (old >= 0) {
      int64_t d = pos - old;
      if (d <= 0xFFFFFFFF && d <= buffered()) delta = static_cast<uint32_t>(d);
    }
    data[front] = delta;
    if (++front == capacity) front = 0;
  }
  // The number of positions whose deltas the chain ring still holds.
  int64_t buffered() const {
    int64_t n = hoff + 1;
    if (n < 0) return 0;
    return n > capacity ? capacity : n;
  }
  uint64_t hashWord(std::span<const uint8_t> p);
  int32_t getMatches(uint64_t h, std::span<int64_t> positions);

  encoderDict* dict = nullptr;
  std::unique_ptr<int64_t[], void (*)(void*)> t{nullptr, std::free};
  std::unique_ptr<uint32_t[], void (*)(void*)> data{nullptr, std::free};
  int32_t capacity = 0;  // entries of data
  int32_t front = 0;
  uint64_t mask = 0;
  int64_t hoff = 0;
  int32_t wordLen = 0;
  std::unique_ptr<hash::Roller> wr;
  std::unique_ptr<hash::Roller> hr;
  hash::CyclicPoly* wrFast = nullptr;  // wr when it is a CyclicPoly
  hash::CyclicPoly* hrFast = nullptr;
  std::array<int64_t, maxMatches> p{};
  std::array<int64_t, shortDists + maxMatches> distances{};
  std::array<uint8_t, maxMatchLen> scratch{};
};

// A hash-table matcher for a dictionary of the given capacity over words of
// wordLen (1 to 4) bytes. Fails with "newHashTable: capacity must not be
// negative" for capacity < 1 and "newHashTable: argument wordLen out of range".
xio::Result<std::unique_ptr<hashTable>> newHashTable(int32_t capacity, int32_t wordLen);

}  // namespace lzma
