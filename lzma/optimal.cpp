#include "lzma/optimal.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lzma/encoderdict.h"
#include "lzma/state.h"

namespace lzma {

namespace {

// Positions one window may cover before its path is cut.
constexpr uint32_t windowLen = 2048;
// The end of a window cut short of the lookahead is planned again by the
// next window: this many positions of it.
constexpr uint32_t windowOverlap = 256;
// Of a long match that ends a window only this many last positions are
// indexed: the bytes before them lie in the finder already, at the match's
// source, and the walks of a long match's positions are most of the finder's
// work on repetitive data. The last positions are the ones whose bytes run
// on into what follows the match.
constexpr int64_t tailIndexed = 32;
// A window that has planned this many positions ends at the first position
// that every path passes through, where no step taken so far reaches past
// it: the path into it is final, and the next window plans what follows with
// prices that have seen it coded. Ending earlier costs more in refreshing
// prices than the fresher prices save.
constexpr uint32_t convergedAfter = 256;
// Price tables are recomputed after this many coded matches.
constexpr uint32_t refreshAfterMatches = 32;

// The bytes at index i and i + 1 of the ring, as one value: read at once
// unless they run past its end.
inline uint32_t twoAt(const ringView& r, uint32_t i) {
  if (i + 2 <= r.len) [[likely]] {
    uint16_t v;
    std::memcpy(&v, r.data + i, 2);
    return v;
  }
  // In the same byte order as the load above, so that both compare alike.
  const uint8_t b[2] = {r.at(i), r.at(i + 1)};
  uint16_t v;
  std::memcpy(&v, b, 2);
  return v;
}

enum stepKind : uint8_t {
  stepLiteral,
  stepShortRep,
  stepMatch,  // a repeated match when dist is one of the repeat distances
  stepCombo,  // a match, a literal, then a repeat of the match's distance
  stepLitRep,  // a literal, then a repeat of the latest distance
};

// One position of the window: the last step of the cheapest path found into
// it, and the coder state at the end of the path (set when the position is
// reached). The path's price lies apart, in an array of its own, so that the
// prices of a run of lengths are compared several at once.
struct node {
  uint32_t prev;  // the position the last step starts from
  uint32_t dist;  // the step's distance (the match's, for a combo)
  uint16_t len;   // the step's first length: 1, or the match length
  uint16_t len2;  // a combo's repeat length
  // Not bytes: a store through a byte type may alias anything the planning
  // loop reads.
  uint16_t kind;
  uint16_t state;
  std::array<uint32_t, 4> reps;
};

// The pairs found at consecutive positions of a window: those of the k-th
// position logged are pairs(k) .. pairs(k) + count(k). The finder writes a
// position's pairs straight into the log.
class pairLog {
 public:
  // A log of at most positions positions.
  explicit pairLog(uint32_t positions) : off_(new uint32_t[positions + 1]) {}
  void clear() {
    size_ = 0;
    logged_ = 0;
  }
  // Room for the pairs of the next position, valid until the next call.
  matchPair* room() {
    if (cap_ - size_ < maxMatchPairs) [[unlikely]] {
      size_t cap = std::max<size_t>(2 * cap_, size_ + maxMatchPairs);
      std::unique_ptr<matchPair[]> d(new matchPair[cap]);
      std::copy_n(data_.get(), size_, d.get());
      data_ = std::move(d);
      cap_ = cap;
    }
    return data_.get() + size_;
  }
  // Logs the next position with the n pairs written to room().
  void add(uint32_t n) {
    off_[logged_++] = static_cast<uint32_t>(size_);
    size_ += n;
  }
  // Ends the log: count of the last position logged is known.
  void close() { off_[logged_] = static_cast<uint32_t>(size_); }
  const matchPair* pairs(size_t k) const { return data_.get() + off_[k]; }
  uint32_t count(size_t k) const { return off_[k + 1] - off_[k]; }

