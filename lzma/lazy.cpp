#include "lzma/lazy.h"

#include <algorithm>
#include <array>
#include <bit>

#include "internal/xio/fatal.h"
#include "lzma/encoderdict.h"
#include "lzma/hcfinder.h"
#include "lzma/operation.h"

namespace lzma {

namespace {

// A candidate operation: a match of len bytes at dist, a repeat when rep is
// 0 to 3; len 0 is none.
struct candidate {
  uint32_t len = 0;
  uint32_t dist = 0;
  int rep = -1;
};

// The bits a distance's code roughly takes beyond its slot.
inline int distBits(uint32_t dist) { return std::bit_width(dist); }

class lazyParser final : public matcher {
 public:
  lazyParser(std::unique_ptr<hcFinder> f, int32_t dictCap) : f_(std::move(f)), dictCap_(dictCap) {}

  void SetDict(encoderDict* d) override { dict_ = d; }
  // The finder indexes from the ring itself, up to the positions it is asked
  // about, so the bytes entering the dictionary need no work here.
  xio::IOResult Write(std::span<const uint8_t> p) override { return {p.size(), xio::Error()}; }

  operation NextOp(std::array<uint32_t, 4> rep) override {
    ringView r{dict_->Ring(), dict_->RingLen()};
    int64_t pos = dict_->Pos();
    int64_t end = pos + dict_->Buffered();
    if (end <= pos) xio::Panicf("lazyParser.NextOp: no data in buffer");
    // Within a run of bytes that find no match, some positions are coded as
    // literals without a search, more the longer the run: incompressible
    // data (a tenth of the corpus) took a third of the fastest level's time.
    if (skip_ > 0) {
      skip_--;
      misses_++;
      return lit{r.at(r.index(pos))};
    }
    candidate cur = best(r, pos, end, rep);
    if (cur.len < minMatchLen) {
      misses_++;
      if (misses_ > skipAfter) skip_ = std::min((misses_ - skipAfter) >> skipGrowthLog, maxSkip);
      uint8_t b = r.at(r.index(pos));
      if (rep[0] < static_cast<uint32_t>(dictLen(pos)) && r.at(r.back(r.index(pos), rep[0] + 1)) == b) {
        return match{int64_t{rep[0]} + 1, 1};
      }
      return lit{b};
    }
    if (cur.len < static_cast<uint32_t>(f_->NiceLen()) && pos + 1 + minMatchLen <= end) {
      candidate next = best(r, pos + 1, end, rep);
      if (better(next, cur)) return lit{r.at(r.index(pos))};
    }
    misses_ = 0;
    return match{int64_t{cur.dist}, static_cast<int32_t>(cur.len)};
  }

 private:
  int64_t dictLen(int64_t pos) const { return std::min<int64_t>(pos, dictCap_); }

  // The longest match at pos, from the finder or from the cache of the last
  // two positions searched (the head and the one the lazy step looked at).
  matchPair found(const ringView& r, int64_t pos, int64_t end, uint32_t limit) {
    for (auto& c : cache_) {
      if (c.pos == pos && c.limit == limit) return c.m;
    }
    matchPair m = f_->Find(r, pos, end, limit, static_cast<uint32_t>(dictLen(pos)));
    cache_[slot_] = {pos, limit, m};
    slot_ ^= 1;
    return m;
  }

  // The operation chosen at pos under the repeat distances rep.
  candidate best(const ringView& r, int64_t pos, int64_t end, const std::array<uint32_t, 4>& rep) {
    uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(end - pos, maxMatchLen));
    candidate c;
    if (limit < minMatchLen) return c;
    uint32_t ip = r.index(pos);
    int64_t dl = dictLen(pos);
    candidate rp;
    for (int i = 0; i < 4; i++) {
      if (rep[i] >= static_cast<uint64_t>(dl)) continue;
      uint32_t ci = r.back(ip, rep[i] + 1);
      if (r.at(ci) != r.at(ip) || r.at(ci + 1) != r.at(ip + 1)) continue;
      uint32_t n = r.matchLen(ci, ip, 2, limit);
      if (n > rp.len) rp = {n, rep[i] + 1, i};
    }
    // The finder indexes pos at its next search when it is not searched.
    if (rp.len >= static_cast<uint32_t>(f_->NiceLen()) || rp.len == limit) return rp;
    matchPair m = found(r, pos, end, limit);
    c = {m.len, m.dist, -1};
    // A short new match far back costs more than its literals.
    if (c.len == minMatchLen && c.dist > (1u << 7)) c = {};
    if (c.len == 3 && c.dist > (1u << 12)) c = {};
    if (rp.len >= minMatchLen) {
      int extra = c.len > rp.len ? static_cast<int>(c.len - rp.len) : 0;
      // A repeat codes its distance in a few bits, a new one in about its
      // bit count plus its slot: each extra byte of the new match is worth
      // about 8 bits.
      if (extra * 8 <= distBits(c.dist) + 8) return rp;
    }
    return c;
  }

  // Whether a literal followed by next beats cur. Each byte of length is
  // worth about 8 bits of literal; a repeat's distance costs about 2 bits, a
  // new one its bit count plus about 8 for its slot and the match's kind;
  // the extra literal and the shift of where the following operation starts
  // weigh about 2 bits against the step.
  static bool better(const candidate& next, const candidate& cur) {
    if (next.len < minMatchLen) return false;
    int gain = static_cast<int>(next.len) - static_cast<int>(cur.len);
    int curBits = cur.rep >= 0 ? 2 : distBits(cur.dist) + 8;
    int nextBits = next.rep >= 0 ? 2 : distBits(next.dist) + 8;
    return gain * 8 > nextBits - curBits + 2;
  }

  struct cached {
    int64_t pos = -1;
    uint32_t limit = 0;
    matchPair m{0, 0};
  };

  std::unique_ptr<hcFinder> f_;
  int32_t dictCap_;
  encoderDict* dict_ = nullptr;
  std::array<cached, 2> cache_{};
  int slot_ = 0;
  // The searches in a row that found nothing, and the positions still to
  // pass as literals without a search. After skipAfter misses, each miss
  // passes over one more position per 2^skipGrowthLog misses beyond,
  // up to maxSkip.
  static constexpr uint32_t skipAfter = 16;
  static constexpr uint32_t skipGrowthLog = 4;
  static constexpr uint32_t maxSkip = 15;
  uint32_t misses_ = 0;
  uint32_t skip_ = 0;
};

}  // namespace

xio::Result<std::unique_ptr<matcher>> newLazyParser(int32_t dictCap, int32_t depth, int32_t niceLen) {
  auto f = hcFinder::make(dictCap, depth, niceLen);
  if (f.err) return {nullptr, f.err};
  return {std::make_unique<lazyParser>(std::move(f.value), dictCap), xio::Error()};
}

}  // namespace lzma
