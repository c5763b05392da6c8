#include "lzma/btfinder.h"

#include <algorithm>

#include "lzma/operation.h"

namespace lzma {

namespace {

constexpr uint32_t hashMul = 0x9E3779B1u;
// The farthest distances at which the two- and three-byte tables are used.
constexpr uint32_t shortDist2 = 1u << 12;
constexpr uint32_t shortDist3 = 1u << 18;
// Stored positions are rebased before they pass this value.
constexpr uint32_t rebaseAt = 0xFFFF0000u;
// Inputs from this size on have the large tables on huge pages.
constexpr int64_t hugePagesFrom = int64_t{1} << 20;

uint32_t log2Floor(uint32_t x) { return 31 - static_cast<uint32_t>(__builtin_clz(x)); }

}  // namespace

xio::Result<std::unique_ptr<btFinder>> btFinder::make(int32_t dictCap, int32_t depth, int32_t niceLen) {
  if (dictCap < 1) return {nullptr, xio::Error::New("lzma: dictionary capacity out of range")};
  std::unique_ptr<btFinder> f(new btFinder());
  f->dictCap_ = dictCap;
  f->depth_ = std::max(depth, 1);
  f->nice_ = std::clamp(niceLen, 4, maxMatchLen);
  f->cyc_ = static_cast<uint32_t>(dictCap) + lanes;
  f->h3Bits_ = 16;
  f->h4Bits_ = std::clamp(log2Floor(static_cast<uint32_t>(dictCap)) - 2, 12u, 22u);
  f->h2_ = allocTable<uint32_t>(size_t{1} << 16);
  f->h3_ = allocTable<uint32_t>(size_t{1} << f->h3Bits_);
  f->h4_ = allocTable<uint32_t>(size_t{1} << f->h4Bits_);
  f->son_ = allocTable<uint32_t>(size_t{2} * f->cyc_);
  f->ahead_.reset(new (std::nothrow) matchPair[size_t{lanes} * maxMatchPairs]);
  if (!f->h2_ || !f->h3_ || !f->h4_ || !f->son_ || !f->ahead_) {
    return {nullptr, xio::Error::New("lzma: cannot allocate the match finder's tables")};
  }
  return {std::move(f), xio::Error()};
}

int btFinder::Find(const ringView& r, int64_t pos, int64_t end, matchPair* out) {
  if (!hugePages_ && pos >= hugePagesFrom) {
    // The tree and the four-byte heads are read at random: on small pages
    // nearly every node would add a TLB miss to its cache miss.
    useHugePages(son_);
    useHugePages(h4_);
    hugePages_ = true;
  }
  if (pos >= aheadPos_ && pos < next_) {
    int k = static_cast<int>(pos - aheadPos_);
    int n = aheadCount_[k];
    std::copy_n(ahead_.get() + size_t{static_cast<uint32_t>(k)} * maxMatchPairs, n, out);
    aheadCount_[k] = 0;
    return n;
  }
  while (next_ < pos && next_ + 4 <= end) {
    insertBatch(r, end, static_cast<int>(std::min<int64_t>(pos - next_, lanes)), false);
  }
  if (next_ != pos || pos + 4 > end) return 0;
  // Positions that see a full match length ahead are searched in a batch;
  // their matches do not depend on how far the lookahead reaches.
  int count = 1;
  while (count < lanes && pos + count + maxMatchLen <= end) count++;
  insertBatch(r, end, count, true);
  int n = aheadCount_[0];
  std::copy_n(ahead_.get(), n, out);
  aheadCount_[0] = 0;
  return n;
}

void btFinder::Skip(int64_t pos, int64_t ringLen) {
  if (pos <= next_) return;
  int64_t n = pos - next_;
  next_ = pos;
  aheadPos_ = pos;
  nextIdx_ = static_cast<uint32_t>((nextIdx_ + n) % ringLen);
  nextNode_ = static_cast<uint32_t>((nextNode_ + n) % cyc_);
  if (next_ - base_ + 1 >= rebaseAt) rebase();
}

void btFinder::rebase() {
  // Keep the positions of the last dictCap bytes; older ones become empty.
  uint32_t delta = static_cast<uint32_t>(next_ - base_) - static_cast<uint32_t>(dictCap_) - 1;
  auto sub = [delta](uint32_t* t, size_t n) {
    for (size_t i = 0; i < n; i++) t[i] = t[i] > delta ? t[i] - delta : 0;
  };
  sub(h2_.get(), size_t{1} << 16);
  sub(h3_.get(), size_t{1} << h3Bits_);
  sub(h4_.get(), size_t{1} << h4Bits_);
  sub(son_.get(), size_t{2} * cyc_);
  base_ += delta;
}

int btFinder::insertBatch(const ringView& r, int64_t end, int count, bool record) {
  if (next_ + count - base_ + 1 >= rebaseAt) rebase();
  // The walks of a batch must visit disjoint trees: the batch ends before a
  // position whose four-byte hash an earlier one of it has.
  walk w[lanes];
  uint32_t hashes[lanes];
  int n = 0;
  aheadPos_ = next_;
  for (; n < count && next_ + 4 <= end; n++) {
    uint32_t ip = nextIdx_;
    uint32_t v = uint32_t{r.at(ip)} | uint32_t{r.at(ip + 1)} << 8 | uint32_t{r.at(ip + 2)} << 16 |
                 uint32_t{r.at(ip + 3)} << 24;
    uint32_t h = hash4(v);
    bool clash = false;
    for (int k = 0; k < n; k++) clash |= hashes[k] == h;
    if (clash) break;
    hashes[n] = h;
    aheadCount_[n] = 0;
    begin(r, end, w[n], record ? ahead_.get() + size_t{static_cast<uint32_t>(n)} * maxMatchPairs : nullptr);
  }
  // The head slots of the next batch's positions are misses too: fetch
  // them while this batch walks.
  for (int k = 0; k < lanes; k++) {
    int64_t q = next_ + k;
    if (q + 4 > end) break;
    uint32_t iq = nextIdx_ + static_cast<uint32_t>(k);
    uint32_t v = uint32_t{r.at(iq)} | uint32_t{r.at(iq + 1)} << 8 | uint32_t{r.at(iq + 2)} << 16;
    __builtin_prefetch(&h2_[v & 0xFFFF]);
    __builtin_prefetch(&h3_[(v * hashMul) >> (32 - h3Bits_)]);
    __builtin_prefetch(&h4_[hash4(v | uint32_t{r.at(iq + 3)} << 24)]);
  }
  uint64_t active = (uint64_t{1} << n) - 1;
  while (active != 0) {
    for (int k = 0; k < n; k++) {
      if ((active >> k & 1) && !step(r, w[k])) active &= ~(uint64_t{1} << k);
    }
  }
  if (record) {
    for (int k = 0; k < n; k++) aheadCount_[k] = w[k].n;
  }
  return n;
}

void btFinder::begin(const ringView& r, int64_t end, walk& w, matchPair* out) {
  int64_t pos = next_++;
  w.limit = static_cast<uint32_t>(std::min<int64_t>(end - pos, maxMatchLen));
  w.nice = std::min(static_cast<uint32_t>(nice_), w.limit);
  w.cur = static_cast<uint32_t>(pos - base_ + 1);
  w.ip = nextIdx_;
  const uint32_t np = w.np = nextNode_;
  if (++nextIdx_ == r.len) nextIdx_ = 0;
  if (++nextNode_ == cyc_) nextNode_ = 0;
  const uint32_t ip = w.ip, cur = w.cur;
  const uint32_t dictCap = static_cast<uint32_t>(dictCap_);

  uint32_t v = uint32_t{r.at(ip)} | uint32_t{r.at(ip + 1)} << 8;
  uint32_t h2 = v;
  v |= uint32_t{r.at(ip + 2)} << 16;
  uint32_t h3 = (v * hashMul) >> (32 - h3Bits_);
  v |= uint32_t{r.at(ip + 3)} << 24;
  uint32_t h4 = hash4(v);
  uint32_t c2 = h2_[h2], c3 = h3_[h3], c4 = h4_[h4];
  h2_[h2] = cur;
  h3_[h3] = cur;
  h4_[h4] = cur;

  int n = 0;
  uint32_t best = 1;
  if (out) {
    // Two- and three-byte matches pay only at short distances, where their
    // bytes are likely in the cache.
    if (c2 != 0 && cur - c2 <= shortDist2) {
      uint32_t dist = cur - c2;
      uint32_t len = r.matchLen(ip, r.back(ip, dist), 0, w.limit);
      if (len >= 2) {
        out[n++] = {len, dist};
        best = len;
      }
    }
    if (c3 != 0 && c3 != c2 && cur - c3 <= std::min(shortDist3, dictCap)) {
      uint32_t dist = cur - c3;
      uint32_t len = r.matchLen(ip, r.back(ip, dist), 0, w.limit);
      if (len >= 3 && len > best) {
        out[n++] = {len, dist};
        best = len;
      }
    }
  }
  w.out = out;
  w.n = n;
  w.best = best;
  // left is the link that receives the next node ordered before pos, right
  // the one for the next node ordered after it; lenL and lenR are the bytes
  // known to be shared with everything below them.
  w.left = &son_[size_t{2} * np];
  w.right = w.left + 1;
  w.lenL = w.lenR = 0;
  w.depth = depth_;
  w.c = c4;
  if (c4 != 0 && cur - c4 <= dictCap) {
    __builtin_prefetch(&son_[size_t{2} * nodeOf(np, cur - c4)]);
    __builtin_prefetch(r.data + r.back(ip, cur - c4));
  }
}

bool btFinder::step(const ringView& r, walk& w) {
  const uint32_t cur = w.cur, c = w.c, ip = w.ip;
  if (c == 0 || cur - c > static_cast<uint32_t>(dictCap_) || w.depth-- == 0) {
    *w.left = *w.right = 0;
    return false;
  }
  uint32_t dist = cur - c;
  uint32_t* pair = &son_[size_t{2} * nodeOf(w.np, dist)];
  uint32_t iq = r.back(ip, dist);
  uint32_t len = std::min(w.lenL, w.lenR);
  if (r.at(iq + len) == r.at(ip + len)) {
    len = r.matchLen(ip, iq, len + 1, w.limit);
    if (len > w.best) {
      w.best = len;
      if (w.out) w.out[w.n++] = {len, dist};
    }
    if (len >= w.nice) {
      *w.left = pair[0];
      *w.right = pair[1];
      return false;
    }
  }
  uint32_t next;
  if (r.at(iq + len) < r.at(ip + len)) {
    *w.left = c;
    w.left = &pair[1];
    next = *w.left;
    w.lenL = len;
  } else {
    *w.right = c;
    w.right = &pair[0];
    next = *w.right;
    w.lenR = len;
  }
  w.c = next;
  uint32_t dd = cur - next;
  if (next != 0 && dd <= static_cast<uint32_t>(dictCap_)) {
    __builtin_prefetch(&son_[size_t{2} * nodeOf(w.np, dd)]);
    __builtin_prefetch(r.data + r.back(ip, dd) + std::min(w.lenL, w.lenR));
  }
  return true;
}

}  // namespace lzma
