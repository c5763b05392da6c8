// The decoding primitives of the range decoder (bits, bit trees, reverse
// trees, direct bits, and over them literals, lengths and distances) in two
// flavours over the same code: unchecked, where the caller knows that the
// input window holds enough bytes, and checked, which refills the window
// from its source when it runs dry. The decoder's fast loop and its careful
// path near the end of a window, the step-by-step readOp, and the codecs'
// own Decode operations all decode through these, so each rule is written
// once.
//
// The checked flavour never stops in the middle of a symbol: when the
// source has no more bytes it records the source's error, reads zeros from
// then on, and the caller tests the error once the operation is decoded.
#pragma once

#include <cstdint>

#include "internal/xio/io.h"
#include "lzma/distcodec.h"
#include "lzma/lengthcodec.h"
#include "lzma/prob.h"
#include "lzma/rangecodec.h"

namespace lzma {

// The range decoder's registers and the input window, kept in locals by
// the decoding loop.
struct rcRegs {
  uint32_t range;
  uint32_t code;
  const uint8_t* ip;      // the next input byte
  const uint8_t* iend;    // the end of the window
  const uint8_t* wstart;  // where the window began: ip - wstart bytes are taken
};

// The window after a refill.
struct rcWindow {
  const uint8_t* ip;
  const uint8_t* iend;
};

// Gives the bytes taken from the window back to br and refills it. A
// source error (ErrEOF included) is stored in *err and an empty window
// returned.
rcWindow rcRefill(xio::ByteReader* br, const uint8_t* ip, const uint8_t* wstart, xio::Error* err);

template <bool Checked>
struct bitDecoder {
  rcRegs& r;
  xio::ByteReader* br;  // the source of the checked flavour
  xio::Error* err;      // where the checked flavour records a source error

  [[gnu::always_inline]] uint8_t nextByte() {
    if constexpr (Checked) {
      if (r.ip == r.iend) {
        if (*err) return 0;
        rcWindow w = rcRefill(br, r.ip, r.wstart, err);
        r.ip = r.wstart = w.ip;
        r.iend = w.iend;
        if (r.ip == r.iend) return 0;
      }
    }
    return *r.ip++;
  }

  [[gnu::always_inline]] void normalize() {
    if (r.range < rangeTop) {
      r.range <<= 8;
      r.code = (r.code << 8) | nextByte();
    }
  }

  // One bit, with a branch on its value: for the decisions whose outcome is
  // predictable (isMatch, isRep, ...).
  [[gnu::always_inline]] uint32_t bit(prob* p) {
    // Normalising in each arm lets the compiler lay out the two outcomes
    // as separate paths.
    if (decodeBitStep(r.range, r.code, *p) == 0) {
      normalize();
      return 0;
    }
    normalize();
    return 1;
  }

  // One bit without a branch on its value, for the least predictable bits
  // (literals, trees); pv is p's value, already loaded. Both outcomes are
  // computed and one is selected; on x86-64 with conditional moves
  // (compilers turn the plain form back into branches), elsewhere with a
  // mask. Either way m is all ones for a 0 bit and zero for a 1 bit, and one
  // rule adapts p for both: p -= (p - t) >> 5 with an arithmetic shift and
  // t = 2017 after a 0 bit (2017 = 2048 - 31, so the shift of a negative
  // value rounds as the increase after a 0 bit does) or t = 0 after a 1 bit.
  // The bit also selects n0 for a 0 bit or keeps n1 for a 1 bit in *n1: the
  // probability of the next tree node, loaded before the bit is known so
  // that the load is off the critical path.
  [[gnu::always_inline]] uint32_t selBit(prob* p, uint32_t pv, uint32_t n0, uint32_t* n1) {
    uint32_t bound = (r.range >> probbits) * pv;
#if defined(__x86_64__) && defined(__GNUC__)
    uint32_t range = r.range - bound, code = r.code, next = *n1, t, m;
    // t = code - bound sets the carry exactly for a 0 bit (code < bound).
    __asm__("movl %[cd], %[t]\n\t"
            "subl %[b], %[t]\n\t"
            "cmovael %[t], %[cd]\n\t"
            "cmovbl %[b], %[r]\n\t"
            "cmovbl %[n0], %[n1]\n\t"
            "sbbl %[m], %[m]"
            : [r] "+&r"(range), [cd] "+&r"(code), [t] "=&r"(t), [m] "=&r"(m), [n1] "+&r"(next)
            : [b] "r"(bound), [n0] "r"(n0)
            : "cc");
    r.range = range;
    r.code = code;
    *n1 = next;
#else
    uint32_t m = static_cast<uint32_t>((int64_t{r.code} - int64_t{bound}) >> 63);
    uint32_t r1 = r.range - bound;
    r.range = r1 + ((bound - r1) & m);
    r.code -= bound & ~m;
    *n1 = n0 ^ ((n0 ^ *n1) & ~m);
#endif
    adapt(p, pv, m);
    normalize();
    return m + 1;
  }

