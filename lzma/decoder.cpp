#include "lzma/decoder.h"

#include <cstring>

#include "internal/xio/fatal.h"
#include "lzma/bitdecoder.h"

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

rcWindow rcRefill(xio::ByteReader* br, const uint8_t* ip, const uint8_t* wstart, xio::Error* err) {
  br->Consume(static_cast<size_t>(ip - wstart));
  if (xio::Error e = br->Fill()) {
    *err = e;
    return {ip, ip};
  }
  std::span<const uint8_t> w = br->Window();
  return {w.data(), w.data() + w.size()};
}

namespace {

// The most input bytes one operation can take: every coded bit shifts in at
// most one byte, and the longest operation (a match with the largest
// distance) codes 48 bits.
constexpr ptrdiff_t maxOpInput = 64;

// What decodeOp found.
enum class opKind { literal, match, marker };

// The machine state, the repeat distances and the last byte written (0 at
// position 0), kept in locals by the loop: the byte so that a literal's
// probabilities can be found without reading back what was just stored.
struct coderRegs {
  uint32_t st, rep0, rep1, rep2, rep3, prev;
};

// What the decoding of one operation needs besides the range decoder: the
// probabilities, the properties and the dictionary's recent bytes.
struct opContext {
  prob* P;         // the state's flat array
  prob* litProbs;  // its literal table
  uint32_t pbMask, lc, lpMask;
  const uint8_t* buf;  // the ring
  int64_t blen, cap;
};

// The same for the properties nearly every stream has (LC 3, LP 0, PB 2),
// as constants: the loop then spends no registers on them.
struct commonContext {
  static constexpr uint32_t pbMask = 3, lc = 3, lpMask = 0;
  prob* P;
  prob* litProbs;
  const uint8_t* buf;
  int64_t blen, cap;
  explicit commonContext(const opContext& x) : P(x.P), litProbs(x.litProbs), buf(x.buf), blen(x.blen), cap(x.cap) {}
  static bool fits(const Properties& p) { return p.LC == int(lc) && p.LP == 0 && p.PB == 2; }
};

// The bits of a literal after the isMatch bit, at dictionary head `head`
// with the ring's front at `front`; the byte.
template <bool Checked, class X>
[[gnu::always_inline]] inline uint32_t decodeLiteralBits(bitDecoder<Checked>& b, const X& x,
                                                        const coderRegs& c, int64_t head, int64_t front) {
  uint32_t ls = ((static_cast<uint32_t>(head) & x.lpMask) << x.lc) | (c.prev >> (8 - x.lc));
  prob* lp = x.litProbs + size_t{ls} * litStateProbs;
  if (c.st < 7) return b.literal(lp);
  // After a match the literal is coded against the byte at distance rep0.
  int32_t md = static_cast<int32_t>(c.rep0 + 1);
  int64_t dictLen = head < x.cap ? head : x.cap;
  uint32_t m = 0;
  if (md > 0 && md <= dictLen) {
    int64_t mi = front - md;
    if (mi < 0) mi += x.blen;
    m = x.buf[mi];
  }
  return b.matchedLiteral(lp, m);
}

// Matches closer than this copy from bytes written so recently that they
// are still in the cache: asking for them only costs instructions.
constexpr uint32_t prefetchFrom = 32 << 10;

// Asks the cache for the ring bytes of a match at distance dist + 1 to dist
// + 16, whose source begins somewhere in them. Only a hint: an address out
// of the ring (corrupt data) is not touched.
template <class X>
[[gnu::always_inline]] inline void prefetchBack(const X& x, int64_t front, uint32_t dist) {
  if (dist < prefetchFrom) return;
  int64_t i = front - int64_t{dist} - 16;
  if (i < 0) i += x.blen;
  if (i >= 0) {
    __builtin_prefetch(x.buf + i);
    __builtin_prefetch(i + 64 < x.blen ? x.buf + i + 64 : x.buf);
  }
}

// One operation, as the coding of one operation defines it, at dictionary
// head `head` with the ring's front at `front`. A literal's byte or a
// match's length goes to *out; a match's distance minus one is c.rep0
// afterwards.
template <bool Checked, class X>
[[gnu::always_inline]] inline opKind decodeOp(bitDecoder<Checked>& b, const X& x, coderRegs& c,
                                              int64_t head, int64_t front, uint32_t* out) {
  prob* const P = x.P;
  uint32_t posState = static_cast<uint32_t>(head) & x.pbMask;
  uint32_t st = c.st;
  if (b.bit(P + stateOffset::isMatch + (st << maxPosBits) + posState) == 0) {
    *out = decodeLiteralBits(b, x, c, head, front);
    c.prev = *out;
    c.st = stateAfterLiteral(st);
    return opKind::literal;
  }
  if (b.bit(P + stateOffset::isRep + st) == 0) {
    // A match at a new distance.
    c.rep3 = c.rep2;
    c.rep2 = c.rep1;
    c.rep1 = c.rep0;
    c.st = stateAfterMatch(st);
    uint32_t len = b.length(P + stateOffset::lenCodec, posState);
    // A far match's source is likely out of the cache: its lines are asked
    // for while the last four bits of the distance are decoded.
    c.rep0 = b.distance(P + stateOffset::distCodec, len,
                        [&](uint32_t dist) __attribute__((always_inline)) { prefetchBack(x, front, dist); });
    *out = len + minMatchLen;
    return c.rep0 == 0xFFFFFFFF ? opKind::marker : opKind::match;
  }
  // A repeated distance is known long before the copy: its source is asked
  // for now, as it may lie far back.
  prefetchBack(x, front, c.rep0);
  if (b.bit(P + stateOffset::isRepG0 + st) == 0) {
    if (b.bit(P + stateOffset::isRepG0Long + (st << maxPosBits) + posState) == 0) {
      c.st = stateAfterShortRep(st);
      *out = 1;
      return opKind::match;
    }
  } else {
    uint32_t dist;
    if (b.bit(P + stateOffset::isRepG1 + st) == 0) {
      dist = c.rep1;
    } else {
      if (b.bit(P + stateOffset::isRepG2 + st) == 0) {
        dist = c.rep2;
      } else {
        dist = c.rep3;
        c.rep3 = c.rep2;
      }
      c.rep2 = c.rep1;
    }
    c.rep1 = c.rep0;
    c.rep0 = dist;
    prefetchBack(x, front, dist);
  }
  *out = b.length(P + stateOffset::repLenCodec, posState) + minMatchLen;
  c.st = stateAfterRep(st);
  return opKind::match;
}

// One operation with the checked primitives, out of the loop so that the
// loop holds only the unchecked flavour; registers in and out by value so
// that the loop's own stay in registers.
struct carefulOut {
  rcRegs r;
  coderRegs c;
  opKind k;
  uint32_t v;
};

template <class X>
[[gnu::noinline]] carefulOut decodeCareful(rcRegs r, coderRegs c, X x, int64_t head, int64_t front,
                                          xio::ByteReader* br, xio::Error* err) {
  bitDecoder<true> b{r, br, err};
  carefulOut o;
  o.k = decodeOp(b, x, c, head, front, &o.v);
  o.r = r;
  o.c = c;
  return o;
}

}  // namespace

