// x86: the 32-bit displacement of a relative CALL (E8) or JMP (E9) becomes
// an absolute address when it lies within 16 MiB of the instruction, that is,
// when its top byte is 00 or FF.
//
// An E8 or E9 byte is often not an opcode but part of another instruction.
// The converter keeps a short history of the E8/E9 bytes among the last
// three bytes that it did not convert and skips candidates that follow
// patterns of them which real code rarely has; the decoder sees the same
// history and so makes the same choices.
#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "xz/bits.h"
#include "xz/filters/branch.h"

namespace xz::filters {
namespace {

// True for the top byte of a displacement within 16 MiB.
inline bool nearTop(uint32_t b) { return b == 0x00 || b == 0xFF; }

// History bits, after the shift at the next E8/E9: bits 1 to 3 mark an
// unconverted E8/E9 one to three bytes before it; bits 5 to 7 mark one whose
// own displacement looked near.
constexpr bool allowedHistory[8] = {true, true, true, false, true, false, false, false};
// For the allowed patterns with one earlier E8/E9: how many bytes below the
// new displacement's top byte lies the earlier instruction's top byte.
constexpr int historyByte[8] = {0, 1, 2, 2, 3, 3, 3, 3};

// The first position from i on (below limit) that holds E8 or E9, or limit.
// Most bytes are neither, and nothing but E8/E9 changes the history, so whole
// groups of bytes are skipped at once; n is the end of the readable data.
inline size_t nextOpcode(const uint8_t* b, size_t i, size_t limit, size_t n) {
#if defined(__SSE2__)
  const __m128i e9 = _mm_set1_epi8(char(0xE9));
  const __m128i one = _mm_set1_epi8(1);
  while (i < limit && i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, one), e9));
    if (hits != 0) return std::min(limit, i + size_t(__builtin_ctz(unsigned(hits))));
    i += 16;
  }
#else
  (void)n;
#endif
  while (i < limit && (b[i] & 0xFE) != 0xE8) i++;
  return std::min(i, limit);
}

// shifted[k][m]: the history m after k bytes, each of which moves every
// mark one byte further back and drops those that reach the fourth byte.
constexpr auto shifted = [] {
  std::array<std::array<uint8_t, 256>, 6> t{};
  for (int k = 0; k < 6; k++) {
    for (int m = 0; m < 256; m++) {
      uint32_t v = uint32_t(m);
      for (int i = 0; i < k; i++) v = (v & 0x77) << 1;
      t[size_t(k)][size_t(m)] = uint8_t(v);
    }
  }
  return t;
}();

// The step keeps the history of E8/E9 bytes between pieces.
struct x86Step {
  static constexpr size_t instrLen = 5;

  size_t convert(uint8_t* b, size_t n, uint32_t pos, bool encode) {
    if (n < instrLen) return 0;
    const size_t limit = n - instrLen + 1;
    size_t i = 0;
    while (i < limit) {
      if ((b[i] & 0xFE) != 0xE8) {
        i = nextOpcode(b, i + 1, limit, n);
        continue;
      }
      int64_t dist = int64_t(i) - prev_;
      prev_ = int64_t(i);
      mask_ = dist > int64_t(instrLen) ? 0 : shifted[dist][mask_];
      uint8_t top = b[i + 4];
      // A candidate, unless a skipped near-looking E8/E9 lies within three
      // bytes before it or the marks form a pattern that is not allowed.
      if (nearTop(top) && mask_ < 0x20 && allowedHistory[(mask_ >> 1) & 7]) {
        uint32_t src = uint32LE(b + i + 1);
        uint32_t here = pos + uint32_t(i) + uint32_t(instrLen);
        uint32_t dest;
        for (;;) {
          dest = encode ? src + here : src - here;
          if (mask_ == 0) break;
          // A result with 00 or FF where the earlier E8/E9 has its top
          // byte would make the decoder take that one for a candidate:
          // flip that byte and those below it and convert once more.
          int shift = 32 - 8 * historyByte[mask_ >> 1];
          if (!nearTop((dest >> (shift - 8)) & 0xFF)) break;
          src = dest ^ ((uint32_t(1) << shift) - 1);
        }
        // Bits 25 to 31 repeat bit 24, so the top byte is again 00 or FF.
        dest = (dest & 0x01FFFFFF) | (0 - ((dest >> 24) & 1)) << 25;
        putUint32LE(b + i + 1, dest);
        i += instrLen;
        mask_ = 0;
      } else {
        i++;
        mask_ |= 1;
        if (nearTop(top)) mask_ |= 0x10;
      }
    }
    prev_ -= int64_t(i);
    return i;
  }

  uint32_t mask_ = 0;
  int64_t prev_ = -int64_t(instrLen);  // the last E8/E9 seen, relative to the piece
};

}  // namespace

std::unique_ptr<Converter> newX86Converter(uint32_t start, bool encode) {
  return newBranchConverter<x86Step>(start, encode);
}

}  // namespace xz::filters
