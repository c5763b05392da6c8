#include "lzma/hcfinder.h"

#include <algorithm>
#include <array>
#include <bit>

#include "lzma/operation.h"

namespace lzma {

namespace {
// Inputs that reach this position get their tables on huge pages: from here
// on the chains are read at random.
constexpr int64_t hugePagesFrom = int64_t{1} << 20;
}  // namespace

xio::Result<std::unique_ptr<hcFinder>> hcFinder::make(int32_t dictCap, int32_t depth, int32_t niceLen) {
  if (dictCap < 1) return {nullptr, xio::Error::New("hcFinder: dictionary capacity must be positive")};
  if (depth < 1 || niceLen < minMatchLen || niceLen > maxMatchLen) {
    return {nullptr, xio::Error::New("hcFinder: depth or nice length out of range")};
  }
  std::unique_ptr<hcFinder> f(new hcFinder());
  f->dictCap_ = dictCap;
  f->depth_ = depth;
  f->nice_ = niceLen;
  // A search that ends at a short match is a fast one, and its finder also
  // spares itself the inside of long matches.
  if (niceLen <= sparseNiceLen) f->sparseRun_ = sparseRun;
  // One bucket per 16 dictionary positions: buckets of 8 hold half as many
  // positions as the dictionary, in twice its size, buckets of 16 as many in
  // four times. Depths beyond 16 take the smaller buckets, as their chain
  // ring reaches the older positions anyway.
  f->waysLog_ = depth > 8 && depth <= 16 ? 4 : 3;
  int32_t bits = std::bit_width(static_cast<uint32_t>(dictCap - 1)) - 4;
  f->hashBits_ = static_cast<uint32_t>(std::clamp(bits, 8, 22));
  f->head_ = allocTable<uint32_t>(size_t{1} << (f->hashBits_ + f->waysLog_));
  f->h3_ = allocTable<uint32_t>(size_t{1} << h3Bits);
  if (!f->h3_) f->head_.reset();
  if (depth > (1 << f->waysLog_)) {
    size_t chainLen = std::bit_ceil(static_cast<uint32_t>(dictCap));
    f->chainMask_ = chainLen - 1;
    f->chain_ = allocTable<uint32_t>(chainLen);
    if (!f->chain_) f->head_.reset();
  }
  if (!f->head_) {
    return {nullptr, xio::Error::Errorf("hcFinder: cannot allocate tables for capacity %d", dictCap)};
  }
  return {std::move(f), xio::Error()};
}

void hcFinder::rebase(int64_t pos) {
  int64_t newBase = pos - dictCap_;
  if (newBase <= base_) return;
  uint32_t shift = static_cast<uint32_t>(newBase - base_);
  auto move = [shift](uint32_t* t, size_t n) {
    for (size_t i = 0; i < n; i++) t[i] = t[i] <= shift ? 0 : t[i] - shift;
  };
  move(head_.get(), size_t{1} << (hashBits_ + waysLog_));
  move(h3_.get(), size_t{1} << h3Bits);
  if (chain_) move(chain_.get(), chainMask_ + 1);
  base_ = newBase;
}

matchPair hcFinder::Find(const ringView& r, int64_t pos, int64_t end, uint32_t limit, uint32_t dictLen) {
  if (!hugePages_ && pos >= hugePagesFrom) {
    hugePages_ = true;
    useHugePages(head_);
    if (chain_) useHugePages(chain_);
  }
  IndexTo(r, pos, end);
  matchPair best{0, 0};
  if (pos + 4 > end || limit < minMatchLen) {
    if (next_ == pos) next_++;
    return best;
  }
  uint32_t ip = r.index(pos);
  uint32_t word = read4(r, ip);
  if (next_ == pos && pos - base_ >= rebaseAt) [[unlikely]] rebase(pos);
  uint32_t* b = bucket(word);
  const int ways = 1 << waysLog_;
  std::array<uint32_t, maxWays> ring;
  // Copied at a fixed size, as in push.
  if (ways == 8) {
    std::memcpy(ring.data(), b, sizeof(uint32_t) * 8);
  } else {
    std::memcpy(ring.data(), b, sizeof(uint32_t) * 16);
  }
  uint32_t v3 = h3_[hash3(word)];
  if (next_ == pos) {
    insert(pos, word);
    next_++;
  }
  uint32_t stop = std::min<uint32_t>(limit, static_cast<uint32_t>(nice_));
  // The bucket's candidates, their bytes loaded at once.
  std::array<uint32_t, maxWays> dists;
  int nd = 0;
  bool full = true;  // the bucket's oldest entry may have older ones in the chain
  const int searched = std::min(ways, depth_);
  for (int k = 0; k < searched; k++) {
    uint32_t v = ring[static_cast<size_t>(k)];
    if (v == 0) {
      full = false;
      break;
    }
    int64_t cand = base_ + v - 1;
    if (cand >= pos) continue;  // indexed after pos, before this search of it
    uint64_t dist = static_cast<uint64_t>(pos - cand);
    if (dist > dictLen) {
      full = false;
      break;
    }
    __builtin_prefetch(r.data + r.back(ip, static_cast<uint32_t>(dist)));
    dists[static_cast<size_t>(nd++)] = static_cast<uint32_t>(dist);
  }
  auto tryDist = [&](uint32_t dist) {
    uint32_t ci = r.back(ip, dist);
    // A longer match must agree at the byte just past the best one.
    if (r.at(ci + best.len) != r.at(ip + best.len)) return false;
    uint32_t n = r.matchLen(ci, ip, 0, limit);
    if (n > best.len) {
      best = {n, dist};
      if (n >= stop) return true;
    }
    return false;
  };
  // A three-byte match close by, which the four-byte buckets miss.
  if (v3 != 0 && base_ + v3 - 1 < pos) {
    uint64_t dist = static_cast<uint64_t>(pos - (base_ + v3 - 1));
    if (dist <= maxDist3 && dist <= dictLen) {
      uint32_t ci = r.back(ip, static_cast<uint32_t>(dist));
      uint32_t n = r.matchLen(ci, ip, 0, std::min<uint32_t>(limit, 3));
      if (n == 3) best = {3, static_cast<uint32_t>(dist)};
    }
  }
  bool done = false;
  for (int k = 0; k < nd && !done; k++) done = tryDist(dists[static_cast<size_t>(k)]);
  if (!done && full && chain_ && depth_ > ways) {
    uint32_t v = chain_[static_cast<size_t>(base_ + ring[size_t(ways - 1)] - 1) & chainMask_];
    uint32_t prev = ring[size_t(ways - 1)];
    for (int32_t d = depth_ - ways; d > 0 && v != 0 && v < prev && !done; d--) {
      prev = v;
      int64_t cand = base_ + v - 1;
      v = chain_[static_cast<size_t>(cand) & chainMask_];
      uint64_t dist = static_cast<uint64_t>(pos - cand);
      if (dist > dictLen) break;
      // The next candidate's bytes are loaded while this one is compared.
      if (v != 0 && v < prev) {
        uint64_t nx = static_cast<uint64_t>(pos - (base_ + v - 1));
        if (nx < static_cast<uint64_t>(r.len)) __builtin_prefetch(r.data + r.back(ip, static_cast<uint32_t>(nx)));
      }
      done = tryDist(static_cast<uint32_t>(dist));
    }
  }
  if (best.len < minMatchLen) best = {0, 0};
  return best;
}

}  // namespace lzma
