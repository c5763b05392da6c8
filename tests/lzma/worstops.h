// Test helper: a stream of operations whose history makes one operation as
// costly as it can be, and a match finder that replays such a stream.
//
// The costly operation is a match at a new distance (slot 30: 10 direct
// bits) of length 273, coded at state 0. Before it, every probability on its
// path is driven to the far end against the bit it will code: each bit tree
// is trained deepest node first, with operations that follow the costly
// path down to that node and leave it there, so that later phases, which
// leave the path higher up, no longer touch the deeper nodes.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "internal/xio/fatal.h"
#include "lzma/matcher.h"

namespace lzma::testing {

struct opScript {
  std::vector<uint8_t> data;
  std::vector<std::pair<int64_t, operation>> ops;  // start position and operation
  int64_t worstAt = 0;                             // start of the costly match
  int64_t worstLen = 0;
};

class scriptBuilder {
 public:
  explicit scriptBuilder(opScript* s) : s_(s) {}
  void literal(uint8_t b) {
    s_->ops.push_back({pos(), lit{b}});
    s_->data.push_back(b);
    state_ = state_ < 4 ? 0 : (state_ < 10 ? state_ - 3 : state_ - 6);
  }
  void randomLiterals(size_t n) {
    for (size_t i = 0; i < n; i++) {
      x_ = x_ * 6364136223846793005ull + 1442695040888963407ull;
      literal(uint8_t(x_ >> 56));
    }
  }
  // A match with distance minus one d: a repeat when d is in rep.
  void match(uint32_t d, int32_t n) {
    if (int64_t(d) + 1 > pos()) xio::Panicf("worstops: distance beyond the data");
    s_->ops.push_back({pos(), lzma::match{int64_t(d) + 1, n}});
    for (int32_t i = 0; i < n; i++) s_->data.push_back(s_->data[s_->data.size() - d - 1]);
    int g = 0;
    while (g < 4 && rep_[size_t(g)] != d) g++;
    bool repeat = g < 4;
    if (g == 4) g = 3;
    for (int i = g; i > 0; i--) rep_[size_t(i)] = rep_[size_t(i - 1)];
    rep_[0] = d;
    uint32_t after = n == 1 ? 9 : (repeat ? 8 : 7);
    state_ = state_ < 7 ? after : (after == 7 ? 10 : 11);
  }
  bool isRep(uint32_t d) const { return d == rep_[0] || d == rep_[1] || d == rep_[2] || d == rep_[3]; }
  uint32_t rep0() const { return rep_[0]; }
  uint32_t state() const { return state_; }
  int64_t pos() const { return int64_t(s_->data.size()); }

 private:
  opScript* s_;
  std::array<uint32_t, 4> rep_{};
  uint32_t state_ = 0;
  uint64_t x_ = 99;
};

// The script: fill random literals (they make room for the distances),
// pad more, the training, the costly match, and some random literals.
// Use properties with PB 0 and LP 0, and a dictionary of 128 KiB or more.
inline opScript worstCaseScript(size_t fill, size_t pad) {
  constexpr uint32_t worstSlot = 30, nb = worstSlot / 2 - 1;  // 14 extra bits
  constexpr uint32_t align = 0x5, direct = 0x2AA;
  constexpr uint32_t worstDist = (2u << nb) | (direct << 4) | align;
  constexpr int rounds = 160;  // enough to take a probability to its end
  opScript s;
  scriptBuilder b(&s);
  b.randomLiterals(fill + pad);
  // The two paths of the costly match, as decisions in coding order: the
  // length (choice 0, choice 1, 8 bits of the high tree) and the distance
  // (6 slot bits, then 4 align bits, least significant first). Phase k
  // leaves both paths at decision 9 - k.
  uint32_t counter = 0;
  for (int phase = 0; phase < 10; phase++) {
    int at = 9 - phase;
    int32_t n;
    if (at == 0) n = 2 + 5;        // low tree: choice 0 gives 0
    else if (at == 1) n = 2 + 11;  // mid tree: choice 1 gives 0
    else n = 2 + 16 + int32_t((0xFFu << (8 - (at - 2))) & 0xFF);  // high tree
    for (int r = 0; r < rounds; r++) {
      uint32_t d;
      do {
        counter++;
        uint32_t slot, low;
        if (at >= 6) {
          // Same slot, the align bits leave at bit at - 6.
          slot = worstSlot;
          low = (align ^ (1u << (at - 6))) & 0xF;
          low |= (counter % 1024) << 4;
        } else {
          // The slot leaves at bit at (of six, most significant first);
          // the bits below are all ones when the leaving bit is 0, so that
          // the slot stays large, and the align root goes against the
          // costly match's.
          uint32_t flip = 32u >> at;
          uint32_t keep = worstSlot & ~((flip << 1) - 1);
          slot = keep | ((worstSlot & flip) ^ flip);
          if ((worstSlot & flip) != 0) slot |= flip - 1;
          uint32_t ebits = slot / 2 - 1;
          low = ((counter << 1) | ((align & 1) ^ 1)) & ((1u << ebits) - 1);
        }
        d = ((2u | (slot & 1)) << (slot / 2 - 1)) | low;
      } while (b.isRep(d) || d == worstDist);
      b.match(d, n);
    }
  }
  // To state 0, then repeats that push isRep at state 0 towards 1, and
  // literals that push isMatch at state 0 towards 0.
  b.randomLiterals(3);
  for (int r = 0; r < rounds; r++) {
    b.match(b.rep0(), 2);
    b.randomLiterals(3);
  }
  b.randomLiterals(rounds);
  if (b.state() != 0) xio::Panicf("worstops: not at state 0");
  s.worstAt = b.pos();
  s.worstLen = 273;
  b.match(worstDist, 273);
  b.randomLiterals(300);
  return s;
}

// Replays a script: the operation that starts at the dictionary's head.
class scriptMatcher : public matcher {
 public:
  explicit scriptMatcher(const opScript* s) : s_(s) {}
  operation NextOp(std::array<uint32_t, 4>) override {
    while (s_->ops[i_].first < pos_) i_++;
    if (s_->ops[i_].first != pos_) xio::Panicf("scriptMatcher: no operation at %lld", (long long)pos_);
    return s_->ops[i_].second;
  }
  void SetDict(encoderDict*) override {}
  xio::IOResult Write(std::span<const uint8_t> p) override {
    pos_ += int64_t(p.size());
    return {p.size(), xio::Error()};
  }

 private:
  const opScript* s_;
  size_t i_ = 0;
  int64_t pos_ = 0;
};

}  // namespace lzma::testing