// The step-by-step operations run the same decodeOp as the loop, in its
// checked flavour, on the decoder's fields.
struct decoder::stepRegs {
  rcRegs r;
  coderRegs c;
  opContext x;
};

decoder::stepRegs decoder::loadStep() const {
  const struct state& s = *State;
  std::span<const uint8_t> w = rd.br->Window();
  return {{rd.nrange, rd.code, w.data(), w.data() + w.size(), w.data()},
          {s.state, s.rep[0], s.rep[1], s.rep[2], s.rep[3], Dict->byteAt(1)},
          {s.probs(), s.litCodec.probs.data(), s.posBitMask, static_cast<uint32_t>(s.Properties.LC),
           (1u << s.Properties.LP) - 1, Dict->buf.data.data(), Dict->buf.len(), Dict->Cap()}};
}

void decoder::storeStep(const stepRegs& g) {
  rd.nrange = g.r.range;
  rd.code = g.r.code;
  rd.br->Consume(static_cast<size_t>(g.r.ip - g.r.wstart));
  State->state = g.c.st;
  State->rep = {g.c.rep0, g.c.rep1, g.c.rep2, g.c.rep3};
}

xio::Result<lit> decoder::decodeLiteral() {
  stepRegs g = loadStep();
  xio::Error inErr;
  bitDecoder<true> b{g.r, rd.br, &inErr};
  uint32_t v = decodeLiteralBits(b, g.x, g.c, Dict->head, Dict->buf.front);
  storeStep(g);
  if (inErr) return {lit{}, inErr};
  return {lit{static_cast<uint8_t>(v)}, xio::Error()};
}

