// SHA-256: message padding and buffering around a compression function, and
// the portable form of that function. The x86-64 form with the CPU's SHA
// instructions is in sha256_shani.cpp; the faster one is chosen once, at
// start-up.
#include "xz/sha256.h"

#include <algorithm>
#include <cstring>

namespace xz {

namespace {

constexpr uint32_t initialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t bigSigma0(uint32_t x) { return rotr(x, 2) ^ rotr(x, 13) ^ rotr(x, 22); }
inline uint32_t bigSigma1(uint32_t x) { return rotr(x, 6) ^ rotr(x, 11) ^ rotr(x, 25); }
inline uint32_t smallSigma0(uint32_t x) { return rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3); }
inline uint32_t smallSigma1(uint32_t x) { return rotr(x, 17) ^ rotr(x, 19) ^ (x >> 10); }
inline uint32_t ch(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (~x & z); }
inline uint32_t maj(uint32_t x, uint32_t y, uint32_t z) { return (x & y) ^ (x & z) ^ (y & z); }

inline uint32_t loadBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void storeBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

class sha256Hash : public Hash {
 public:
  explicit sha256Hash(sha256BlocksFunc blocks) : blocks_(blocks) { Reset(); }

  xio::IOResult Write(std::span<const uint8_t> p) override {
    const uint8_t* b = p.data();
    size_t n = p.size();
    length_ += n;
    if (fill_ > 0) {
      size_t take = std::min(n, sizeof buf_ - fill_);
      std::memcpy(buf_ + fill_, b, take);
      fill_ += take;
      b += take;
      n -= take;
      if (fill_ < sizeof buf_) return {p.size(), xio::Error()};
      blocks_(state_, buf_, 1);
      fill_ = 0;
    }
    if (n >= 64) {
      blocks_(state_, b, n / 64);
      b += n / 64 * 64;
      n %= 64;
    }
    if (n > 0) {
      std::memcpy(buf_, b, n);
      fill_ = n;
    }
    return {p.size(), xio::Error()};
  }

  std::vector<uint8_t> Sum(std::vector<uint8_t> b) const override {
    // Pad a copy so that the running state stays as it is: a one bit, zeros
    // up to 56 bytes into the last block, and the length in bits.
    uint32_t state[8];
    std::memcpy(state, state_, sizeof state);
    uint8_t last[128] = {};
    std::memcpy(last, buf_, fill_);
    last[fill_] = 0x80;
    size_t blocks = fill_ < 56 ? 1 : 2;
    uint64_t bits = length_ * 8;
    for (int i = 0; i < 8; i++) last[blocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
    blocks_(state, last, blocks);
    uint8_t digest[32];
    for (int i = 0; i < 8; i++) storeBE32(digest + 4 * i, state[i]);
    b.insert(b.end(), digest, digest + sizeof digest);
    return b;
  }

  void Reset() override {
    std::memcpy(state_, initialState, sizeof state_);
    fill_ = 0;
    length_ = 0;
  }
  int Size() const override { return 32; }
  int BlockSize() const override { return 64; }

 private:
  sha256BlocksFunc blocks_;
  uint32_t state_[8];
  uint8_t buf_[64];
  size_t fill_ = 0;    // bytes of an unfinished block in buf_
  uint64_t length_ = 0;  // message bytes so far
};

}  // namespace

void sha256BlocksPortable(uint32_t state[8], const uint8_t* p, size_t blocks) {
  for (; blocks > 0; blocks--, p += 64) {
    // The message schedule kept as a ring of its last 16 words.
    uint32_t w[16];
    for (int t = 0; t < 16; t++) w[t] = loadBE32(p + 4 * t);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; t++) {
      if (t >= 16) {
        w[t & 15] += smallSigma1(w[(t - 2) & 15]) + w[(t - 7) & 15] + smallSigma0(w[(t - 15) & 15]);
      }
      uint32_t t1 = h + bigSigma1(e) + ch(e, f, g) + sha256K[t] + w[t & 15];
      uint32_t t2 = bigSigma0(a) + maj(a, b, c);
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

sha256BlocksFunc sha256BlocksBest() {
  // Chosen at the first use, which may come from another file's static
  // initialiser.
  static const sha256BlocksFunc best = haveSHA256Instructions() ? sha256BlocksSHANI : sha256BlocksPortable;
  return best;
}

std::unique_ptr<Hash> newSHA256With(sha256BlocksFunc blocks) { return std::make_unique<sha256Hash>(blocks); }

std::unique_ptr<Hash> newSHA256() { return newSHA256With(sha256BlocksBest()); }

}  // namespace xz
