#include "lzma/hashtable.h"

#include <bit>
#include <cstdlib>

#include "internal/xio/fatal.h"
#include "lzma/encoderdict.h"

namespace lzma {

namespace {
constexpr int32_t minTableExponent = 9;
constexpr int32_t maxTableExponent = 20;
}  // namespace

std::function<std::unique_ptr<hash::Roller>(int32_t n)> newRoller = [](int32_t n) {
  return std::unique_ptr<hash::Roller>(hash::NewCyclicPoly(n));
};

int32_t hashTableExponent(uint32_t n) {
  int32_t e = 30 - std::countl_zero(n);
  if (e < minTableExponent) e = minTableExponent;
  if (e > maxTableExponent) e = maxTableExponent;
  return e;
}

xio::Result<std::unique_ptr<hashTable>> newHashTable(int32_t capacity, int32_t wordLen) {
  if (capacity < 1) return {nullptr, xio::Error::New("newHashTable: capacity must not be negative")};
  int32_t e = hashTableExponent(static_cast<uint32_t>(capacity));
  if (wordLen < 1 || wordLen > 4) {
    return {nullptr, xio::Error::New("newHashTable: argument wordLen out of range")};
  }
  int64_t slots = int64_t{1} << e;
  if (slots <= 0) xio::Panicf("newHashTable: exponent is too large");
  std::unique_ptr<hashTable> h(new hashTable());
  // Zeroed by the allocator, so pages never touched cost no memory.
  h->t.reset(static_cast<int64_t*>(std::calloc(static_cast<size_t>(slots), sizeof(int64_t))));
  h->data.reset(static_cast<uint32_t*>(std::calloc(static_cast<size_t>(capacity), sizeof(uint32_t))));
  if (!h->t || !h->data) {
    return {nullptr, xio::Error::Errorf("newHashTable: cannot allocate tables for capacity %d", capacity)};
  }
  h->capacity = capacity;
  h->mask = static_cast<uint64_t>(slots - 1);
  h->hoff = -wordLen;
  h->wordLen = wordLen;
  h->wr = newRoller(wordLen);
  h->hr = newRoller(wordLen);
  h->wrFast = dynamic_cast<hash::CyclicPoly*>(h->wr.get());
  h->hrFast = dynamic_cast<hash::CyclicPoly*>(h->hr.get());
  return {std::move(h), xio::Error()};
}

xio::IOResult hashTable::Write(std::span<const uint8_t> b) {
  for (uint8_t c : b) WriteByte(c);
  return {b.size(), xio::Error()};
}

uint64_t hashTable::hashWord(std::span<const uint8_t> w) {
  uint64_t h = 0;
  for (uint8_t c : w) h = hrFast ? hrFast->Roll(c) : hr->RollByte(c);
  return h;
}

int32_t hashTable::getMatches(uint64_t h, std::span<int64_t> positions) {
  if (hoff < 0 || positions.empty()) return 0;
  int64_t tail = hoff + 1 - buffered();
  int64_t pos = t[h & mask] - 1;
  if (pos < tail) return 0;
  int64_t idx = pos % capacity;
  int32_t n = 0;
  for (;;) {
    positions[static_cast<size_t>(n++)] = pos;
    if (static_cast<size_t>(n) == positions.size()) break;
    uint32_t u = data[idx];
    if (u == 0) break;
    pos -= u;
    if (pos < tail) break;
    idx -= u;
    if (idx < 0) idx += capacity;
  }
  return n;
}

int32_t hashTable::Matches(std::span<const uint8_t> w, std::span<int64_t> positions) {
  if (w.size() != static_cast<size_t>(wordLen)) xio::Panicf("byte slice must have length %d", wordLen);
  return getMatches(hashWord(w), positions);
}

operation hashTable::NextOp(std::array<uint32_t, 4> rep) {
  std::span<const uint8_t> d = dict->Lookahead(scratch);
  int32_t np = 0;
  if (d.size() >= static_cast<size_t>(wordLen)) np = Matches(d.first(static_cast<size_t>(wordLen)), p);
  int32_t nd = 0;
  for (int32_t i = 1; i <= shortDists; i++) distances[static_cast<size_t>(nd++)] = i;
  int64_t head = dict->Pos();
  for (int32_t i = 0; i < np; i++) {
    int64_t dist = head - p[static_cast<size_t>(i)];
    if (dist > shortDists) distances[static_cast<size_t>(nd++)] = dist;
  }
  int64_t bestDist = 0;
  int32_t bestLen = 0;
  int64_t dictLen = dict->DictLen();
  int32_t dataLen = static_cast<int32_t>(d.size());
  for (int32_t i = 0; i < nd; i++) {
    int64_t dist = distances[static_cast<size_t>(i)];
    if (dist > dictLen) continue;
    if (dict->HistoryByte(dist, bestLen) != d[static_cast<size_t>(bestLen)]) continue;
    int32_t n = dict->MatchLen(dist, d);
    if (n == 0) continue;
    if (n == 1 && static_cast<uint32_t>(dist - 1) != rep[0]) continue;
    if (n > bestLen) {
      bestDist = dist;
      bestLen = n;
      if (n == dataLen) break;
    }
  }
  if (bestLen == 0) return lit{d[0]};
  return match{bestDist, bestLen};
}

}  // namespace lzma