 private:
  std::unique_ptr<matchPair[]> data_;
  size_t size_ = 0, cap_ = 0;
  std::unique_ptr<uint32_t[]> off_;
  uint32_t logged_ = 0;
};

class optimalParser : public matcher {
 public:
  explicit optimalParser(std::unique_ptr<btFinder> f)
      : finder_(std::move(f)),
        price_(windowLen + 2 * maxMatchLen + 2 + pricePad),
        nodes_(windowLen + 2 * maxMatchLen + 2) {}

  operation NextOp(std::array<uint32_t, 4> rep) override;
  void SetDict(encoderDict* d) override { dict_ = d; }
  void SetState(const state* s) override { prices_ = std::make_unique<priceModel>(s); }
  xio::IOResult Write(std::span<const uint8_t> p) override;

 private:
  void plan();
  // Takes step kind from position from into position to if it is cheaper
  // than the path found so far.
  void relax(uint32_t to, uint32_t price, uint32_t from, uint8_t kind, uint32_t dist, uint32_t len,
             uint32_t len2 = 0) {
    if (price < price_[to]) take(to, price, from, kind, dist, len, len2);
  }
  void take(uint32_t to, uint32_t price, uint32_t from, uint8_t kind, uint32_t dist, uint32_t len, uint32_t len2) {
    price_[to] = price;
    node& n = nodes_[to];
    n.prev = from;
    n.dist = dist;
    n.len = static_cast<uint16_t>(len);
    n.len2 = static_cast<uint16_t>(len2);
    n.kind = kind;
    farthest_ = std::max(farthest_, to);
  }
  // Positions past reach_ have no path yet. They are marked in one go up
  // to markAhead positions past the one asked for, four at a time, so that
  // the check is rarely taken, and the groups read are not still being
  // stored. Each position asks for all that its steps can reach (maxReach),
  // so that the steps themselves need no check.
  static constexpr uint32_t maxReach = 2 * maxMatchLen + 1;
  void extendTo(uint32_t to) {
    if (reach_ >= to) return;
    for (uint32_t i = reach_ + 1; i <= to + markAhead; i += 4) {
      for (uint32_t k = 0; k < 4; k++) price_[i + k] = infinitePrice;
    }
    reach_ = to + markAhead;
  }
  // Relaxes a match of distance dist from cur at every length lo..hi (lo >=
  // 2) with price add + lenPrices[length - 2].
  void relaxLengths(uint32_t cur, uint32_t lo, uint32_t hi, uint32_t add, const uint32_t* lenPrices, uint32_t dist);
  // The same for the lengths lo..hi of 2..5, with price add +
  // distRow[length - 2] + lenPrices[length - 2]: the distance's price differs
  // for each of them.
  void relaxFirstLengths(uint32_t cur, uint32_t lo, uint32_t hi, uint32_t add, const uint32_t* distRow,
                         const uint32_t* lenPrices, uint32_t dist);
  // Fills the coder state of position i from its last step.
  void arrive(uint32_t i);
  // Turns the path into position last into operations, then appends tail
  // when its length is not 0.
  // Only the steps that start before keepBefore are emitted (at least one).
  void emit(uint32_t last, match tail, uint32_t keepBefore = UINT32_MAX);
  uint8_t byteAt(int64_t pos) const { return ring_.data[ring_.index(pos)]; }
  // The byte at window position off, without the division of byteAt.
  uint8_t byteAtOff(uint32_t off) const { return ring_.at(startIdx_ + off); }

  encoderDict* dict_ = nullptr;
  std::unique_ptr<btFinder> finder_;
  std::unique_ptr<priceModel> prices_;
  ringView ring_;
  int64_t start_ = 0;  // the stream position of window position 0
  uint32_t startIdx_ = 0;  // its index in the ring
  // Of the cheapest path into each position, with room past the last
  // position for reading groups of eight and marking groups of four.
  static constexpr uint32_t markAhead = 64;
  static constexpr uint32_t pricePad = markAhead + 8;
  std::vector<uint32_t> price_;
  std::vector<node> nodes_;
  uint32_t reach_ = 0;  // the furthest window position with a price
  uint32_t farthest_ = 0;  // the furthest position a step was taken into
  // Scratch of plan: the pairs of a position that fit a combination.
  std::array<uint32_t, maxMatchPairs> comboPair_{};
  std::array<uint32_t, maxMatchPairs> comboPrice_{};

