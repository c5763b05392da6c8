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

// The common prefix of p and q from k on, where the first k bytes are equal,
// up to limit (k < limit). Reads up to a word past limit.
[[gnu::always_inline]] inline uint32_t extendFlat(const uint8_t* p, const uint8_t* q, uint32_t k, uint32_t limit) {
  for (;;) {
    uint64_t x, y;
    std::memcpy(&x, p + k, 8);
    std::memcpy(&y, q + k, 8);
    if (uint64_t d = x ^ y) return std::min(k + static_cast<uint32_t>(__builtin_ctzll(d) >> 3), limit);
    k += 8;
    if (k >= limit) return limit;
  }
}

// The four bytes from ring index i on, where i may lie up to one ring
// length past the end.
inline uint32_t wordAt(const ringView& r, uint32_t i) {
  uint32_t v;
  if (i + 4 <= r.len) {
    std::memcpy(&v, r.data + i, 4);
  } else {
    v = uint32_t{r.at(i)} | uint32_t{r.at(i + 1)} << 8 | uint32_t{r.at(i + 2)} << 16 | uint32_t{r.at(i + 3)} << 24;
  }
  return v;
}

}  // namespace

xio::Result<std::unique_ptr<btFinder>> btFinder::make(int32_t dictCap, int32_t depth, int32_t niceLen) {
  if (dictCap < 1) return {nullptr, xio::Error::New("lzma: dictionary capacity out of range")};
  std::unique_ptr<btFinder> f(new btFinder());
  f->dictCap_ = dictCap;
  f->depth_ = std::max(depth, 1);
  f->nice_ = std::clamp(niceLen, 4, maxMatchLen);
  f->cyc_ = static_cast<uint32_t>(dictCap) + 2 * lanes;
  f->base_ = -int64_t{dictCap} - 1;
  f->h3Bits_ = 16;
  f->h4Bits_ = std::clamp(log2Floor(static_cast<uint32_t>(dictCap)) - 2, 12u, 22u);
  f->h2_ = allocTable<uint32_t>(size_t{1} << 16);
  f->h3_ = allocTable<uint32_t>(size_t{1} << f->h3Bits_);
  f->h4_ = allocTable<uint32_t>(size_t{1} << f->h4Bits_);
  f->son_ = allocTable<uint32_t>(size_t{2} * f->cyc_);
  f->ahead_.reset(new (std::nothrow) matchPair[size_t{2 * lanes} * maxMatchPairs]());
  f->discard_.reset(new (std::nothrow) matchPair[maxMatchPairs]);
  if (f->depth_ <= maxAheadDepth) {
    f->undoCap_ = static_cast<uint32_t>(f->depth_) + 3;
    f->undo_.reset(new (std::nothrow) undoEntry[size_t{lanes} * f->undoCap_]);
    if (!f->undo_) f->undoCap_ = 0;
  }
  if (!f->h2_ || !f->h3_ || !f->h4_ || !f->son_ || !f->ahead_ || !f->discard_) {
    return {nullptr, xio::Error::New("lzma: cannot allocate the match finder's tables")};
  }
  return {std::move(f), xio::Error()};
}

// Copies the first n pairs of from to to, four at a time: both have room
// for maxMatchPairs pairs, a multiple of four. Most positions have a few
// pairs, which a call of memmove would cost more than the copy itself.
inline void copyPairs(const matchPair* from, int n, matchPair* to) {
  static_assert(maxMatchPairs % 4 == 0);
  for (int i = 0; i < n; i += 4) std::memcpy(to + i, from + i, 4 * sizeof(matchPair));
}

int btFinder::take(int k, matchPair* out) {
  const uint32_t bit = uint32_t{1} << k;
  if ((recorded_ & bit) == 0) return 0;
  recorded_ &= ~bit;
  const int n = pairCount_[k];
  copyPairs(ahead_.get() + size_t{static_cast<uint32_t>(k)} * maxMatchPairs, n, out);
  return n;
}