  // The adaptation of p, whose value was pv, after a bit given as the mask
  // m (all ones for a 0 bit, zero for a 1 bit), as selBit describes it.
  [[gnu::always_inline]] static void adapt(prob* p, uint32_t pv, uint32_t m) {
    p->p = static_cast<uint16_t>(pv - (static_cast<int32_t>(pv - (m & 2017)) >> movebits));
  }

  // A branch-free bit with nothing to select.
  [[gnu::always_inline]] uint32_t bitv(prob* p, uint32_t pv) {
    uint32_t unused = 0;
    return selBit(p, pv, 0, &unused);
  }

  // One step down a bit tree at node *sym whose probability value is *pv;
  // afterwards *sym is the child taken and *pv holds its probability. The
  // node is a full-width integer so that both children are addressed
  // straight from it (probs + 2 * sym is one scaled address).
  [[gnu::always_inline]] void treeStep(prob* probs, uintptr_t* sym, uint32_t* pv) {
    uintptr_t s = *sym;
    uint32_t n0 = probs[2 * s].p;
    uint32_t n1 = probs[2 * s + 1].p;
#if defined(__x86_64__) && defined(__GNUC__)
    // selBit's selection, with the child's number shifted in from the
    // inverted carry (the bit) in the same sequence.
    uint32_t bound = (r.range >> probbits) * *pv;
    uint32_t range = r.range - bound, code = r.code, t, m;
    __asm__("movl %[cd], %[t]\n\t"
            "subl %[b], %[t]\n\t"
            "cmovael %[t], %[cd]\n\t"
            "cmovbl %[b], %[r]\n\t"
            "cmovbl %[n0], %[n1]\n\t"
            "sbbl %[m], %[m]\n\t"
            "cmc\n\t"
            "adc %[s], %[s]"
            : [r] "+&r"(range), [cd] "+&r"(code), [t] "=&r"(t), [m] "=&r"(m), [n1] "+&r"(n1), [s] "+&r"(s)
            : [b] "r"(bound), [n0] "r"(n0)
            : "cc");
    r.range = range;
    r.code = code;
    adapt(probs + *sym, *pv, m);
    normalize();
    *sym = s;
#else
    uint32_t b = selBit(probs + s, *pv, n0, &n1);
    *sym = (s << 1) | b;
#endif
    *pv = n1;
  }

  // A value of Bits bits, most significant first.
  template <int Bits>
  [[gnu::always_inline]] uint32_t tree(prob* probs) {
    uintptr_t sym = 1;
    uint32_t pv = probs[1].p;
#pragma GCC unroll 8
    for (int i = 1; i < Bits; i++) treeStep(probs, &sym, &pv);
    sym = (sym << 1) | bitv(probs + sym, pv);
    return static_cast<uint32_t>(sym - (uintptr_t{1} << Bits));
  }

  // A value of n bits (n >= 1), least significant first.
  [[gnu::always_inline]] uint32_t revTree(prob* probs, uint32_t n) {
    uintptr_t sym = 1;
    uint32_t pv = probs[1].p, v = 0;
    for (uint32_t j = 1; j < n; j++) {
      uintptr_t before = sym;
      treeStep(probs, &sym, &pv);
      v |= static_cast<uint32_t>(sym - 2 * before) << (j - 1);
    }
    uint32_t b = bitv(probs + sym, pv);
    return v | (b << (n - 1));
  }

  // A value of n bits (1 <= n <= 32), most significant first: the tree
  // for a size known only at run time.
  [[gnu::always_inline]] uint32_t tree(prob* probs, uint32_t n) {
    uintptr_t sym = 1;
    uint32_t pv = probs[1].p;
    for (uint32_t i = 1; i < n; i++) treeStep(probs, &sym, &pv);
    sym = (sym << 1) | bitv(probs + sym, pv);
    // The value wraps off the leading 1, also for n = 32.
    return static_cast<uint32_t>(sym) - (1u << (n - 1) << 1);
  }

  // A plain literal with the 0x300 probabilities of its literal state at
  // lp: the children of every node lie inside them, so the next value can
  // always be loaded ahead.
  [[gnu::always_inline]] uint32_t literal(prob* lp) {
    uintptr_t sym = 1;
    uint32_t pv = lp[1].p;
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) treeStep(lp, &sym, &pv);
    return static_cast<uint32_t>(sym) & 0xFF;
  }