  std::vector<uint32_t> path_;  // scratch of emit
  // The matches found at the positions of the last window, kept for the
  // part of it that the next window plans again; the current window's are
  // logged in the other log.
  pairLog cache_[2] = {pairLog(windowLen + 1), pairLog(windowLen + 1)};
  int cacheBuf_ = 0;
  int64_t cacheBase_ = 0;
  uint32_t cacheCount_ = 0;
  std::vector<operation> ops_;  // the plan
  size_t next_ = 0;             // the next operation of the plan
  int64_t planPos_ = -1;        // where it starts
  uint32_t matchesCoded_ = refreshAfterMatches;  // since the last refresh
  int64_t skipBefore_ = 0;  // positions before this, not yet indexed, never are
};

// Inlined into its two callers: it runs two or three times per position,
// often for a few lengths only.
inline __attribute__((always_inline)) void optimalParser::relaxLengths(uint32_t cur, uint32_t lo, uint32_t hi,
                                                                       uint32_t add, const uint32_t* lenPrices,
                                                                       uint32_t dist) {
  uint32_t* price = price_.data() + cur;
  const uint32_t* lp = lenPrices - minMatchLen;
#if defined(__SSE2__)
  // Eight lengths at a time, in two groups of four, the last ones masked to
  // hi, so that the loop has one exit whatever the number of lengths and
  // runs once for most runs. Prices stay below 2^31, so the signed compare
  // orders them. Lengths are taken where their price is strictly lower, as
  // one at a time would.
  static_assert(priceModel::lenPricePad >= 8);
  const __m128i a = _mm_set1_epi32(static_cast<int>(add));
  const __m128i last = _mm_set1_epi32(static_cast<int>(hi));
  __m128i lens = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(lo)), _mm_setr_epi32(0, 1, 2, 3));
  for (uint32_t l = lo; l <= hi; l += 8) {
    __m128i c0 = _mm_add_epi32(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lp + l)));
    __m128i c1 = _mm_add_epi32(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lp + l + 4)));
    __m128i old0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(price + l));
    __m128i old1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(price + l + 4));
    __m128i lens1 = _mm_add_epi32(lens, _mm_set1_epi32(4));
    __m128i lower0 = _mm_andnot_si128(_mm_cmpgt_epi32(lens, last), _mm_cmplt_epi32(c0, old0));
    __m128i lower1 = _mm_andnot_si128(_mm_cmpgt_epi32(lens1, last), _mm_cmplt_epi32(c1, old1));
    lens = _mm_add_epi32(lens, _mm_set1_epi32(8));
    int mask = _mm_movemask_ps(_mm_castsi128_ps(lower0)) | (_mm_movemask_ps(_mm_castsi128_ps(lower1)) << 4);
    while (mask != 0) {
      uint32_t k = static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      mask &= mask - 1;
      take(cur + l + k, add + lp[l + k], cur, stepMatch, dist, l + k, 0);
    }
  }
#else
  for (uint32_t l = lo; l <= hi; l++) {
    uint32_t c = add + lp[l];
    if (c < price[l]) take(cur + l, c, cur, stepMatch, dist, l, 0);
  }
#endif
}