int btFinder::Find(const ringView& r, int64_t pos, int64_t end, matchPair* out) {
  if (!hugePages_ && pos >= hugePagesFrom) {
    // The tree and the four-byte heads are read at random: on small pages
    // nearly every node would add a TLB miss to its cache miss.
    useHugePages(son_);
    useHugePages(h4_);
    hugePages_ = true;
  }
  if (pos >= aheadPos_ && pos < aheadEnd_) {
    // Past the first set of lanes lie only positions indexed without pairs.
    const int64_t k = pos - aheadPos_;
    return k < lanes ? take(lanes * set_ + static_cast<int>(k), out) : 0;
  }
  if (aheadCount_ > 0) {
    // The batch run ahead is the one a search at pos starts while its
    // positions see a full match length ahead.
    if (pos == aheadEnd_ && pos + maxMatchLen + lanes - 1 <= end) {
      recorded_ &= ~setMask(set_);
      set_ ^= 1;
      aheadPos_ = aheadEnd_;
      // Its walks have ended: the next batch starts when it is asked for,
      // with one more run ahead, so that every start walks two batches.
      aheadEnd_ = next_;
      aheadCount_ = 0;
      return take(lanes * set_, out);
    }
    undoAhead();
  }
  while (next_ < pos && next_ + 4 <= end) {
    const int count = static_cast<int>(std::min<int64_t>(pos - next_, lanes));
    startBatch(count);
    walkBatches(r, end, count, false, false, pos);
  }
  if (next_ != pos || pos + 4 > end) return 0;
  // Positions that see a full match length ahead are searched in a batch;
  // their matches do not depend on how far the lookahead reaches.
  const int count = static_cast<int>(std::clamp<int64_t>(end - maxMatchLen - pos + 1, 1, lanes));
  startBatch(count);
  walkBatches(r, end, count, true, true, 0);
  return take(lanes * set_, out);
}


void btFinder::undoAhead() {
  // The walks went through disjoint trees; only the head slots are shared,
  // restored from the last position back.
  for (int k = aheadCount_ - 1; k >= 0; k--) {
    const undoEntry* u = undo_.get() + size_t{static_cast<uint32_t>(k)} * undoCap_;
    for (uint32_t i = undone_[k]; i-- > 0;) *u[i].at = u[i].old;
  }
  recorded_ &= ~setMask(set_ ^ 1);
  next_ = aheadEnd_;
  nextIdx_ = aheadIdx_;
  nextNode_ = aheadNode_;
  aheadCount_ = 0;
}

void btFinder::Skip(int64_t pos, int64_t ringLen) {
  if (pos <= aheadEnd_) return;
  if (aheadCount_ > 0) undoAhead();
  int64_t n = pos - next_;
  next_ = pos;
  aheadPos_ = aheadEnd_ = pos;
  recorded_ = 0;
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

bool btFinder::begin(const ringView& r, int64_t end, walk& w, matchPair* out, uint32_t first, undoEntry* undo) {
  const uint32_t ip = nextIdx_;
  // flatDist as in the walk: the position's bytes and those of earlier
  // positions up to flatDist back lie in one piece of the ring.
  const uint32_t flatDist = ip + maxMatchLen + 8 <= r.len ? ip : 0;
  const uint32_t v = wordAt(r, ip);
  const uint32_t h2 = v & 0xFFFF;
  const uint32_t h3 = ((v & 0xFFFFFF) * hashMul) >> (32 - h3Bits_);
  const uint32_t h4 = hash4(v);
  const uint32_t c4 = h4_[h4];
  if (c4 >= first && c4 != 0) return false;

  const int64_t pos = next_++;
  const uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(end - pos, maxMatchLen));
  const uint32_t cur = static_cast<uint32_t>(pos - base_ + 1);
  const uint32_t np = nextNode_;
  if (++nextIdx_ == r.len) nextIdx_ = 0;
  if (++nextNode_ == cyc_) nextNode_ = 0;
  const uint32_t dictCap = static_cast<uint32_t>(dictCap_);
  const uint32_t c2 = h2_[h2], c3 = h3_[h3];
  w.undo = undo;
  if (undo) {
    undo[0] = {&h2_[h2], c2};
    undo[1] = {&h3_[h3], c3};
    undo[2] = {&h4_[h4], c4};
    w.undone = 3;
  }
  h2_[h2] = cur;
  h3_[h3] = cur;
  h4_[h4] = cur;

  int n = 0;
  uint32_t best = 1;
  if (out) {
    auto lenAt = [&](uint32_t dist) __attribute__((always_inline)) {
      if (dist <= flatDist) return extendFlat(r.data + ip, r.data + ip - dist, 0, limit);
      return r.matchLen(ip, r.back(ip, dist), 0, limit);
    };
    // Two- and three-byte matches pay only at short distances, where their
    // bytes are likely in the cache.
    if (c2 != 0 && cur - c2 <= shortDist2) {
      uint32_t dist = cur - c2;
      uint32_t len = lenAt(dist);
      if (len >= 2) {
        out[n++] = {len, dist};
        best = len;
      }
    }
    if (c3 != 0 && c3 != c2 && cur - c3 <= std::min(shortDist3, dictCap)) {
      uint32_t dist = cur - c3;
      uint32_t len = lenAt(dist);
      if (len >= 3 && len > best) {
        out[n++] = {len, dist};
        best = len;
      }
    }
  } else {
    out = discard_.get();
  }
  w.out = out;
  w.n = n;
  w.best = best;
  w.cur = cur;
  w.ip = ip;
  w.np = np;
  w.limit = limit;
  w.nice = std::min(static_cast<uint32_t>(nice_), limit);
  w.p = r.data + ip;
  w.flatDist = flatDist;
  w.side[1] = &son_[size_t{2} * np];
  w.side[0] = w.side[1] + 1;
  w.len[0] = w.len[1] = 0;
  w.depth = depth_;
  w.dist = cur - c4;
  if (w.dist <= dictCap) {
    w.pair = &son_[size_t{2} * nodeOf(np, w.dist)];
    __builtin_prefetch(w.pair);
    __builtin_prefetch(r.data + r.back(ip, w.dist));
  } else {
    // An empty tree: the position becomes its only node.
    *w.side[0] = *w.side[1] = 0;
  }
  return true;
}

