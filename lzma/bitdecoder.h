// The decoding primitives of the range decoder (bits, bit trees, reverse
// trees and direct bits) in two flavours over the same code: unchecked,
// where the caller knows that the input window holds enough bytes, and
// checked, which refills the window from its source when it runs dry. The
// decoder's fast loop and its careful path near the end of a window, and the
// step-by-step readOp, all decode through these, so each rule is written
// once.
//
// The checked flavour never stops in the middle of a symbol: when the
// source has no more bytes it records the source's error, reads zeros from
// then on, and the caller tests the error once the operation is decoded.
#pragma once

#include <cstdint>

#include "internal/xio/io.h"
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
    p->p = static_cast<uint16_t>(pv - (static_cast<int32_t>(pv - (m & 2017)) >> movebits));
    normalize();
    return m + 1;
  }

  // A branch-free bit with nothing to select.
  [[gnu::always_inline]] uint32_t bitv(prob* p, uint32_t pv) {
    uint32_t unused = 0;
    return selBit(p, pv, 0, &unused);
  }

  // One step down a bit tree at node *sym whose probability value is *pv;
  // afterwards *sym is the child taken and *pv holds its probability.
  [[gnu::always_inline]] void treeStep(prob* probs, uint32_t* sym, uint32_t* pv) {
    uint32_t n0 = probs[2 * *sym].p;
    uint32_t n1 = probs[2 * *sym + 1].p;
    uint32_t b = selBit(probs + *sym, *pv, n0, &n1);
    *sym = (*sym << 1) | b;
    *pv = n1;
  }

  // A value of Bits bits, most significant first.
  template <int Bits>
  [[gnu::always_inline]] uint32_t tree(prob* probs) {
    uint32_t sym = 1, pv = probs[1].p;
#pragma GCC unroll 8
    for (int i = 1; i < Bits; i++) treeStep(probs, &sym, &pv);
    sym = (sym << 1) | bitv(probs + sym, pv);
    return sym - (1u << Bits);
  }

  // A value of n bits (n >= 1), least significant first.
  [[gnu::always_inline]] uint32_t revTree(prob* probs, uint32_t n) {
    uint32_t sym = 1, pv = probs[1].p, v = 0;
    for (uint32_t j = 1; j < n; j++) {
      uint32_t before = sym;
      treeStep(probs, &sym, &pv);
      v |= (sym - 2 * before) << (j - 1);
    }
    uint32_t b = bitv(probs + sym, pv);
    return v | (b << (n - 1));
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

}  // namespace lzma
