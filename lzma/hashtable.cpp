#include "lzma/hashtable.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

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
  h->bucketLen = capacity >= hashTable::bigBucketCap ? hashTable::bigBucket : hashTable::smallBucket;
  h->t = allocTable<uint32_t>(static_cast<size_t>(slots) * static_cast<size_t>(h->bucketLen));
  h->data = allocTable<uint32_t>(static_cast<size_t>(capacity));
  if (!h->t || !h->data) {
    return {nullptr, xio::Error::Errorf("newHashTable: cannot allocate tables for capacity %d", capacity)};
  }
  h->capacity = capacity;
  h->mask = static_cast<uint64_t>(slots - 1);
  if (static_cast<uint64_t>(slots) >= hashTable::sparseFromSlots) {
    h->sparse = true;
    h->sparseKeys.assign(256, 0);
    h->sparseEntries.assign(256 * static_cast<size_t>(h->bucketLen), 0);
  }
  // Stored positions need one bit more than the dictionary's positions, so
  // that a rebase is due only after about a dictionary's worth of input; the
  // bits left over, at most 8, hold the tag.
  int32_t posBits = std::bit_width(static_cast<uint32_t>(capacity - 1)) + 1;
  h->tagBits = std::clamp(32 - posBits, 0, 8);
  h->tagMask = (uint32_t{1} << h->tagBits) - 1;
  h->rebaseAt = std::min<int64_t>(0xFFFFFFFE, (int64_t{1} << (32 - h->tagBits)) - 2);
  h->firstShift = 8 * (wordLen - 1);
  // The tables of large dictionaries miss the cache most: their buckets are
  // loaded furthest ahead.
  h->ahead = h->bucketLen == hashTable::bigBucket ? 4 : 2;
  h->hoff = -wordLen;
  h->wordLen = wordLen;
  h->wr = newRoller(wordLen);
  h->hr = newRoller(wordLen);
  h->wrFast = dynamic_cast<hash::CyclicPoly*>(h->wr.get());
  h->hrFast = dynamic_cast<hash::CyclicPoly*>(h->hr.get());
  h->fast4 = wordLen == 4 && h->wrFast && h->hrFast;
  return {std::move(h), xio::Error()};
}

hashTable::~hashTable() {
  if (clearTouched()) {
    markClean(t);
    markClean(data);
  }
}

// The words indexed are those at positions 0 to hoff. While none was dropped
// (no rebase, no wrap of the delta ring) and the dictionary still holds them
// all, their slots can be found again by hashing them, which costs far less
// for a small input than zeroing the whole table.
size_t hashTable::sparseIndex(uint64_t slot) const {
  size_t m = sparseKeys.size() - 1;
  // Slot numbers are hash bits already: their low bits spread well.
  for (size_t i = static_cast<size_t>(slot) & m;; i = (i + 1) & m) {
    if (sparseKeys[i] == 0 || sparseKeys[i] == slot + 1) return i;
  }
}

const uint32_t* hashTable::sparseFind(uint64_t slot) const {
  static const uint32_t empty[bigBucket] = {};
  size_t i = sparseIndex(slot);
  if (sparseKeys[i] == 0) return empty;
  return sparseEntries.data() + i * static_cast<size_t>(bucketLen);
}

void hashTable::sparseGrow() {
  std::vector<uint32_t> keys(sparseKeys.size() * 2, 0);
  std::vector<uint32_t> entries(keys.size() * static_cast<size_t>(bucketLen), 0);
  keys.swap(sparseKeys);
  entries.swap(sparseEntries);
  size_t bl = static_cast<size_t>(bucketLen);
  for (size_t i = 0; i < keys.size(); i++) {
    if (keys[i] == 0) continue;
    size_t j = sparseIndex(keys[i] - 1);
    sparseKeys[j] = keys[i];
    std::copy_n(entries.data() + i * bl, bl, sparseEntries.data() + j * bl);
  }
}

