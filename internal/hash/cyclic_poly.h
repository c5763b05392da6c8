// Rolling hashes over a sliding window of bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace hash {

// One 64-bit value per byte value: distinct, about half of their bits set.
extern const uint64_t hash[256];

// A hash over the last Len() bytes rolled into it.
class Roller {
 public:
  virtual ~Roller() = default;
  // The window length.
  virtual int32_t Len() const = 0;
  // Takes x into the window and returns the hash of the window.
  virtual uint64_t RollByte(uint8_t x) = 0;
};

// Rotates x right by s bits.
inline uint64_t ror(uint64_t x, unsigned s) { return std::rotr(x, static_cast<int>(s)); }

// The cyclic polynomial hash: once n bytes b0 (oldest) .. b(n-1) are in the
// window, the hash is the XOR over k of ror(hash[bk], n-1-k), so it depends on
// those n bytes only.
class CyclicPoly final : public Roller {
 public:
  // n must be positive (see NewCyclicPoly).
  explicit CyclicPoly(int32_t n);

  int32_t Len() const override { return n_; }
  uint64_t RollByte(uint8_t x) override { return Roll(x); }

  // RollByte without the virtual call, for callers holding a CyclicPoly.
  uint64_t Roll(uint8_t x) {
    uint64_t y = hash[x];
    if (fill_ < n_) {
      h_ = ror(h_, 1) ^ y;
      p_[fill_++] = y;
      return h_;
    }
    h_ ^= ror(p_[i_], static_cast<unsigned>(n_ - 1));
    h_ = ror(h_, 1) ^ y;
    p_[i_] = y;
    if (++i_ == n_) i_ = 0;
    return h_;
  }

 private:
  uint64_t h_ = 0;
  std::vector<uint64_t> p_;  // table values of the bytes in the window
  int32_t fill_ = 0;         // entries of p_ in use until the window is full
  int32_t i_ = 0;            // index of the oldest entry once full
  int32_t n_;
};

// The hash of a full window holding exactly the bytes w, as a CyclicPoly
// with window w.size() returns it after rolling them in.
inline uint64_t WindowHash(std::span<const uint8_t> w) {
  uint64_t h = 0;
  for (size_t k = 0; k < w.size(); k++) h ^= ror(hash[w[k]], static_cast<unsigned>(w.size() - 1 - k));
  return h;
}

// WindowHash of a window of four bytes packed in w, its first byte highest:
// the same value from the word without a loop over its bytes.
inline uint64_t WindowHash4(uint32_t w) {
  return ror(hash[w >> 24], 3) ^ ror(hash[(w >> 16) & 0xFF], 2) ^ ror(hash[(w >> 8) & 0xFF], 1) ^ hash[w & 0xFF];
}

// A CyclicPoly with window n. n < 1 is a programming error and stops the
// program with "argument n must be positive".
std::unique_ptr<CyclicPoly> NewCyclicPoly(int32_t n);

}  // namespace hash
