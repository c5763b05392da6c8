#include "xz/crc64_clmul.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace xz {

namespace {

// The CRC-64 polynomial without its x^64 term, most significant bit first.
constexpr uint64_t polyNormal = 0x42F0E1EBA9EA3693ULL;

// x^n mod P, most significant bit first.
constexpr uint64_t xPowModP(int n) {
  uint64_t r = 1;
  for (int i = 0; i < n; i++) r = (r << 1) ^ ((r >> 63) ? polyNormal : 0);
  return r;
}

constexpr uint64_t reverse64(uint64_t x) {
  uint64_t r = 0;
  for (int i = 0; i < 64; i++) r |= ((x >> i) & 1) << (63 - i);
  return r;
}

// In the bit order of the CRC (bit i of a word stands for x^(63-i)), the
// carry-less product of two 64-bit words read as a 128-bit value is the
// product of the polynomials times x. Folding a 128-bit value H x^64 + L
// forward by d bits therefore multiplies H by x^(d+63) mod P and L by
// x^(d-1) mod P.
constexpr uint64_t foldConst(int n) { return reverse64(xPowModP(n)); }

}  // namespace

#if defined(__x86_64__)

bool haveCRC64Fold() {
  // Called from a static initialiser, possibly before the compiler's own CPU
  // detection has run.
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

namespace {

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i acc, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

__attribute__((target("sse2"))) inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

__attribute__((target("pclmul,sse2"))) void crc64Fold(uint64_t c, const uint8_t* p, size_t n,
                                                      uint8_t out[16]) {
  // Low lane: constant for the high-order word H, high lane: for L.
  const __m128i k128 = _mm_set_epi64x(int64_t(foldConst(127)), int64_t(foldConst(191)));
  const __m128i k512 = _mm_set_epi64x(int64_t(foldConst(511)), int64_t(foldConst(575)));
  __m128i x0 = _mm_xor_si128(load(p), _mm_set_epi64x(0, int64_t(c)));
  __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
  p += 64;
  n -= 64;
  // Four lanes 64 bytes apart.
  while (n >= 64) {
    x0 = _mm_xor_si128(fold(x0, k512), load(p));
    x1 = _mm_xor_si128(fold(x1, k512), load(p + 16));
    x2 = _mm_xor_si128(fold(x2, k512), load(p + 32));
    x3 = _mm_xor_si128(fold(x3, k512), load(p + 48));
    p += 64;
    n -= 64;
  }
  x1 = _mm_xor_si128(fold(x0, k128), x1);
  x2 = _mm_xor_si128(fold(x1, k128), x2);
  x3 = _mm_xor_si128(fold(x2, k128), x3);
  while (n >= 16) {
    x3 = _mm_xor_si128(fold(x3, k128), load(p));
    p += 16;
    n -= 16;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x3);
}

#else

bool haveCRC64Fold() { return false; }
void crc64Fold(uint64_t, const uint8_t*, size_t, uint8_t*) {}

#endif

}  // namespace xz