template <bool logged>
bool btFinder::step(const ringView& r, walk& w, uint32_t* const son, const uint32_t dictCap, const uint32_t cyc) {
  const uint32_t dist = w.dist;
  // The fields in locals: the stores into the tree and the pairs below
  // could otherwise alias them.
  uint32_t* const pair = w.pair;
  const uint32_t cur = w.cur, limit = w.limit;
  const uint32_t len0 = w.len[0], len1 = w.len[1];
  uint32_t len = std::min(len0, len1);
  uint32_t before;  // 1 when the node's bytes order before the position's
  if (dist <= w.flatDist) {
    const uint8_t* p = w.p;
    const uint8_t* q = p - dist;
    len = extendFlat(p, q, len, limit);
    before = q[len] < p[len];
  } else {
    const uint32_t ip = w.ip, iq = r.back(ip, dist);
    if (r.at(iq + len) == r.at(ip + len)) len = r.matchLen(ip, iq, len + 1, limit);
    before = len < limit && r.at(iq + len) < r.at(ip + len);
  }
  // A node that shares no more than both sides' known prefix cannot beat
  // the best match, since each side's length was a match length itself.
  // The pair is written either way and kept only when it is longer.
  const uint32_t best = w.best;
  const int n = w.n;
  w.out[n] = {len, dist};
  w.n = n + (len > best);
  w.best = std::max(best, len);
  uint32_t** const side = w.side;
  if (len >= w.nice) {
    *side[1] = pair[0];
    *side[0] = pair[1];
    return false;
  }
  *side[before] = cur - dist;
  side[before] = &pair[before];
  const uint32_t next = pair[before];
  // The link just taken is the only slot of this node the insertion may
  // write, and the first time it does so is below: what it holds now is
  // what an undo puts back. The slots of the position's own node held a
  // position beyond the dictionary, which nothing reads.
  if constexpr (logged) w.undo[w.undone++] = {&pair[before], next};
  const uint32_t known = std::min(before ? len0 : len, before ? len : len1);
  w.len[before] = len;
  const uint32_t nd = cur - next;
  // The walk ends here when the side leads nowhere or the depth is used
  // up: the open links of both sides are closed.
  if (nd > dictCap || --w.depth == 0) {
    *side[0] = *side[1] = 0;
    return false;
  }
  w.dist = nd;
  const uint32_t node = w.np >= nd ? w.np - nd : w.np + cyc - nd;
  uint32_t* np = son + size_t{2} * node;
  w.pair = np;
  __builtin_prefetch(np);
  __builtin_prefetch(r.data + r.back(w.ip, nd) + known);
  return true;
}

void btFinder::startBatch(int count) {
  if (next_ + count - base_ + 1 >= rebaseAt) rebase();
  aheadPos_ = next_;
  recorded_ &= ~setMask(set_);
}