void optimalParser::relaxFirstLengths(uint32_t cur, uint32_t lo, uint32_t hi, uint32_t add, const uint32_t* distRow,
                                      const uint32_t* lenPrices, uint32_t dist) {
  hi = std::min<uint32_t>(hi, minMatchLen + 3);
  uint32_t* price = price_.data() + cur + minMatchLen;
#if defined(__SSE2__)
  // The four lengths in one group, masked to lo..hi.
  static_assert(lenStates == 4);
  __m128i c = _mm_add_epi32(
      _mm_add_epi32(_mm_set1_epi32(static_cast<int>(add)), _mm_loadu_si128(reinterpret_cast<const __m128i*>(distRow))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(lenPrices)));
  __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(price));
  __m128i lens = _mm_setr_epi32(minMatchLen, minMatchLen + 1, minMatchLen + 2, minMatchLen + 3);
  __m128i outside = _mm_or_si128(_mm_cmplt_epi32(lens, _mm_set1_epi32(static_cast<int>(lo))),
                                 _mm_cmpgt_epi32(lens, _mm_set1_epi32(static_cast<int>(hi))));
  int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(outside, _mm_cmplt_epi32(c, old))));
  while (mask != 0) {
    uint32_t k = static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    mask &= mask - 1;
    take(cur + minMatchLen + k, add + distRow[k] + lenPrices[k], cur, stepMatch, dist, minMatchLen + k, 0);
  }
#else
  for (uint32_t l = lo; l <= hi; l++) {
    uint32_t c = add + distRow[l - minMatchLen] + lenPrices[l - minMatchLen];
    if (c < price[l - minMatchLen]) take(cur + l, c, cur, stepMatch, dist, l, 0);
  }
#endif
}

void optimalParser::arrive(uint32_t i) {
  node& n = nodes_[i];
  const node& p = nodes_[n.prev];
  uint32_t s = p.state;
  n.reps = p.reps;
  switch (n.kind) {
    case stepLiteral:
      n.state = static_cast<uint16_t>(stateAfterLiteral(s));
      return;
    case stepShortRep:
      n.state = static_cast<uint16_t>(stateAfterShortRep(s));
      return;
    case stepLitRep:
      n.state = static_cast<uint16_t>(stateAfterRep(stateAfterLiteral(s)));
      return;
    default:
      break;
  }
  uint32_t d = n.dist - 1;
  int g = 0;
  while (g < 4 && n.reps[g] != d) g++;
  if (g == 4) {
    n.reps = {d, n.reps[0], n.reps[1], n.reps[2]};
    s = stateAfterMatch(s);
  } else {
    for (int k = g; k > 0; k--) n.reps[k] = n.reps[k - 1];
    n.reps[0] = d;
    s = stateAfterRep(s);
  }
  if (n.kind == stepCombo) s = stateAfterRep(stateAfterLiteral(s));
  n.state = static_cast<uint16_t>(s);
}

void optimalParser::emit(uint32_t last, match tail, uint32_t keepBefore) {
  path_.clear();
  for (uint32_t i = last; i != 0; i = nodes_[i].prev) path_.push_back(i);
  ops_.clear();
  next_ = 0;
  planPos_ = start_;
  for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
    const node& n = nodes_[*it];
    if (n.prev >= keepBefore && it != path_.rbegin()) return;
    const uint32_t from = n.prev;
    switch (n.kind) {
      case stepLiteral:
        ops_.push_back(lit{byteAtOff(from)});
        break;
      case stepShortRep:
        ops_.push_back(match{n.dist, 1});
        break;
      case stepMatch:
        ops_.push_back(match{n.dist, n.len});
        break;
      case stepCombo:
        ops_.push_back(match{n.dist, n.len});
        ops_.push_back(lit{byteAtOff(from + n.len)});
        ops_.push_back(match{n.dist, n.len2});
        break;
      case stepLitRep:
        ops_.push_back(lit{byteAtOff(from)});
        ops_.push_back(match{n.dist, n.len2});
        break;
    }
  }
  if (tail.n != 0) ops_.push_back(tail);
}

