#include "lzma/decoder.h"

#include <cstring>

#include "internal/xio/fatal.h"

namespace lzma {

const xio::Error errEOS = xio::Error::New("EOS marker found");
const xio::Error errDataAfterEOS = xio::Error::New("lzma: data after end of stream marker");
const xio::Error errSize = xio::Error::New("lzma: wrong uncompressed data size");

xio::Result<std::unique_ptr<decoder>> newDecoder(xio::ByteReader* br, struct state* s,
                                                 decoderDict* dict, int64_t size) {
  xio::Result<rangeDecoder> rd = newRangeDecoder(br);
  if (rd.err) return {nullptr, rd.err};
  auto d = std::make_unique<decoder>();
  d->Dict = dict;
  d->State = s;
  d->rd = rd.value;
  d->size = size;
  d->start = dict->pos();
  return {std::move(d), xio::Error()};
}

xio::Error decoder::Reopen(xio::ByteReader* br, int64_t n) {
  xio::Result<rangeDecoder> r = newRangeDecoder(br);
  if (r.err) {
    rd = rangeDecoder();  // no input: decompress refuses to run
    return r.err;
  }
  rd = r.value;
  start = Dict->pos();
  size = n;
  eos = false;
  pendingErr = xio::Error();
  return xio::Error();
}

xio::Result<lit> decoder::decodeLiteral() {
  struct state& s = *State;
  uint8_t prev = Dict->byteAt(1);
  int32_t mdist = static_cast<int32_t>(s.rep[0] + 1);
  uint8_t matchByte = mdist > 0 ? Dict->byteAt(mdist) : 0;
  uint32_t ls = s.litState(prev, Dict->head);
  xio::Result<uint8_t> b = s.litCodec.Decode(rd, s.state, matchByte, ls);
  if (b.err) return {lit{}, b.err};
  return {lit{b.value}, xio::Error()};
}

xio::Result<operation> decoder::readOp() {
  struct state& s = *State;
  stateIndex si = s.states(Dict->head);
  xio::Result<uint32_t> b = rd.DecodeBit(s.isMatch[si.index]);
  if (b.err) return {operation(), b.err};
  if (b.value == 0) {
    xio::Result<lit> l = decodeLiteral();
    if (l.err) return {operation(), l.err};
    s.updateStateLiteral();
    return {l.value, xio::Error()};
  }
  b = rd.DecodeBit(s.isRep[si.state]);
  if (b.err) return {operation(), b.err};
  if (b.value == 0) {
    s.rep[3] = s.rep[2];
    s.rep[2] = s.rep[1];
    s.rep[1] = s.rep[0];
    s.updateStateMatch();
    xio::Result<uint32_t> l = s.lenCodec.Decode(rd, si.posState);
    if (l.err) return {operation(), l.err};
    xio::Result<uint32_t> dist = s.distCodec.Decode(rd, l.value);
    if (dist.err) return {operation(), dist.err};
    s.rep[0] = dist.value;
    if (dist.value == 0xFFFFFFFF) {
      eosMarker = true;
      return {operation(), errEOS};
    }
    return {match{int64_t{dist.value} + minDistance, static_cast<int32_t>(l.value) + minMatchLen},
            xio::Error()};
  }
  b = rd.DecodeBit(s.isRepG0[si.state]);
  if (b.err) return {operation(), b.err};
  if (b.value == 0) {
    b = rd.DecodeBit(s.isRepG0Long[si.index]);
    if (b.err) return {operation(), b.err};
    if (b.value == 0) {
      s.updateStateShortRep();
      return {match{int64_t{s.rep[0]} + minDistance, 1}, xio::Error()};
    }
  } else {
    b = rd.DecodeBit(s.isRepG1[si.state]);
    if (b.err) return {operation(), b.err};
    uint32_t dist;
    if (b.value == 0) {
      dist = s.rep[1];
    } else {
      b = rd.DecodeBit(s.isRepG2[si.state]);
      if (b.err) return {operation(), b.err};
      if (b.value == 0) {
        dist = s.rep[2];
      } else {
        dist = s.rep[3];
        s.rep[3] = s.rep[2];
      }
      s.rep[2] = s.rep[1];
    }
    s.rep[1] = s.rep[0];
    s.rep[0] = dist;
  }
  xio::Result<uint32_t> l = s.repLenCodec.Decode(rd, si.posState);
  if (l.err) return {operation(), l.err};
  s.updateStateRep();
  return {match{int64_t{s.rep[0]} + minDistance, static_cast<int32_t>(l.value) + minMatchLen},
          xio::Error()};
}

xio::Error decoder::apply(const operation& op) {
  if (const lit* l = std::get_if<lit>(&op)) return Dict->WriteByte(l->b);
  if (const match* m = std::get_if<match>(&op)) return Dict->writeMatch(m->distance, m->n);
  xio::Panicf("op is neither a match nor a literal");
}

xio::Error decoder::endAtSize() {
  eos = true;
  if (Decompressed() > size) return errSize;
  if (rd.code != 0) {
    // Only an end marker may follow the last byte.
    xio::Result<operation> op = readOp();
    if (!op.err) return errSize;
    if (op.err == xio::ErrEOF) return xio::ErrUnexpectedEOF;
    if (op.err != errEOS) return op.err;
  }
  return xio::ErrEOF;
}

bool decoder::stepSlow(xio::Error* out) {
  xio::Result<operation> op = readOp();
  if (op.err == errEOS) {
    eos = true;
    if (!rd.possiblyAtEnd()) {
      *out = errDataAfterEOS;
    } else if (size >= 0 && Decompressed() != size) {
      *out = errSize;
    } else {
      *out = xio::ErrEOF;
    }
    return true;
  }
  if (op.err == xio::ErrEOF) {
    eos = true;
    *out = xio::ErrUnexpectedEOF;
    return true;
  }
  if (op.err) {
    *out = op.err;
    return true;
  }
  if (xio::Error err = apply(op.value)) {
    *out = err;
    return true;
  }
  if (size >= 0 && Decompressed() >= size) {
    *out = endAtSize();
    return true;
  }
  return false;
}

namespace {

// The most input bytes one operation can take: every coded bit shifts in at
// most one byte, and the longest operation (a match with the largest
// distance) codes 48 bits.
constexpr ptrdiff_t maxOpInput = 64;

}  // namespace

// The decoding loop. While the input window holds enough bytes for any
// operation, operations are decoded here with range decoder, input
// position, dictionary position and machine state in locals and the bit
// decoding inlined; near the end of a window one operation at a time goes
// through readOp and apply, which read through the window's refill.
xio::Error decoder::decompress(int64_t want) {
  if (eos) return xio::ErrEOF;
  if (rd.br == nullptr) return xio::Error::New("lzma: decoder has no input");

  struct state& s = *State;
  buffer& ring = Dict->buf;
  uint8_t* const buf = ring.data.data();
  const int64_t blen = ring.len();
  const int64_t cap = blen - 1;
  const int64_t rear = ring.rear;
  const int64_t endPos = size >= 0 ? start + size : INT64_MAX;
  const uint32_t pbMask = s.posBitMask;
  const uint32_t lc = static_cast<uint32_t>(s.Properties.LC);
  const uint32_t lpMask = (1u << s.Properties.LP) - 1;
  prob* const P = s.probs();
  prob* const litProbs = s.litCodec.probs.data();
  xio::ByteReader* const br = rd.br;

  int64_t front, head;
  uint32_t range, code, st, rep0, rep1, rep2, rep3;
  const uint8_t* wstart;
  const uint8_t* ip;
  const uint8_t* iend;
  uint32_t posState = 0, len = 0, sym = 0, bit = 0, v = 0;

#define LOAD()                           \
  front = ring.front;                    \
  head = Dict->head;                     \
  range = rd.nrange;                     \
  code = rd.code;                        \
  st = s.state;                          \
  rep0 = s.rep[0];                       \
  rep1 = s.rep[1];                       \
  rep2 = s.rep[2];                       \
  rep3 = s.rep[3];                       \
  {                                      \
    std::span<const uint8_t> w_ = br->Window(); \
    wstart = ip = w_.data();             \
    iend = ip + w_.size();               \
  }

#define STORE()                                      \
  ring.front = front;                                \
  Dict->head = head;                                 \
  rd.nrange = range;                                 \
  rd.code = code;                                    \
  s.state = st;                                      \
  s.rep = {rep0, rep1, rep2, rep3};                  \
  br->Consume(static_cast<size_t>(ip - wstart));     \
  wstart = ip;

// Input is known to be there: the window holds maxOpInput bytes at the
// start of each operation.
#define RC_NORMALIZE()                    \
  if (range < rangeTop) {                 \
    range <<= 8;                          \
    code = (code << 8) | *ip++;           \
  }

#define RC_BIT(P, ON0, ON1)                               \
  {                                                       \
    prob* rp_ = (P);                                      \
    uint32_t bound_ = (range >> probbits) * rp_->p;       \
    if (code < bound_) {                                  \
      range = bound_;                                     \
      rp_->p += ((1u << probbits) - rp_->p) >> movebits;  \
      RC_NORMALIZE()                                      \
      ON0                                                 \
    } else {                                              \
      range -= bound_;                                    \
      code -= bound_;                                     \
      rp_->p -= rp_->p >> movebits;                       \
      RC_NORMALIZE()                                      \
      ON1                                                 \
    }                                                     \
  }

// A bit without a branch on its value, for the least predictable bits
// (literals, trees). PV is the probability's value, already loaded from P;
// the adapted value is stored back. Both outcomes are computed and one is
// selected; on x86-64 with conditional moves (compilers turn the plain form
// into branches), elsewhere with a mask that is all ones for a 0 bit (2017
// = 2048 - 31 makes the shift of a negative value round as the update after
// a 0 bit does). RC_SELBIT also selects N1 for a 1 bit or N0 for a 0 bit
// into N1: the probability of the next tree node, loaded before the bit is
// known so that the load is off the critical path.
#if defined(__x86_64__) && defined(__GNUC__)
#define RC_BITPRE_(PV)                                                       \
  uint32_t bound_ = (range >> probbits) * (PV);                              \
  uint32_t c0_ = code;                                                       \
  uint32_t p0_ = (PV) + (((1u << probbits) - (PV)) >> movebits);             \
  uint32_t p1_ = (PV) - ((PV) >> movebits);                                  \
  uint32_t t_;                                                               \
  range -= bound_;                                                           \
  code -= bound_;
#define RC_BITPOST_(P)                                                       \
  (P)->p = static_cast<uint16_t>(p1_);                                       \
  bit = t_ + 1;                                                              \
  RC_NORMALIZE()
#define RC_BITV(P, PV)                                                       \
  {                                                                          \
    RC_BITPRE_(PV)                                                           \
    __asm__("cmpl %[b], %[c0]\n\t"                                           \
            "cmovbl %[b], %[r]\n\t"                                          \
            "cmovbl %[c0], %[cd]\n\t"                                        \
            "cmovbl %[p0], %[p1]\n\t"                                        \
            "sbbl %[t], %[t]"                                                \
            : [r] "+&r"(range), [cd] "+&r"(code), [p1] "+&r"(p1_), [t] "=&r"(t_) \
            : [b] "r"(bound_), [c0] "r"(c0_), [p0] "r"(p0_)                  \
            : "cc");                                                         \
    RC_BITPOST_(P)                                                           \
  }
#define RC_SELBIT(P, PV, N0, N1)                                             \
  {                                                                          \
    RC_BITPRE_(PV)                                                           \
    __asm__("cmpl %[b], %[c0]\n\t"                                           \
            "cmovbl %[b], %[r]\n\t"                                          \
            "cmovbl %[c0], %[cd]\n\t"                                        \
            "cmovbl %[p0], %[p1]\n\t"                                        \
            "cmovbl %[n0], %[n1]\n\t"                                        \
            "sbbl %[t], %[t]"                                                \
            : [r] "+&r"(range), [cd] "+&r"(code), [p1] "+&r"(p1_), [t] "=&r"(t_), \
              [n1] "+&r"(N1)                                                 \
            : [b] "r"(bound_), [c0] "r"(c0_), [p0] "r"(p0_), [n0] "r"(N0)    \
            : "cc");                                                         \
    RC_BITPOST_(P)                                                           \
  }
#else
#define RC_BITV(P, PV)                                                      \
  {                                                                         \
    uint32_t pv_ = (PV);                                                    \
    uint32_t bound_ = (range >> probbits) * pv_;                            \
    uint32_t m_ = static_cast<uint32_t>((int64_t{code} - int64_t{bound_}) >> 63); \
    uint32_t r1_ = range - bound_;                                          \
    range = r1_ + ((bound_ - r1_) & m_);                                    \
    code -= bound_ & ~m_;                                                   \
    (P)->p = static_cast<uint16_t>(pv_ - (static_cast<int32_t>(pv_ - (m_ & 2017)) >> movebits)); \
    bit = m_ + 1;                                                           \
    RC_NORMALIZE()                                                          \
  }
#define RC_SELBIT(P, PV, N0, N1)                                            \
  {                                                                         \
    RC_BITV(P, PV)                                                          \
    N1 = (N0) ^ (((N0) ^ (N1)) & (0u - bit));                               \
  }
#endif

#define RC_LITBIT(P)            \
  {                             \
    prob* lbp_ = (P);           \
    uint32_t lbv_ = lbp_->p;    \
    RC_BITV(lbp_, lbv_)         \
  }

// One step down a bit tree at node sym whose probability value is in PV;
// afterwards sym is the child taken and PV holds its probability.
#define RC_TREESTEP(PROBS, PV)                          \
  {                                                     \
    uint32_t n0_ = (PROBS)[2 * sym].p;                  \
    uint32_t n1_ = (PROBS)[2 * sym + 1].p;              \
    RC_SELBIT((PROBS) + sym, PV, n0_, n1_)              \
    sym = (sym << 1) | bit;                             \
    PV = n1_;                                           \
  }

#define RC_TREE(PROBS, BITS, OUT)                                        \
  {                                                                      \
    prob* tp_ = (PROBS);                                                 \
    sym = 1;                                                             \
    uint32_t tv_ = tp_[1].p;                                             \
    _Pragma("GCC unroll 8")                                              \
    for (int i_ = 1; i_ < (BITS); i_++) RC_TREESTEP(tp_, tv_)            \
    RC_BITV(tp_ + sym, tv_)                                              \
    sym = (sym << 1) | bit;                                              \
    OUT = sym - (1u << (BITS));                                          \
  }

#define RC_REVTREE(PROBS, BITS, OUT)                                      \
  {                                                                       \
    prob* tp_ = (PROBS);                                                  \
    uint32_t nb_ = (BITS);                                                \
    sym = 1;                                                              \
    v = 0;                                                                \
    uint32_t tv_ = tp_[1].p;                                              \
    for (uint32_t j_ = 1; j_ < nb_; j_++) {                               \
      RC_TREESTEP(tp_, tv_)                                               \
      v |= bit << (j_ - 1);                                               \
    }                                                                     \
    RC_BITV(tp_ + sym, tv_)                                               \
    sym = (sym << 1) | bit;                                               \
    v |= bit << (nb_ - 1);                                                \
    OUT = v;                                                              \
  }

#define RC_LEN(LP, OUT)                                                       \
  {                                                                           \
    prob* lc_ = (LP);                                                         \
    RC_BIT(lc_ + lenOffset::choice, RC_TREE(lc_ + lenOffset::low + 8 * posState, 3, OUT);, \
           RC_BIT(lc_ + lenOffset::choice + 1, RC_TREE(lc_ + lenOffset::mid + 8 * posState, 3, OUT); OUT += 8;, \
                  RC_TREE(lc_ + lenOffset::high, 8, OUT); OUT += 16;))        \
  }

  LOAD()
  for (;;) {
    int64_t avail = rear - front - 1;
    if (avail < 0) avail += blen;
    if (avail < maxMatchLen) break;
    const int64_t waiting = cap - avail;
    if (waiting >= want) break;
    // Each operation writes at most maxMatchLen bytes, so until head reaches
    // headStop the free space needs no new check; the size limit, when set,
    // ends the stream there too, and enough waiting bytes end this call.
    const int64_t room = head + (avail - maxMatchLen) + 1;
    const int64_t enough = head + (want - waiting);
    int64_t headStop = room < endPos ? room : endPos;
    if (enough < headStop) headStop = enough;

  nextOp:
    if (iend - ip < maxOpInput) {
      STORE()
      xio::Error err;
      if (stepSlow(&err)) return err;
      LOAD()
      continue;
    }

    posState = static_cast<uint32_t>(head) & pbMask;
    RC_BIT(P + stateOffset::isMatch + (st << maxPosBits) + posState, goto literal;, ;)

    // A match of some kind.
    RC_BIT(P + stateOffset::isRep + st, goto ordinaryMatch;, ;)
    RC_BIT(P + stateOffset::isRepG0 + st, RC_BIT(P + stateOffset::isRepG0Long + (st << maxPosBits) + posState, goto shortRep;, ;), {
      uint32_t dist;
      RC_BIT(P + stateOffset::isRepG1 + st, dist = rep1;, {
        RC_BIT(P + stateOffset::isRepG2 + st, dist = rep2;, dist = rep3; rep3 = rep2;)
        rep2 = rep1;
      })
      rep1 = rep0;
      rep0 = dist;
    })
    RC_LEN(P + stateOffset::repLenCodec, len)
    st = st < 7 ? 8 : 11;
    len += minMatchLen;
    goto copyMatch;

  shortRep:
    st = st < 7 ? 9 : 11;
    len = 1;
    goto copyMatch;

  ordinaryMatch:
    rep3 = rep2;
    rep2 = rep1;
    rep1 = rep0;
    st = st < 7 ? 7 : 10;
    RC_LEN(P + stateOffset::lenCodec, len)
    {
      uint32_t slot;
      RC_TREE(P + stateOffset::distCodec + distOffset::posSlot + 64 * lenState(len),
              posSlotBits, slot)
      if (slot < startPosModel) {
        rep0 = slot;
      } else {
        uint32_t nb = (slot >> 1) - 1;
        uint32_t dist = (2 | (slot & 1)) << nb;
        if (slot < endPosModel) {
          RC_REVTREE(P + stateOffset::distCodec + distOffset::posModel + distOffset::posModelTree(slot), nb, v)
          dist += v;
        } else {
          uint32_t direct = 0;
          for (uint32_t k = nb - alignBits; k > 0; k--) {
            range >>= 1;
            code -= range;
            uint32_t t = 0u - (code >> 31);
            code += range & t;
            direct = (direct << 1) + (t + 1);
            RC_NORMALIZE()
          }
          dist += direct << alignBits;
          RC_REVTREE(P + stateOffset::distCodec + distOffset::align, alignBits, v)
          dist += v;
        }
        rep0 = dist;
      }
    }
    len += minMatchLen;
    if (rep0 == 0xFFFFFFFF) {
      STORE()
      eosMarker = true;
      eos = true;
      if (!rd.possiblyAtEnd()) return errDataAfterEOS;
      if (size >= 0 && Decompressed() != size) return errSize;
      return xio::ErrEOF;
    }

  copyMatch: {
    int64_t dist = int64_t{rep0} + 1;
    int64_t dictLen = head < cap ? head : cap;
    if (dist > dictLen) {
      STORE()
      return xio::Error::New("writeMatch: distance out of range");
    }
    int64_t src = front - dist;
    if (src < 0) src += blen;
    int64_t n = len;
    if (src + n <= blen && front + n <= blen) {
      // Neither piece wraps. Copying forwards repeats the pattern of an
      // overlapping match. Whole words are safe when the source lies at
      // least eight bytes behind, or at least eight ahead (wrapped, so
      // dist is close to the ring's length): every word read is then
      // final, and a last word that overlaps the one before it rewrites
      // those bytes with the same values.
      uint8_t* d = buf + front;
      const uint8_t* sp = buf + src;
      const ptrdiff_t gap = sp - d;
      if (dist == 1) {
        std::memset(d, *sp, static_cast<size_t>(n));
      } else if (gap <= -8 || gap >= 8) {
        if (n >= 8) {
          int64_t k = n;
          do {
            uint64_t w;
            std::memcpy(&w, sp, 8);
            std::memcpy(d, &w, 8);
            d += 8;
            sp += 8;
            k -= 8;
          } while (k >= 8);
          if (k > 0) {
            uint64_t w;
            std::memcpy(&w, sp + k - 8, 8);
            std::memcpy(d + k - 8, &w, 8);
          }
        } else if (n >= 4) {
          uint32_t a, b;
          std::memcpy(&a, sp, 4);
          std::memcpy(&b, sp + n - 4, 4);
          std::memcpy(d, &a, 4);
          std::memcpy(d + n - 4, &b, 4);
        } else {
          for (int64_t k = 0; k < n; k++) d[k] = sp[k];
        }
      } else {
        for (int64_t k = 0; k < n; k++) d[k] = sp[k];
      }
      front += n;
      if (front == blen) front = 0;
    } else {
      for (int64_t k = 0; k < n; k++) {
        buf[front] = buf[src];
        if (++front == blen) front = 0;
        if (++src == blen) src = 0;
      }
    }
    head += n;
    goto opDone;
  }

  literal: {
    uint8_t prev = head > 0 ? buf[front == 0 ? blen - 1 : front - 1] : 0;
    uint32_t ls = ((static_cast<uint32_t>(head) & lpMask) << lc) | (uint32_t{prev} >> (8 - lc));
    prob* lp = litProbs + size_t{ls} * 0x300;
    sym = 1;
    if (st >= 7) {
      int32_t md = static_cast<int32_t>(rep0 + 1);
      int64_t dictLen = head < cap ? head : cap;
      uint32_t m = 0;
      if (md > 0 && md <= dictLen) {
        int64_t mi = front - md;
        if (mi < 0) mi += blen;
        m = buf[mi];
      }
      // A literal after a match, coded against the byte at distance rep0:
      // while its bits agree with that byte's, they use the probabilities
      // at 0x100 + 0x100 * matchBit; from the first difference on, the plain
      // ones. offs is 0x100 while they agree and 0 after, so all eight bits
      // go without a branch.
      uint32_t offs = 0x100;
#define MATCHED_STEP()                 \
  {                                    \
    m <<= 1;                           \
    uint32_t mb_ = m & offs;           \
    RC_LITBIT(lp + offs + mb_ + sym)   \
    sym = (sym << 1) | bit;            \
    offs &= ~(mb_ ^ (0u - bit));       \
  }
      MATCHED_STEP() MATCHED_STEP() MATCHED_STEP() MATCHED_STEP()
      MATCHED_STEP() MATCHED_STEP() MATCHED_STEP() MATCHED_STEP()
#undef MATCHED_STEP
    } else {
      // A plain literal: eight bits, unrolled. The children of every node
      // lie inside its 0x300 probabilities, so the next value can always be
      // loaded ahead.
      uint32_t pv = lp[1].p;
      RC_TREESTEP(lp, pv) RC_TREESTEP(lp, pv) RC_TREESTEP(lp, pv) RC_TREESTEP(lp, pv)
      RC_TREESTEP(lp, pv) RC_TREESTEP(lp, pv) RC_TREESTEP(lp, pv) RC_TREESTEP(lp, pv)
    }
    buf[front] = static_cast<uint8_t>(sym);
    if (++front == blen) front = 0;
    head++;
    st = st < 4 ? 0 : (st < 10 ? st - 3 : st - 6);
  }
  opDone:
    if (head < headStop) goto nextOp;
    if (head >= endPos) {
      STORE()
      return endAtSize();
    }
  }
  STORE()
  return xio::Error();

#undef LOAD
#undef STORE
#undef RC_NORMALIZE
#undef RC_BIT
#undef RC_LITBIT
#undef RC_BITV
#undef RC_SELBIT
#undef RC_BITPRE_
#undef RC_BITPOST_
#undef RC_TREESTEP
#undef RC_TREE
#undef RC_REVTREE
#undef RC_LEN
}

xio::IOResult decoder::Read(std::span<uint8_t> p) {
  size_t n = 0;
  for (;;) {
    xio::IOResult r = Dict->Read(p.subspan(n));
    if (r.err) xio::Panicf("dictionary read error %s", r.err.c_str());
    n += r.n;
    // An error or the end is reported once no undelivered byte is left.
    bool drained = Dict->buf.Buffered() == 0;
    if (drained && pendingErr) return {n, pendingErr};
    if (drained && r.n == 0 && eos) return {n, xio::ErrEOF};
    if (n >= p.size()) return {n, xio::Error()};
    if (eos) continue;
    xio::Error e = decompress(int64_t(p.size() - n) + readAhead);
    if (e && e != xio::ErrEOF) pendingErr = e;
  }
}

}  // namespace lzma