uint32_t* hashTable::sparseBucket(uint64_t slot) {
  size_t bl = static_cast<size_t>(bucketLen);
  size_t i = sparseIndex(slot);
  if (sparseKeys[i] != 0) return sparseEntries.data() + i * bl;
  if (sparseUsed == sparseMaxSlots) {
    // The input is no longer small: the buckets move to the table, which
    // goes on huge pages before its first page is touched, as it will be
    // read at random from now on.
    if (!hugePages) useHugePages();
    for (size_t k = 0; k < sparseKeys.size(); k++) {
      if (sparseKeys[k] == 0) continue;
      std::copy_n(sparseEntries.data() + k * bl, bl, t.get() + (sparseKeys[k] - 1) * uint64_t(bl));
    }
    sparse = false;
    std::vector<uint32_t>().swap(sparseKeys);
    std::vector<uint32_t>().swap(sparseEntries);
    return t.get() + slot * uint64_t(bl);
  }
  if (2 * (sparseUsed + 1) > sparseKeys.size()) {
    sparseGrow();
    i = sparseIndex(slot);
  }
  sparseUsed++;
  sparseKeys[i] = static_cast<uint32_t>(slot + 1);
  return sparseEntries.data() + i * bl;
}

bool hashTable::clearTouched() {
  if (!t || !data || !dict) return false;
  if (sparse) {
    // The table itself was never written.
    int64_t n = hoff + 1;
    if (n > capacity || base != 0) return false;
    if (n > 0) std::fill_n(data.get(), static_cast<size_t>(n), uint32_t{0});
    return true;
  }
  if (!wrFast || base != 0) return false;
  int64_t n = hoff + 1;  // positions indexed
  if (n <= 0) return true;
  if (n > capacity) return false;
  int64_t head = dict->Pos();
  if (head != hoff + wordLen || dict->Len() < head) return false;
  size_t slots = static_cast<size_t>(mask) + 1;
  if (static_cast<size_t>(n) > slots / 8) {
    std::fill_n(t.get(), slots * static_cast<size_t>(bucketLen), uint32_t{0});
  } else {
    std::array<uint8_t, 4> w{};
    std::span<const uint8_t> word(w.data(), static_cast<size_t>(wordLen));
    for (int64_t pos = 0; pos < n; pos++) {
      for (int32_t k = 0; k < wordLen; k++) w[static_cast<size_t>(k)] = dict->ByteAt(head - pos - k);
      std::fill_n(bucket(hash::WindowHash(word)), bucketLen, uint32_t{0});
    }
  }
  std::fill_n(data.get(), static_cast<size_t>(n), uint32_t{0});
  return true;
}

// Inputs of this many positions and more get their tables on huge pages.
constexpr int64_t hugePagesFrom = int64_t{1} << 20;

void hashTable::useHugePages() {
  hugePages = true;
  lzma::useHugePages(t);
  lzma::useHugePages(data);
}

xio::IOResult hashTable::Write(std::span<const uint8_t> b) {
  if (!hugePages && hoff >= hugePagesFrom) useHugePages();
  // NextOp started loading the buckets of these words when it chose the
  // operation that brings them in.
  if (fast4 && !sparse) {
    // putEntry with the fields in locals: the compiler cannot tell that the
    // stores into the tables leave them alone.
    uint32_t* tab = t.get();
    uint32_t* chain = data.get();
    const uint64_t msk = mask;
    const size_t bl = static_cast<size_t>(bucketLen);
    const int32_t tb = tagBits, cap = capacity;
    const uint32_t tm = tagMask;
    int64_t bs = base, pos = hoff;
    int32_t fr = front;
    uint32_t rc = recent;
    for (uint8_t c : b) {
      rc = rc << 8 | c;
      if (++pos < 0) continue;
      if (pos - bs >= rebaseAt) {
        rebase(pos);
        bs = base;
      }
      uint32_t* e = tab + (hash4(rc) & msk) * bl;
      uint32_t link = 0;
      if (uint32_t old = e[0]; old != 0) {
        int64_t gap = pos - (static_cast<int64_t>(old >> tb) - 1 + bs);
        if (gap < cap) link = static_cast<uint32_t>(gap) << tb | (old & tm);
      }
      chain[fr] = link;
      if (++fr == cap) fr = 0;
      if (bl == bigBucket) std::memmove(e + 1, e, sizeof(uint32_t) * size_t(bigBucket - 1));
      e[0] = static_cast<uint32_t>(pos - bs + 1) << tb | ((rc >> 24) & tm);
    }
    hoff = pos;
    front = fr;
    recent = rc;
  } else if (fast4) {
    for (uint8_t c : b) {
      recent = recent << 8 | c;
      putEntry(hash4(recent), ++hoff, recent >> 24);
    }
  } else {
    for (uint8_t c : b) WriteByte(c);
  }
  return {b.size(), xio::Error()};
}