void optimalParser::plan() {
  priceModel& pm = *prices_;
  if (matchesCoded_ >= refreshAfterMatches) {
    pm.refreshLengths();
    pm.refreshDistances();
    matchesCoded_ = 0;
  }
  pm.refreshLiterals();
  pm.refreshSteps();
  ring_ = ringView{dict_->Ring(), dict_->RingLen()};
  // A copy the compiler keeps in registers: the stores of the loop below
  // might otherwise alias the member.
  const ringView ring = ring_;
  start_ = dict_->Pos();
  finder_->Skip(std::min(skipBefore_, start_), ring.len);
  int64_t buffered = dict_->Buffered();
  int64_t end = start_ + buffered;
  // With a full lookahead, plan only positions that see maxMatchLen bytes
  // ahead; the encoder asks again once more data has come in. A shorter
  // lookahead is the end of the data (or of a chunk), planned to its end.
  uint32_t maxCur = static_cast<uint32_t>(buffered >= maxMatchLen ? buffered - (maxMatchLen - 1) : buffered);
  // A window cut short of the lookahead ends in a path forced to end at an
  // arbitrary position; only its first part is kept, and the next window
  // plans the rest again with fresh prices.
  const bool cutByWindow = maxCur > windowLen + windowOverlap;
  maxCur = std::min(maxCur, windowLen);
  const int nb = 1 - cacheBuf_;
  pairLog& log = cache_[nb];
  log.clear();
  auto finish = [&](uint32_t positions) {
    log.close();
    cacheBuf_ = nb;
    cacheBase_ = start_;
    cacheCount_ = positions;
  };

  const uint32_t startIdx = ring.index(start_);
  startIdx_ = startIdx;
  const uint32_t ringLen = static_cast<uint32_t>(ring.len);
  auto indexAt = [&](uint32_t off) {
    uint32_t i = startIdx + off;
    return i >= ringLen ? i - ringLen : i;
  };
  // Nearly always the window and the bytes its steps read past it lie in
  // the ring without wrapping at its end: then the index of a position a
  // step ahead is a sum, and of one a distance back a difference where the
  // distance reaches no further back than the ring's start.
  const bool linear = uint64_t{startIdx} + maxCur + maxReach + 3 <= ringLen;
  auto load2 = [&](uint32_t i) {
    uint16_t v;
    std::memcpy(&v, ring.data + i, 2);
    return uint32_t{v};
  };
  const uint32_t posMask = pm.posMask();
  const priceModel::litStateFn litStateOf = pm.litStates();
  const uint32_t nice = static_cast<uint32_t>(finder_->NiceLen());
  price_[0] = 0;
  nodes_[0].state = static_cast<uint16_t>(pm.machineState());
  nodes_[0].reps = pm.reps();
  reach_ = 0;
  farthest_ = 0;

  for (uint32_t cur = 0;; cur++) {
    if (cur > 0) arrive(cur);
    if (cur >= convergedAfter && farthest_ <= cur && cur < maxCur) {
      finish(cur);
      emit(cur, match{});
      return;
    }
    if (cur >= maxCur) {
      finish(cur);
      emit(cur, match{}, cutByWindow ? maxCur - windowOverlap : UINT32_MAX);
      return;
    }
    const node& n = nodes_[cur];
    const int64_t pos = start_ + cur;
    const uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(end - pos, maxMatchLen));
    const uint32_t s = n.state;
    const uint32_t ps = static_cast<uint32_t>(pos) & posMask;
    const uint32_t ip = indexAt(cur);
    const uint8_t cb = ring.data[ip];
    matchPair* const pairs = log.room();
    int np;
    if (pos >= cacheBase_ && pos < cacheBase_ + cacheCount_) {
      const pairLog& old = cache_[cacheBuf_];
      size_t k = static_cast<size_t>(pos - cacheBase_);
      np = static_cast<int>(old.count(k));
      std::copy_n(old.pairs(k), np, pairs);
    } else {
      np = finder_->Find(ring, pos, end, pairs);
    }
    log.add(static_cast<uint32_t>(np));

    // The repeat distances: their lengths, and the longest.
    // A distance that equals an earlier one is skipped: the coder takes the
    // earlier one.
    uint32_t repLen[4] = {0, 0, 0, 0};
    uint32_t bestRep = 0;
    const uint32_t r0 = n.reps[0], r1 = n.reps[1], r2 = n.reps[2], r3 = n.reps[3];
    const uint32_t dupOf[4] = {0, uint32_t{r1 == r0}, uint32_t{r2 == r0} | uint32_t{r2 == r1},
                               uint32_t{r3 == r0} | uint32_t{r3 == r1} | uint32_t{r3 == r2}};
    // The conditions are combined without branches: only a distance whose
    // first two bytes match costs one. The bytes of a distance that reaches
    // before the stream lie in the ring all the same.
    const uint32_t cb2 = linear ? load2(ip) : twoAt(ring, ip);
    uint32_t rep0Src = 0;  // the index of the byte at the latest distance
#pragma GCC unroll 4
    for (int g = 0; g < 4; g++) {
      uint32_t d = n.reps[g] + 1;
      uint32_t iq, two;
      if (int{linear} & int{ip >= d}) [[likely]] {
        iq = ip - d;
        two = load2(iq);
      } else {
        iq = ring.back(ip, d);
        two = twoAt(ring, iq);
      }
      if (g == 0) rep0Src = iq;
      const int ok = int{int64_t{d} <= pos} & int{limit >= 2} & int{dupOf[g] == 0} & int{two == cb2};
      if (!ok) continue;
      repLen[g] = ring.matchLen(ip, iq, 2, limit);
      if (repLen[g] > repLen[bestRep]) bestRep = static_cast<uint32_t>(g);
    }
    uint32_t mainLen = np > 0 ? pairs[np - 1].len : 0;

    // A long match is taken at once: the path so far ends here.
    if (repLen[bestRep] >= nice || mainLen >= nice) {
      match m = repLen[bestRep] >= mainLen
                    ? match{int64_t{n.reps[bestRep]} + 1, static_cast<int32_t>(repLen[bestRep])}
                    : match{pairs[np - 1].dist, static_cast<int32_t>(mainLen)};
      finish(cur + 1);
      emit(cur, m);
      skipBefore_ = pos + m.n - tailIndexed;
      return;
    }

    extendTo(cur + maxReach);
    const uint32_t base = price_[cur];
    const priceModel::stepPrices& sp = pm.steps(s, ps);
    const uint32_t matchBit = base + sp.match;

    // Literal, or a short repeat.
    uint8_t prev = pos > 0 ? ring.at(ring.back(ip, 1)) : 0;
    const bool rep0Valid = int64_t{n.reps[0]} + 1 <= pos;
    uint8_t mb = rep0Valid ? ring.data[rep0Src] : 0;
    const uint32_t litPrice = base + sp.literal + pm.literalPrice(s, litStateOf(prev, pos), cb, mb);
    relax(cur + 1, litPrice, cur, stepLiteral, 0, 1);
    if (rep0Valid && mb == cb) {
      relax(cur + 1, matchBit + sp.shortRep, cur, stepShortRep, n.reps[0] + 1, 1);
    }

    // Repeated matches at every length.
#pragma GCC unroll 4
    for (int g = 0; g < 4; g++) {
      if (repLen[g] < 2) continue;
      uint32_t rp = matchBit + sp.rep[static_cast<size_t>(g)];
      relaxLengths(cur, 2, repLen[g], rp, pm.repLenPrices(ps), n.reps[g] + 1);
    }

    // A match, a literal, then a repeat of the match's distance: tried for
    // every new match at its own length and for the longest repeat. It
    // needs a literal and two bytes of the repeat after the match; those
    // bytes are checked with the match, the combination priced below, after
    // every match.
    const int64_t comboMaxLen = std::min<int64_t>(int64_t{limit} - 1, end - pos - 3);
    // The indexes of the byte after a match of distance d and length len
    // from cur and of its source; whether the two bytes after it repeat.
    auto comboSources = [&](uint32_t d, uint32_t len, uint32_t& i2, uint32_t& j2) __attribute__((always_inline)) {
      if (int{linear} & int{ip + len >= d}) [[likely]] {
        i2 = ip + len;
        j2 = i2 - d;
        return load2(i2 + 1) == load2(j2 + 1);
      }
      i2 = indexAt(cur + len);
      j2 = ring.back(i2, d);
      return twoAt(ring, i2 + 1) == twoAt(ring, j2 + 1);
    };
    auto comboFits = [&](uint32_t d, uint32_t len) __attribute__((always_inline)) {
      uint32_t i2, j2;
      return int64_t{len} <= comboMaxLen && comboSources(d, len, i2, j2);
    };
    uint32_t combos = 0;  // the pairs that fit one, in comboPair_, priced in comboPrice_

    // New matches at every length, each length at the shortest distance
    // that reaches it. A pair whose distance is a repeat distance is left to
    // the repeats.
    if (np > 0) {
      const uint32_t mp = matchBit + sp.newMatch;
      uint32_t l = 2;
#if defined(__SSE2__)
      // The four repeat distances in one register, compared at once.
      const __m128i repDists = _mm_setr_epi32(static_cast<int>(r0 + 1), static_cast<int>(r1 + 1),
                                              static_cast<int>(r2 + 1), static_cast<int>(r3 + 1));
      auto isRep = [&](uint32_t d) {
        return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_set1_epi32(static_cast<int>(d)), repDists)) != 0;
      };