xio::Result<operation> decoder::readOp() {
  stepRegs g = loadStep();
  xio::Error inErr;
  bitDecoder<true> b{g.r, rd.br, &inErr};
  uint32_t v = 0;
  opKind k = decodeOp(b, g.x, g.c, Dict->head, Dict->buf.front, &v);
  storeStep(g);
  if (inErr) return {operation(), inErr};
  if (k == opKind::marker) {
    eosMarker = true;
    return {operation(), errEOS};
  }
  if (k == opKind::literal) return {lit{static_cast<uint8_t>(v)}, xio::Error()};
  return {match{int64_t{g.c.rep0} + minDistance, static_cast<int32_t>(v)}, xio::Error()};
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

xio::Error decoder::endAtMarker() {
  eosMarker = true;
  eos = true;
  if (!rd.possiblyAtEnd()) return errDataAfterEOS;
  if (size >= 0 && Decompressed() != size) return errSize;
  return xio::ErrEOF;
}

namespace {

// Copies n bytes from s to d through a register, so that they may overlap.
template <size_t N>
[[gnu::always_inline]] inline void copyWord(uint8_t* d, const uint8_t* s) {
  uint8_t w[N];
  std::memcpy(w, s, N);
  std::memcpy(d, w, N);
}

// The bytes a short match may write: two words of 16 up to 32 bytes, four
// up to 64 (common in markup, where whole tags repeat).
constexpr int64_t shortCopy = 64;

// Copies a match of n bytes from dist back within the ring, where the free
// space is known to hold it and at least maxMatchLen bytes more. A match of
// up to shortCopy bytes may write shortCopy bytes: those after the match
// fall in the free space, on ring bytes farther back than any distance
// (the ring's slack), and are written again before they could be read.
static_assert(ringSlack >= shortCopy, "the short copy writes into the ring's slack");
[[gnu::always_inline]] inline void copyMatch(uint8_t* buf, int64_t blen, int64_t& front, int64_t dist, int64_t n) {
  int64_t src = front - dist;
  if (src < 0) src += blen;
  if (n <= shortCopy && (dist >= 16 && dist <= blen - 16) && src + shortCopy <= blen &&
      front + shortCopy <= blen) {
    // Whole words, each read after the one before it is written, so that a
    // source 16 to 31 bytes behind reads final bytes.
    copyWord<16>(buf + front, buf + src);
    copyWord<16>(buf + front + 16, buf + src + 16);
    if (n > 32) {
      copyWord<16>(buf + front + 32, buf + src + 32);
      copyWord<16>(buf + front + 48, buf + src + 48);
    }
    front += n;
    if (front == blen) front = 0;
    return;
  }
  if (src + n <= blen && front + n <= blen) {
    // Neither piece wraps. Copying forwards repeats the pattern of an
    // overlapping match. Words of W bytes are safe when the source lies at
    // least W bytes behind, or at least W ahead (wrapped, so dist is close
    // to the ring's length): every word read is then final, and a last
    // word that overlaps the one before it rewrites those bytes with the
    // same values. Up to 32 bytes go without a loop.
    uint8_t* d = buf + front;
    const uint8_t* sp = buf + src;
    const ptrdiff_t gap = sp - d;
    if (n <= 3) {
      // A short repeat or one of the shortest matches: in order, so that
      // an overlapping source has its bytes when they are read.
      d[0] = sp[0];
      if (n > 1) {
        d[1] = sp[1];
        d[n - 1] = sp[n - 1];
      }
    } else if (gap <= -16 || gap >= 16) {
      if (n > 16) {
        copyWord<16>(d, sp);
        for (int64_t k = 16; k < n - 16; k += 16) copyWord<16>(d + k, sp + k);
        copyWord<16>(d + n - 16, sp + n - 16);
      } else if (n >= 8) {
        copyWord<8>(d, sp);
        copyWord<8>(d + n - 8, sp + n - 8);
      } else {
        copyWord<4>(d, sp);
        copyWord<4>(d + n - 4, sp + n - 4);
      }
    } else if (dist == 1) {
      std::memset(d, *sp, static_cast<size_t>(n));
    } else if (gap <= -8 || gap >= 8) {
      if (n >= 8) {
        int64_t k = 0;
        for (; k < n - 8; k += 8) copyWord<8>(d + k, sp + k);
        copyWord<8>(d + n - 8, sp + n - 8);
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
}

}  // namespace

// The decoding loop: range decoder, input position, dictionary position and
// machine state live in locals. While the input window holds enough bytes
// for any operation, operations are decoded with the unchecked primitives;
// near the end of a window with the checked ones, which refill it.
xio::Error decoder::decompress(int64_t want) {
  if (eos) return xio::ErrEOF;
  if (rd.br == nullptr) return xio::Error::New("lzma: decoder has no input");
  if (commonContext::fits(State->Properties)) return decodeLoop<commonContext>(want);
  return decodeLoop<opContext>(want);
}

template <class X>
xio::Error decoder::decodeLoop(int64_t want) {
  buffer& ring = Dict->buf;
  uint8_t* const buf = ring.data.data();
  const int64_t blen = ring.len();
  const int64_t cap = Dict->Cap();
  const int64_t rear = ring.rear;
  const int64_t endPos = size >= 0 ? start + size : INT64_MAX;
  xio::ByteReader* const br = rd.br;

  {
    // Back what this call may write with memory in a few calls instead of
    // a page fault per page: at most the free space, or what is wanted
    // and the longest operation.
    int64_t avail = Dict->Available();
    Dict->prepare((want < avail ? want : avail) + maxMatchLen);
  }
  stepRegs g = loadStep();
  const X x(g.x);
  int64_t front = ring.front;
  int64_t head = Dict->head;
  xio::Error inErr;
  bitDecoder<false> fast{g.r, nullptr, nullptr};
  auto store = [&] {
    ring.front = front;
    Dict->head = head;
    storeStep(g);
    g.r.wstart = g.r.ip;
  };

  for (;;) {
    int64_t waiting = front - rear;
    if (waiting < 0) waiting += blen;
    const int64_t avail = cap - waiting;
    if (avail < maxMatchLen) break;
    if (waiting >= want) break;
    // Each operation writes at most maxMatchLen bytes, so until head reaches
    // headStop the free space needs no new check; the size limit, when set,
    // ends the stream there too, and enough waiting bytes end this call.
    // The steps are compared, not the positions they lead to: want may be
    // INT64_MAX, and head + want would overflow.
    int64_t step = avail - maxMatchLen + 1;
    if (want - waiting < step) step = want - waiting;
    if (endPos - head < step) step = endPos - head;
    const int64_t headStop = head + step;

    // Applies a decoded operation; false when decoding stops, with the
    // result in res.
    xio::Error res;
    auto apply = [&](opKind k, uint32_t v) __attribute__((always_inline)) {
      if (k == opKind::literal) {
        buf[front] = static_cast<uint8_t>(v);
        if (++front == blen) front = 0;
        head++;
        return true;
      }
      if (k == opKind::marker) {
        store();
        res = endAtMarker();
        return false;
      }
      int64_t dist = int64_t{g.c.rep0} + 1;
      int64_t dictLen = head < cap ? head : cap;
      if (dist > dictLen) {
        store();
        res = xio::Error::New("writeMatch: distance out of range");
        return false;
      }
      copyMatch(buf, blen, front, dist, v);
      head += v;
      g.c.prev = buf[front == 0 ? blen - 1 : front - 1];
      return true;
    };
    do {
      if (g.r.iend - g.r.ip >= maxOpInput) {
        uint32_t v;
        opKind k = decodeOp(fast, x, g.c, head, front, &v);
        if (!apply(k, v)) return res;
      } else {
        carefulOut o = decodeCareful(g.r, g.c, x, head, front, br, &inErr);
        g.r = o.r;
        g.c = o.c;
        if (inErr) {
          store();
          if (inErr != xio::ErrEOF) return inErr;
          eos = true;
          return xio::ErrUnexpectedEOF;
        }
        if (!apply(o.k, o.v)) return res;
      }
    } while (head < headStop);
    if (head >= endPos) {
      store();
      return endAtSize();
    }
  }
  store();
  return xio::Error();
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