uint64_t hashTable::hashWord(std::span<const uint8_t> w) {
  // Rolling exactly a window's worth of bytes into a cyclic polynomial gives
  // the hash of those bytes alone.
  if (hrFast && w.size() == static_cast<size_t>(wordLen)) return hash::WindowHash(w);
  uint64_t h = 0;
  for (uint8_t c : w) h = hrFast ? hrFast->Roll(c) : hr->RollByte(c);
  return h;
}

void hashTable::rebase(int64_t pos) {
  int64_t newBase = pos + 1 - capacity;
  if (newBase <= base) xio::Panicf("hashTable: cannot rebase");
  int64_t shift = newBase - base;
  uint32_t* e = sparse ? sparseEntries.data() : t.get();
  size_t n = sparse ? sparseEntries.size() : (static_cast<size_t>(mask) + 1) * static_cast<size_t>(bucketLen);
  for (size_t i = 0; i < n; i++) {
    uint32_t off = e[i] >> tagBits;
    e[i] = off <= shift ? 0 : (static_cast<uint32_t>(off - shift) << tagBits | (e[i] & tagMask));
  }
  base = newBase;
}

int32_t hashTable::getMatches(uint64_t h, std::span<int64_t> positions) {
  if (hoff < 0 || positions.empty()) return 0;
  int64_t tail = hoff + 1 - buffered();
  const uint32_t* b = findBucket(h);
  int32_t n = 0;
  int64_t pos = -1;
  for (int32_t k = 0; k < bucketLen; k++) {
    if (b[k] == 0) return n;
    pos = entryPos(b[k]);
    if (pos < tail) return n;
    positions[static_cast<size_t>(n++)] = pos;
    if (static_cast<size_t>(n) == positions.size()) return n;
  }
  // Older positions: follow the chain from the oldest one in the bucket.
  // Its delta lies (hoff - pos) entries before the newest one, at front - 1.
  int64_t idx = front - 1 - (hoff - pos);
  if (idx < 0) idx += capacity;
  for (;;) {
    uint32_t u = data[idx] >> tagBits;
    if (u == 0) break;
    pos -= u;
    if (pos < tail) break;
    positions[static_cast<size_t>(n++)] = pos;
    if (static_cast<size_t>(n) == positions.size()) break;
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
  if (d.empty()) xio::Panicf("hashTable.NextOp: index out of range: no data in buffer");
  int64_t head = dict->Pos();
  int64_t dictLen = dict->DictLen();
  int64_t bestDist = 0;
  int32_t bestLen = 0;
  int32_t dataLen = static_cast<int32_t>(d.size());
  // The ring in locals, which stores into this matcher's arrays cannot
  // change, so that the compiler keeps them in registers.
  const uint8_t* ring = dict->Ring();
  const int64_t ringLen = dict->RingLen(), rear = dict->RingHead();
  auto ringIndex = [&](int64_t dist, int64_t k) {
    int64_t i = rear - dist + k;
    if (i < 0) return i + ringLen;
    return i >= ringLen ? i - ringLen : i;
  };
  auto prefetchHistory = [&](int64_t dist) __attribute__((always_inline)) {
    __builtin_prefetch(ring + ringIndex(dist, 0));
  };
  // Tries the candidate at dist; true once a match spans the lookahead, so
  // that no later candidate can be longer.
  auto full = [&](int64_t dist) {
    if (ring[ringIndex(dist, bestLen)] != d[static_cast<size_t>(bestLen)]) return false;
    int32_t n = dict->MatchLen(dist, d);
    if (n == 0) return false;
    if (n == 1 && static_cast<uint32_t>(dist - 1) != rep[0]) return false;
    if (n > bestLen) {
      bestDist = dist;
      bestLen = n;
      if (n == dataLen) return true;
    }
    return false;
  };
  // The candidates in order: the distances 1 to 8, then the word's recent
  // positions from its bucket, then older ones along the chain. They are
  // tried as they come, so a match that spans the lookahead ends the search
  // before the positions it makes useless are looked up.
  bool done = false;
  if (dictLen >= shortDists && rear >= shortDists) {
    // The distances whose first byte differs match nothing: the eight bytes
    // before the head are compared with it at once, and only the equal ones
    // tried, nearest first. (Byte 7 of the word lies at distance 1.)
    uint64_t w;
    std::memcpy(&w, ring + rear - shortDists, sizeof w);
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    uint64_t x = w ^ (0x0101010101010101ULL * d[0]);
    uint64_t equal = ~(((x & low7) + low7) | x | low7);  // the top bit of each zero byte
    while (equal != 0 && !done) {
      int top = 63 - std::countl_zero(equal);
      done = full(shortDists - top / 8);
      equal &= ~(uint64_t{1} << top);
    }
  } else {
    int64_t shortMax = std::min<int64_t>(shortDists, dictLen);
    for (int64_t dist = 1; dist <= shortMax && !done; dist++) done = full(dist);
  }
  size_t wl = static_cast<size_t>(wordLen);
  if (!done && d.size() >= wl && hoff >= 0) {
    int64_t tail = hoff + 1 - buffered();
    uint32_t want = d[0] & tagMask;
    const uint32_t* b = findBucket(wordHash(d.data()));
    int32_t np = 0, nd = 0;
    int64_t pos = -1;
    bool more = true;  // the chain goes on beyond the bucket
    for (int32_t k = 0; k < bucketLen; k++) {
      if (b[k] == 0 || entryPos(b[k]) < tail) {
        more = false;
        break;
      }
      pos = entryPos(b[k]);
      np++;
      int64_t dist = head - pos;
      if (dist > shortDists && dist <= dictLen && (b[k] & tagMask) == want) {
        distances[static_cast<size_t>(nd++)] = dist;
        // The candidates lie anywhere in the dictionary: load them all at once.
        prefetchHistory(dist);
      }
    }
    bool chain = more && np < maxMatches && pos >= 0;
    // Along the chain every step waits for the one before; each candidate is
    // compared one step after its history was asked for, so that the two
    // loads overlap. The bucket's last candidate goes first in that line.
    int64_t pending = 0;
    if (chain && nd > 0) pending = distances[static_cast<size_t>(--nd)];
    for (int32_t i = 0; i < nd && !done; i++) done = full(distances[static_cast<size_t>(i)]);
    if (!done && chain) {
      // Its delta lies (hoff - pos) entries before the newest one, at front - 1.
      int64_t idx = front - 1 - (hoff - pos);
      if (idx < 0) idx += capacity;
      while (!done && np < maxMatches) {
        uint32_t u = data[static_cast<size_t>(idx)];
        uint32_t gap = u >> tagBits;
        if (gap == 0) break;
        pos -= gap;
        if (pos < tail) break;
        np++;
        int64_t dist = head - pos;
        if (dist > shortDists && dist <= dictLen && (u & tagMask) == want) {
          prefetchHistory(dist);
          if (pending != 0) done = full(pending);
          pending = dist;
        }
        idx -= gap;
        if (idx < 0) idx += capacity;
      }
      if (!done && pending != 0) done = full(pending);
    }
  }
  // The words of this operation are indexed once it is coded, and the next
  // lookups are for the words after it: start loading their buckets while it
  // is coded, for the next word and, guessing that literals follow, for a
  // few after it (each bucket once), so that a bucket has several
  // operations' time to arrive. When the next word's bucket was loaded by an
  // earlier call, the history bytes its candidates point to are loaded too.
  int64_t next = bestLen == 0 ? 1 : bestLen;
  int64_t nextHead = head + next;
  bool loaded = prefetchedTo > nextHead;
  int64_t from = std::max(head + 1, prefetchedTo);
  int64_t to = std::min<int64_t>(nextHead + ahead, head + dataLen - wordLen + 1);
  for (int64_t q = from; q < to; q++) prefetchBucket(wordHash(d.data() + (q - head)));
  if (to > prefetchedTo) prefetchedTo = to;
  if (ahead > 1 && loaded && nextHead < to) {
    const uint32_t* b = findBucket(wordHash(d.data() + next));
    uint32_t want = d[static_cast<size_t>(next)] & tagMask;
    for (int32_t k = 0; k < bucketLen && b[k] != 0; k++) {
      if ((b[k] & tagMask) != want) continue;
      int64_t dist = head - entryPos(b[k]);
      if (dist >= 1 && dist <= dictLen) prefetchHistory(dist);
    }
    // A full bucket goes on along the chain, at its oldest position.
    if (uint32_t e = b[bucketLen - 1]; e != 0 && hoff - entryPos(e) < capacity) {
      int64_t idx = front - 1 - (hoff - entryPos(e));
      __builtin_prefetch(data.get() + (idx < 0 ? idx + capacity : idx));
    }
  }
  if (bestLen == 0) return lit{d[0]};
  return match{bestDist, bestLen};
}

}  // namespace lzma
