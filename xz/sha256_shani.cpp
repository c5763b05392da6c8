// The SHA-256 compression function with the x86-64 SHA instructions.
//
// sha256rnds2 runs two rounds on the working variables split over two
// registers, {A,B,E,F} and {C,D,G,H} (A in the highest 32 bits), taking the
// sums W+K of its two rounds from the low half of a third register; it
// returns the new {A,B,E,F}, and the old {A,B,E,F} is the new {C,D,G,H}.
// sha256msg1 and sha256msg2 compute the message schedule four words at a
// time: msg1 adds sigma0 of the next word to each of W[t-16..t-13], and msg2
// adds sigma1 of W[t-2] to the partial sums, using the words it produces
// itself for the last two.
#include "xz/sha256.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace xz {

#if defined(__x86_64__)

bool haveSHA256Instructions() {
  __builtin_cpu_init();
  // The SHA extensions have no name in __builtin_cpu_supports: CPUID leaf 7,
  // EBX bit 29.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & (1u << 29)) != 0 && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}

namespace {

#define TAMPXZ_SHANI __attribute__((target("sha,ssse3,sse4.1")))

// Four rounds from the schedule words w (W[t..t+3]) and round constants t..t+3.
TAMPXZ_SHANI inline void fourRounds(__m128i& abef, __m128i& cdgh, __m128i w, int t) {
  __m128i wk = _mm_add_epi32(w, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&sha256K[t])));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

// W[t..t+3] from the four groups before it: w0 = W[t-16..t-13], w1 =
// W[t-12..t-9], w2 = W[t-8..t-5], w3 = W[t-4..t-1].
TAMPXZ_SHANI inline __m128i nextWords(__m128i w0, __m128i w1, __m128i w2, __m128i w3) {
  // W[t-7..t-4] is w2's last three words followed by w3's first.
  __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(w0, w1), _mm_alignr_epi8(w3, w2, 4));
  return _mm_sha256msg2_epu32(partial, w3);
}

}  // namespace

TAMPXZ_SHANI void sha256BlocksSHANI(uint32_t state[8], const uint8_t* p, size_t blocks) {
  // Message words are big-endian: reverse the bytes of each 32-bit lane.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // state[0..3] and state[4..7] into {A,B,E,F} and {C,D,G,H}; a register's
  // name lists its lanes from the highest, its comment from the lowest.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);  // lanes b,a,d,c
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);  // lanes h,g,f,e
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);     // lanes f,e,b,a
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);  // lanes h,g,d,c

  for (; blocks > 0; blocks--, p += 64) {
    const __m128i abefStart = abef, cdghStart = cdgh;
    __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), byteSwap);
    __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), byteSwap);
    __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), byteSwap);
    __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), byteSwap);
    fourRounds(abef, cdgh, w0, 0);
    fourRounds(abef, cdgh, w1, 4);
    fourRounds(abef, cdgh, w2, 8);
    fourRounds(abef, cdgh, w3, 12);
    // Twelve more groups of four rounds, each with the next four schedule
    // words; the four registers rotate through W.
    for (int t = 16; t < 64; t += 16) {
      w0 = nextWords(w0, w1, w2, w3);
      fourRounds(abef, cdgh, w0, t);
      w1 = nextWords(w1, w2, w3, w0);
      fourRounds(abef, cdgh, w1, t + 4);
      w2 = nextWords(w2, w3, w0, w1);
      fourRounds(abef, cdgh, w2, t + 8);
      w3 = nextWords(w3, w0, w1, w2);
      fourRounds(abef, cdgh, w3, t + 12);
    }
    abef = _mm_add_epi32(abef, abefStart);
    cdgh = _mm_add_epi32(cdgh, cdghStart);
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);  // lanes a,b,e,f
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);  // lanes g,h,c,d
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#else

bool haveSHA256Instructions() { return false; }
void sha256BlocksSHANI(uint32_t[8], const uint8_t*, size_t) {}

#endif

}  // namespace xz
