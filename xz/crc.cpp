/*
 * Computes the CRC-32 and CRC-64 checks and maps a stream's check identifier to a constructor.
 * CRC-32 is left to zlib; CRC-64 walks tables built during static initialisation, after folding
 * long inputs down to 16 bytes where the CPU allows it. Both hash classes hold the finished CRC
 * value between calls, so Sum can be taken midway and writing continued.
 */
#include "xz/crc.h"

#include <zlib.h>

#include <climits>

#include "internal/xio/fatal.h"
#include "xz/crc64_clmul.h"
#include "xz/format.h"
#include "xz/streams.h"

namespace xz {

namespace {

constexpr uint64_t crc64Poly = 0xC96C5795D7870F42ULL;

// Slicing-by-8 tables: t[0] is the classic byte table, t[k][b] the CRC of b
// followed by k zero bytes.
struct crc64Tables {
  uint64_t t[8][256];
  crc64Tables() {
    for (int i = 0; i < 256; i++) {
      uint64_t c = uint64_t(i);
      for (int j = 0; j < 8; j++) c = (c & 1) ? (c >> 1) ^ crc64Poly : c >> 1;
      t[0][i] = c;
    }
    for (int i = 0; i < 256; i++) {
      // Appending a zero byte is one step of the byte table, so t[0] must be complete before this
      // loop indexes it.
      for (int k = 1; k < 8; k++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    }
  }
};

const crc64Tables tables;

}  // namespace

const uint64_t (&crc64Table)[8][256] = tables.t;

namespace {

const bool useFold = haveCRC64Fold();

// The table walk over [b, b+n) from the running register c.
uint64_t crc64Tables(uint64_t c, const uint8_t* b, size_t n) {
  const uint64_t(&t)[8][256] = tables.t;
  while (n >= 8) {
    uint64_t w = uint64_t(b[0]) | uint64_t(b[1]) << 8 | uint64_t(b[2]) << 16 |
                 uint64_t(b[3]) << 24 | uint64_t(b[4]) << 32 | uint64_t(b[5]) << 40 |
                 uint64_t(b[6]) << 48 | uint64_t(b[7]) << 56;
    c ^= w;
    // The lowest byte came first and has seven more after it, hence t[7]; the top byte came last
    // and takes t[0].
    c = t[7][c & 0xff] ^ t[6][(c >> 8) & 0xff] ^ t[5][(c >> 16) & 0xff] ^
        t[4][(c >> 24) & 0xff] ^ t[3][(c >> 32) & 0xff] ^ t[2][(c >> 40) & 0xff] ^
        t[1][(c >> 48) & 0xff] ^ t[0][c >> 56];
    b += 8;
    n -= 8;
  }
  while (n > 0) {
    c = t[0][(c ^ *b) & 0xff] ^ (c >> 8);
    b++;
    n--;
  }
  return c;
}

}  // namespace

uint64_t crc64Update(uint64_t crc, std::span<const uint8_t> p) {
  // The register is the complement of the value; this undoes the inversion made on return, so
  // split inputs chain.
  uint64_t c = ~crc;
  const uint8_t* b = p.data();
  size_t n = p.size();
  if (useFold && n >= 256) {
    // Fold the bulk into 16 bytes that carry the same CRC, then finish with
    // the tables.
    size_t k = n & ~size_t(15);
    uint8_t folded[16];
    crc64Fold(c, b, k, folded);
    // The folded bytes already contain c, so this walk starts from zero. With n = 300, k is 288
    // and 12 bytes remain for the tables.
    c = crc64Tables(0, folded, 16);
    b += k;
    n -= k;
  }
  return ~crc64Tables(c, b, n);
}

uint32_t crc32Update(uint32_t crc, std::span<const uint8_t> p) {
  const uint8_t* b = p.data();
  size_t n = p.size();
  uLong c = crc;
  // zlib takes a uInt length, so longer spans go in pieces. Empty spans skip the call, since zlib
  // answers a null buffer with 0, losing the running value.
  while (n > 0) {
    uInt k = n > UINT_MAX ? UINT_MAX : uInt(n);
    c = crc32(c, b, k);
    b += k;
    n -= k;
  }
  return uint32_t(c);
}

xio::IOResult crc32Hash::Write(std::span<const uint8_t> p) {
  crc_ = crc32Update(crc_, p);
  return {p.size(), xio::Error()};
}

void crc32Hash::Reset() { crc_ = 0; }

std::vector<uint8_t> crc32Hash::Sum(std::vector<uint8_t> b) const {
  // 0x11223344 is appended as 44 33 22 11.
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(crc_ >> (8 * i)));
  return b;
}

xio::IOResult crc64Hash::Write(std::span<const uint8_t> p) {
  crc_ = crc64Update(crc_, p);
  return {p.size(), xio::Error()};
}

std::vector<uint8_t> crc64Hash::Sum(std::vector<uint8_t> b) const {
  for (int i = 0; i < 8; i++) b.push_back(uint8_t(crc_ >> (8 * i)));
  return b;
}

std::unique_ptr<Hash> newCRC32() { return std::make_unique<crc32Hash>(); }
std::unique_ptr<Hash> newCRC64() { return std::make_unique<crc64Hash>(); }

xio::Result<HashFunc> newHashFunc(uint8_t flags) {
  switch (flags) {
    case None:
      return {newNoneHash, xio::Error()};
    case CRC32:
      return {newCRC32, xio::Error()};
    case CRC64:
      return {newCRC64, xio::Error()};
    case SHA256:
      return {newSHA256, xio::Error()};
    default:
      if (flags > maxCheckID) return {nullptr, errInvalidFlags};
      return {[n = checkSize(flags)] { return newUnverifiedHash(n); }, xio::Error()};
  }
}

}  // namespace xz