#else
      auto isRep = [&](uint32_t d) { return (d == r0 + 1) | (d == r1 + 1) | (d == r2 + 1) | (d == r3 + 1); };
#endif
      for (int k = 0; k < np; k++) {
        uint32_t d = pairs[k].dist, len = pairs[k].len;
        if (isRep(d)) {
          l = len + 1;
          continue;
        }
        // The distance's price depends on the length only up to the last
        // length class: below it one length at a time, then all lengths of
        // the last class together.
        constexpr uint32_t lastClass = lenStates - 1;
        const priceModel::distClassPrices dc = pm.distPrices(d - 1);
        const uint32_t add = mp + dc.add;
        const uint32_t dpLast = add + dc.row[lastClass];
        uint32_t price;  // at the pair's own length
        if (l < minMatchLen + lastClass) {
          relaxFirstLengths(cur, l, len, add, dc.row, pm.matchLenPrices(ps), d);
          price = add + dc.row[lenState(len - minMatchLen)] + pm.matchLenPrice(len, ps);
          l = minMatchLen + lenStates;
        } else {
          price = dpLast + pm.matchLenPrice(len, ps);
        }
        if (l <= len) relaxLengths(cur, l, len, dpLast, pm.matchLenPrices(ps), d);
        l = len + 1;
        if (comboFits(d, len)) {
          comboPair_[combos] = static_cast<uint32_t>(k);
          comboPrice_[combos] = price;
          combos++;
        }
      }
    }

    // The combinations that fit, priced after every match.
    auto combo = [&](uint32_t d, uint32_t len, uint32_t priceBefore,
                     uint32_t stateAfter) __attribute__((always_inline)) {
      uint32_t i2, j2;
      comboSources(d, len, i2, j2);
      int64_t p2 = pos + len;
      uint32_t lim3 = static_cast<uint32_t>(std::min<int64_t>(end - p2 - 1, maxMatchLen));
      uint32_t len2 = ring.matchLen(i2 + 1, j2 + 1, 2, lim3);
      uint32_t ps2 = static_cast<uint32_t>(p2) & posMask;
      uint32_t lp = pm.steps(stateAfter, ps2).literal +
                    pm.literalPrice(stateAfter, litStateOf(ring.at(ring.back(i2, 1)), p2), ring.at(i2),
                                    ring.at(j2));
      uint32_t s3 = stateAfterLiteral(stateAfter);
      uint32_t ps3 = static_cast<uint32_t>(p2 + 1) & posMask;
      const priceModel::stepPrices& sp3 = pm.steps(s3, ps3);
      uint32_t rp = sp3.match + sp3.rep[0] + pm.repLenPrice(len2, ps3);
      relax(cur + len + 1 + len2, priceBefore + lp + rp, cur, stepCombo, d, len, len2);
    };
    for (uint32_t c = 0; c < combos; c++) {
      const matchPair& m = pairs[comboPair_[c]];
      combo(m.dist, m.len, comboPrice_[c], stateAfterMatch(s));
    }
    if (const uint32_t g = bestRep; repLen[g] >= 2 && comboFits(n.reps[g] + 1, repLen[g])) {
      combo(n.reps[g] + 1, repLen[g], matchBit + sp.rep[g] + pm.repLenPrice(repLen[g], ps),
            stateAfterRep(s));
    }
    // A literal, then the latest distance again.
    if (rep0Valid && mb != cb && limit >= 3) {
      uint32_t i1 = indexAt(cur + 1);
      uint32_t j1 = ring.back(i1, n.reps[0] + 1);
      if (twoAt(ring, i1) == twoAt(ring, j1)) {
        uint32_t len2 = ring.matchLen(i1, j1, 2, limit - 1);
        uint32_t sL = stateAfterLiteral(s);
        uint32_t ps1 = static_cast<uint32_t>(pos + 1) & posMask;
        relax(cur + 1 + len2,
              litPrice + pm.steps(sL, ps1).match + pm.steps(sL, ps1).rep[0] + pm.repLenPrice(len2, ps1), cur,
              stepLitRep, n.reps[0] + 1, 1, len2);
      }
    }
  }
}