  // A literal coded against the byte m at distance rep0 (after a match):
  // while its bits agree with m's they use the probabilities at 0x100 +
  // 0x100 * matchBit, from the first difference on the plain ones. offs is
  // 0x100 while they agree and 0 after, so all eight bits go without a
  // branch. The probabilities of both possible next nodes are loaded before
  // the bit is known, as in a plain tree, so that only a selection waits
  // for it.
  [[gnu::always_inline]] uint32_t matchedLiteral(prob* lp, uint32_t m) {
    uint32_t sym = 1, offs = 0x100;
    m <<= 1;
    uint32_t mb = m & offs;
    uint32_t pv = lp[offs + mb + sym].p;
#pragma GCC unroll 8
    for (int i = 0; i < 7; i++) {
      uint32_t mn = m << 1;
      uint32_t o0 = offs & ~mb, o1 = offs & mb;  // offs after a 0 bit, after a 1 bit
      uint32_t i0 = o0 + (mn & o0) + 2 * sym;
      uint32_t i1 = o1 + (mn & o1) + 2 * sym + 1;
      uint32_t n1 = lp[i1].p;
      uint32_t bit = selBit(lp + offs + mb + sym, pv, lp[i0].p, &n1);
      pv = n1;
      sym = 2 * sym + bit;
      offs = o0 ^ ((o0 ^ o1) & (0u - bit));
      m = mn;
      mb = m & offs;
    }
    sym = 2 * sym + bitv(lp + offs + mb + sym, pv);
    return sym & 0xFF;
  }

  // A length code (0..271) with the probabilities of a length codec at lc
  // (laid out as lenOffset says).
  [[gnu::always_inline]] uint32_t length(prob* lc, uint32_t posState) {
    if (bit(lc + lenOffset::choice) == 0) return tree<3>(lc + lenOffset::low + 8 * posState);
    if (bit(lc + lenOffset::choice + 1) == 0) return 8 + tree<3>(lc + lenOffset::mid + 8 * posState);
    return 16 + tree<8>(lc + lenOffset::high);
  }

  // A distance code (the distance minus one) for the length code l, with
  // the probabilities of a distance codec at dc (laid out as distOffset
  // says). For a distance of 128 or more, far is called with the code less
  // its four lowest bits before those are decoded.
  template <class F>
  [[gnu::always_inline]] uint32_t distance(prob* dc, uint32_t l, F far) {
    uint32_t slot = tree<posSlotBits>(dc + distOffset::posSlot + 64 * lenState(l));
    if (slot < startPosModel) return slot;
    uint32_t nb = (slot >> 1) - 1;
    uint32_t dist = (2 | (slot & 1)) << nb;
    if (slot < endPosModel) return dist + revTree(dc + distOffset::posModel + distOffset::posModelTree(slot), nb);
    dist += direct(nb - alignBits) << alignBits;
    far(dist);
    return dist + revTree(dc + distOffset::align, alignBits);
  }

  // n bits of probability one half, most significant first.
  [[gnu::always_inline]] uint32_t direct(uint32_t n) {
    uint32_t v = 0;
    for (; n > 0; n--) {
#if defined(__x86_64__) && defined(__GNUC__)
      // The bit is 1 when code >= range / 2, and then code drops by it: a
      // subtraction whose carry is the inverted bit, one conditional move,
      // and the bit shifted in with the carry, so that code waits two
      // steps per bit instead of the five of the masked form.
      uint32_t range = r.range >> 1, code = r.code, t;
      __asm__("movl %[cd], %[t]\n\t"
              "subl %[r], %[t]\n\t"
              "cmovael %[t], %[cd]\n\t"
              "cmc\n\t"
              "adcl %[v], %[v]"
              : [cd] "+&r"(code), [t] "=&r"(t), [v] "+&r"(v)
              : [r] "r"(range)
              : "cc");
      r.range = range;
      r.code = code;
#else
      v = (v << 1) + directBitStep(r.range, r.code);
#endif
      normalize();
    }
    return v;
  }
};

// Runs f with the checked primitives on d's registers and the window of its
// source, then stores the registers back and consumes the bytes taken.
// The result is f's, or 0 with the source's error when it ran dry (the
// codecs' Decode operations promise that).
template <class F>
xio::Result<uint32_t> decodeWith(rangeDecoder& d, F f) {
  std::span<const uint8_t> w = d.br->Window();
  rcRegs r{d.nrange, d.code, w.data(), w.data() + w.size(), w.data()};
  xio::Error err;
  bitDecoder<true> b{r, d.br, &err};
  uint32_t v = f(b);
  d.nrange = r.range;
  d.code = r.code;
  d.br->Consume(static_cast<size_t>(r.ip - r.wstart));
  if (err) return {0, err};
  return {v, xio::Error()};
}

}  // namespace lzma