void btFinder::walkBatches(const ringView& r, int64_t end, int count, bool record, bool ahead, int64_t until) {
  // The walks of a batch must visit disjoint trees: the batch ends before a
  // position whose four-byte hash an earlier one of it has, which shows as a
  // head that holds a position of the batch.
  walk w[2 * lanes];
  const uint32_t first = valueOf(aheadPos_);
  const uint32_t dictCap = static_cast<uint32_t>(dictCap_);
  // set_ is 0 or 1; the mask lets the compiler see that both sets lie in w.
  const int cur = lanes * (set_ & 1), other = lanes - cur;
  uint32_t active = 0;
  int k = 0;
  for (; k < count && next_ + 4 <= end; k++) {
    matchPair* out = record ? ahead_.get() + size_t{static_cast<uint32_t>(cur + k)} * maxMatchPairs : nullptr;
    if (!begin(r, end, w[cur + k], out, first, nullptr)) break;
    active |= uint32_t{w[cur + k].dist <= dictCap} << (cur + k);
  }
  const int kEnd = k;
  if (record) recorded_ |= (setMask(0) >> (lanes - kEnd)) << cur;
  aheadEnd_ = next_;
  // The batch ahead: only with a full match length ahead of its positions,
  // as the batch it stands for has, and without a rebase.
  int ka = 0;
  // waiting[j]: the walk that starts when the walk in lane j ends.
  uint32_t waiting[2 * lanes] = {};
  // Makes the walk in lane l of the other set active, or, when its tree's
  // root is a position of the current batch still being walked, has it wait
  // for that walk to end.
  auto enqueue = [&](const walk& a, int l) {
    const uint32_t bit = uint32_t{a.dist <= dictCap} << l;
    const uint32_t root = a.cur - a.dist;
    const int j = cur + static_cast<int>(root - first);
    if (root >= first && (active >> j & 1) != 0) {
      waiting[j] = bit;
    } else {
      active |= bit;
    }
  };
  if (ahead && undoCap_ != 0 && aheadEnd_ + maxMatchLen + lanes - 1 <= end && aheadEnd_ + lanes - base_ + 1 < rebaseAt) {
    aheadIdx_ = nextIdx_;
    aheadNode_ = nextNode_;
    const uint32_t aheadFirst = valueOf(aheadEnd_);
    for (; ka < lanes; ka++) {
      walk& a = w[other + ka];
      matchPair* out = ahead_.get() + size_t{static_cast<uint32_t>(other + ka)} * maxMatchPairs;
      undoEntry* undo = undo_.get() + size_t{static_cast<uint32_t>(ka)} * undoCap_;
      if (!begin(r, end, a, out, aheadFirst, undo)) break;
      enqueue(a, other + ka);
    }
    aheadCount_ = ka;
    recorded_ |= (setMask(0) >> (lanes - ka)) << other;
  } else if (until > next_ && next_ + lanes - base_ + 1 < rebaseAt) {
    // Positions indexed without pairs: a second batch of them walks along,
    // for good, and counts to the current batch.
    const uint32_t secondFirst = valueOf(next_);
    const int n = static_cast<int>(std::min<int64_t>(until - next_, lanes));
    walk* const second = w + other;
    for (int j = 0; j < n && next_ + 4 <= end; j++) {
      walk& a = second[j];
      if (!begin(r, end, a, nullptr, secondFirst, nullptr)) break;
      enqueue(a, other + j);
    }
    aheadEnd_ = next_;
  }
  // The head slots of the next two batches' positions are misses too: fetch
  // them while these walk, those not fetched before.
  const int64_t headsTo = std::min(next_ + 2 * lanes, end - 3);
  for (int64_t q = std::max(next_, prefetchedTo_); q < headsTo; q++) {
    const uint32_t v = wordAt(r, nextIdx_ + static_cast<uint32_t>(q - next_));
    __builtin_prefetch(&h2_[v & 0xFFFF]);
    __builtin_prefetch(&h3_[((v & 0xFFFFFF) * hashMul) >> (32 - h3Bits_)]);
    __builtin_prefetch(&h4_[hash4(v)]);
  }
  prefetchedTo_ = std::max(prefetchedTo_, headsTo);
  // The finder's fields in locals: the stores of the walks could alias them.
  uint32_t* const son = son_.get();
  const uint32_t cyc = cyc_;
  const ringView ring = r;
  const uint32_t current = setMask(set_);
  auto walkAll = [&]<bool logged>() __attribute__((always_inline)) {
    while (active != 0) {
      for (uint32_t m = active & current; m != 0; m &= m - 1) {
        const int j = __builtin_ctz(m);
        if (!step<false>(ring, w[j], son, dictCap, cyc)) active = (active & ~(uint32_t{1} << j)) | waiting[j];
      }
      for (uint32_t m = active & ~current; m != 0; m &= m - 1) {
        const int j = __builtin_ctz(m);
        if (!step<logged>(ring, w[j], son, dictCap, cyc)) active &= ~(uint32_t{1} << j);
      }
    }
  };
  // The walks run ahead log what they write.
  if (ka > 0) {
    walkAll.template operator()<true>();
  } else {
    walkAll.template operator()<false>();
  }
  if (record) {
    for (int j = 0; j < kEnd; j++) pairCount_[cur + j] = w[cur + j].n;
  }
  for (int j = 0; j < ka; j++) {
    pairCount_[other + j] = w[other + j].n;
    undone_[j] = w[other + j].undone;
  }
}

}  // namespace lzma