operation optimalParser::NextOp(std::array<uint32_t, 4> rep) {
  if (next_ >= ops_.size() || dict_->Pos() != planPos_) plan();
  const operation& op = ops_[next_];
  // A plan made under other repeat distances (the coder state was restored
  // after a stored chunk) may hold a short repeat that no longer is one.
  if (const match* m = std::get_if<match>(&op); m && m->n == 1 && m->distance - 1 != rep[0]) {
    return lit{byteAt(dict_->Pos())};
  }
  return op;
}

xio::IOResult optimalParser::Write(std::span<const uint8_t> p) {
  if (next_ < ops_.size() && static_cast<size_t>(Len(ops_[next_])) == p.size()) {
    if (p.size() >= 2) matchesCoded_++;
    planPos_ += static_cast<int64_t>(p.size());
    next_++;
  } else {
    ops_.clear();
    next_ = 0;
  }
  return {p.size(), xio::Error()};
}

}  // namespace

parserParams parserParamsFor(int32_t dictCap) {
  if (dictCap <= (1 << 20)) return {16, 64};
  if (dictCap <= (1 << 22)) return {24, 128};
  // The deepest search, but a shorter nice length than the small
  // dictionaries': searching on for longer matches cost more time than the
  // bytes it saved. The nice length ends the parser's windows too, at every
  // match that long, so that a shorter one saves the planning and indexing of
  // the long matches' positions. 8 MiB (-5e, -6e) takes 96, larger
  // dictionaries, whose higher presets trade time for size, 112.
  if (dictCap <= (1 << 23)) return {32, 96};
  return {32, 112};
}

xio::Result<std::unique_ptr<matcher>> newOptimalParser(int32_t dictCap) {
  return newOptimalParser(dictCap, parserParamsFor(dictCap));
}

xio::Result<std::unique_ptr<matcher>> newOptimalParser(int32_t dictCap, parserParams p) {
  auto f = btFinder::make(dictCap, p.depth, p.niceLen);
  if (f.err) return {nullptr, f.err};
  return {std::make_unique<optimalParser>(std::move(f.value)), xio::Error()};
}

}  // namespace lzma
