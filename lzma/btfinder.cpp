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

uint32_t log2Floor(uint32_t x) { return 31 - static_cast<uint32_t>(__builtin_clz(x)); }

}  // namespace

xio::Result<std::unique_ptr<btFinder>> btFinder::make(int32_t dictCap, int32_t depth, int32_t niceLen) {
  if (dictCap < 1) return {nullptr, xio::Error::New("lzma: dictionary capacity out of range")};
  std::unique_ptr<btFinder> f(new btFinder());
  f->dictCap_ = dictCap;
  f->depth_ = std::max(depth, 1);
  f->nice_ = std::clamp(niceLen, 4, maxMatchLen);
  f->cyc_ = static_cast<uint32_t>(dictCap) + 1;
  f->h3Bits_ = 16;
  f->h4Bits_ = std::clamp(log2Floor(static_cast<uint32_t>(dictCap)) - 2, 12u, 22u);
  f->h2_ = allocTable<uint32_t>(size_t{1} << 16);
  f->h3_ = allocTable<uint32_t>(size_t{1} << f->h3Bits_);
  f->h4_ = allocTable<uint32_t>(size_t{1} << f->h4Bits_);
  f->son_ = allocTable<uint32_t>(size_t{2} * f->cyc_);
  if (!f->h2_ || !f->h3_ || !f->h4_ || !f->son_) {
    return {nullptr, xio::Error::New("lzma: cannot allocate the match finder's tables")};
  }
  return {std::move(f), xio::Error()};
}

int btFinder::Find(const ringView& r, int64_t pos, int64_t end, matchPair* out) {
  while (next_ < pos && next_ + 4 <= end) insert(r, end, nullptr);
  if (next_ != pos || pos + 4 > end) return 0;
  return insert(r, end, out);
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

int btFinder::insert(const ringView& r, int64_t end, matchPair* out) {
  int64_t pos = next_++;
  if (pos - base_ + 1 >= rebaseAt) {
    next_--;
    rebase();
    next_++;
  }
  uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(end - pos, maxMatchLen));
  uint32_t nice = std::min(static_cast<uint32_t>(nice_), limit);
  uint32_t cur = static_cast<uint32_t>(pos - base_ + 1);
  uint32_t ip = nextIdx_;
  uint32_t np = nextNode_;
  if (++nextIdx_ == r.len) nextIdx_ = 0;
  if (++nextNode_ == cyc_) nextNode_ = 0;
  uint32_t dictCap = static_cast<uint32_t>(dictCap_);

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

  // The walks of the next positions start with memory misses: fetch the
  // tree root slot two positions ahead, and the first node and its bytes
  // one position ahead.
  if (pos + 6 <= end) {
    uint32_t v1 = (v >> 8) | uint32_t{r.at(ip + 4)} << 24;
    uint32_t v2 = (v1 >> 8) | uint32_t{r.at(ip + 5)} << 24;
    __builtin_prefetch(&h4_[hash4(v2)]);
    uint32_t c1 = h4_[hash4(v1)];
    uint32_t d1 = cur + 1 - c1;
    if (c1 != 0 && d1 <= dictCap) {
      uint32_t n1 = np + 1 >= d1 ? np + 1 - d1 : np + 1 + cyc_ - d1;
      __builtin_prefetch(&son_[size_t{2} * n1]);
      __builtin_prefetch(r.data + r.back(ip + 1 < r.len ? ip + 1 : 0, d1));
    }
  }

  int n = 0;
  uint32_t best = 1;
  auto back = [&](uint32_t dist) { return r.back(ip, dist); };
  if (out) {
    // Two- and three-byte matches pay only at short distances, where their
    // bytes are likely in the cache.
    if (c2 != 0 && cur - c2 <= shortDist2) {
      uint32_t dist = cur - c2;
      uint32_t len = r.matchLen(ip, back(dist), 0, limit);
      if (len >= 2) {
        out[n++] = {len, dist};
        best = len;
      }
    }
    if (c3 != 0 && c3 != c2 && cur - c3 <= std::min(shortDist3, dictCap)) {
      uint32_t dist = cur - c3;
      uint32_t len = r.matchLen(ip, back(dist), 0, limit);
      if (len >= 3 && len > best) {
        out[n++] = {len, dist};
        best = len;
      }
    }
  }

  // The tree walk. left is the link that receives the next node ordered
  // before pos, right the one for the next node ordered after it; lenL and
  // lenR are the bytes known to be shared with everything below them.
  uint32_t* left = &son_[size_t{2} * np];
  uint32_t* right = left + 1;
  uint32_t lenL = 0, lenR = 0;
  int32_t depth = depth_;
  uint32_t c = c4;
  for (;;) {
    if (c == 0 || cur - c > dictCap || depth-- == 0) {
      *left = *right = 0;
      break;
    }
    uint32_t dist = cur - c;
    uint32_t node = np >= dist ? np - dist : np + cyc_ - dist;
    uint32_t* pair = &son_[size_t{2} * node];
    uint32_t iq = back(dist);
    uint32_t len = std::min(lenL, lenR);
    // The walk goes on to one of the two children: fetch both while this
    // node's bytes are compared.
    for (uint32_t k = 0; k < 2; k++) {
      uint32_t cc = pair[k];
      uint32_t dd = cur - cc;
      if (cc != 0 && dd <= dictCap) {
        __builtin_prefetch(&son_[size_t{2} * (np >= dd ? np - dd : np + cyc_ - dd)]);
        __builtin_prefetch(r.data + r.back(ip, dd) + len);
      }
    }
    if (r.at(iq + len) == r.at(ip + len)) {
      len = r.matchLen(ip, iq, len + 1, limit);
      if (len > best) {
        best = len;
        if (out) out[n++] = {len, dist};
      }
      if (len >= nice) {
        *left = pair[0];
        *right = pair[1];
        break;
      }
    }
    if (r.at(iq + len) < r.at(ip + len)) {
      *left = c;
      left = &pair[1];
      c = *left;
      lenL = len;
    } else {
      *right = c;
      right = &pair[0];
      c = *right;
      lenR = len;
    }
  }
  return n;
}

}  // namespace lzma
