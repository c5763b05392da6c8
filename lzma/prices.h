// Prices of LZMA operations in 1/16 bit, taken from the current probabilities
// of a coder state. This is the only part of the price-based parser that
// reads the coder state's probabilities; everything else works with prices.
#pragma once

#include <array>
#include <cstdint>

#include "lzma/operation.h"
#include "lzma/prob.h"
#include "lzma/state.h"

namespace lzma {

// Prices are in units of 1/2^priceShift bits.
constexpr int priceShift = 4;
// A price no path reaches; sums of a few of them do not overflow 32 bits.
constexpr uint32_t infinitePrice = 1u << 28;

// priceOfBit[p << 1 | bit] is the price of coding bit with probability p
// (of a 0), -log2 of the bit's probability * 16, rounded, for p = 1..2047;
// the entries for p = 0 and 2048 hold the prices of 1/4096 and 1. One table
// indexed by both, so that a bit the parser cannot predict costs no branch;
// bytes, since no price exceeds 192.
extern const std::array<uint8_t, 2 * ((1 << probbits) + 1)> priceOfBit;

// The price of coding bit with probability p (of a 0).
inline uint32_t bitPrice(prob p, uint32_t bit) { return priceOfBit[(uint32_t{p.p} << 1) | bit]; }
// The price of a value coded least significant bit first over a tree of
// 2^bits probabilities.
uint32_t reverseTreePrice(const prob* probs, int bits, uint32_t v);

// Distance codes (distance - 1) below this get a complete price table.
constexpr uint32_t fullDistances = 128;

// The prices of one coder state. Bit decisions and literals are priced
// directly from the probabilities; the length and distance tables are
// computed by refresh and then reused while the model adapts only a little.
class priceModel {
 public:
  explicit priceModel(const state* s) : st_(s) {}

  // Recomputes the length tables (both length codecs) and the distance
  // tables (slots, small distances, align bits).
  void refreshLengths();
  void refreshDistances();

  // What the parser needs of the coder state besides prices.
  uint32_t machineState() const { return st_->state; }
  std::array<uint32_t, 4> reps() const { return st_->rep; }
  uint32_t posMask() const { return st_->posBitMask; }
  // The literal state from the previous byte and the position, as a
  // function of the current properties, which the caller keeps while they
  // do not change: the state's own function reads them at every call.
  struct litStateFn {
    uint32_t lc, lpMask;
    uint32_t operator()(uint8_t prev, int64_t pos) const {
      return ((static_cast<uint32_t>(pos) & lpMask) << lc) | (uint32_t{prev} >> (8 - lc));
    }
  };
  litStateFn litStates() const {
    return {static_cast<uint32_t>(st_->Properties.LC), (1u << static_cast<uint32_t>(st_->Properties.LP)) - 1};
  }

  uint32_t isMatchPrice(uint32_t state, uint32_t posState, uint32_t bit) const {
    return bitPrice(st_->isMatch[(state << maxPosBits) | posState], bit);
  }
  // A literal byte b at a position with the given literal state, in machine
  // state `state`; from state 7 on it is coded against matchByte.
  // Inlined: the parser prices one or two literals at every position.
  uint32_t literalPrice(uint32_t state, uint32_t litState, uint8_t b, uint8_t matchByte);
  // Marks the literal tables out of date: the literal probabilities may
  // have changed since they were made.
  void refreshLiterals() { litEpoch_++; }
  // The bits that select a short repeat, after isMatch.
  uint32_t shortRepPrice(uint32_t state, uint32_t posState) const {
    return bitPrice(st_->isRep[state], 1) + bitPrice(st_->isRepG0[state], 0) +
           bitPrice(st_->isRepG0Long[(state << maxPosBits) | posState], 0);
  }
  // The bits that select repeat distance g (0..3) for a repeated match of
  // two bytes or more, after isMatch.
  uint32_t repPrice(uint32_t state, uint32_t posState, int g) const {
    uint32_t p = bitPrice(st_->isRep[state], 1);
    if (g == 0) {
      return p + bitPrice(st_->isRepG0[state], 0) +
             bitPrice(st_->isRepG0Long[(state << maxPosBits) | posState], 1);
    }
    p += bitPrice(st_->isRepG0[state], 1);
    if (g == 1) return p + bitPrice(st_->isRepG1[state], 0);
    return p + bitPrice(st_->isRepG1[state], 1) + bitPrice(st_->isRepG2[state], static_cast<uint32_t>(g - 2));
  }
  // The bit that selects a new distance, after isMatch.
  uint32_t newMatchPrice(uint32_t state) const { return bitPrice(st_->isRep[state], 0); }

  // The prices above for one machine state and position state, together:
  // the parser reads several of them at every position.
  struct stepPrices {
    uint32_t literal;   // isMatch 0
    uint32_t match;     // isMatch 1
    uint32_t shortRep;  // after isMatch
    uint32_t newMatch;  // after isMatch
    std::array<uint32_t, 4> rep;  // after isMatch
  };
  // Recomputes the step prices of every state from the probabilities.
  void refreshSteps();
  const stepPrices& steps(uint32_t state, uint32_t posState) const {
    return steps_[(state << maxPosBits) | posState];
  }

  // The price of length len (2..273) with the ordinary and repeat length
  // codecs.
  uint32_t matchLenPrice(uint32_t len, uint32_t posState) const {
    return matchLen_[posState][len - minMatchLen];
  }
  uint32_t repLenPrice(uint32_t len, uint32_t posState) const {
    return repLen_[posState][len - minMatchLen];
  }
  // The same for every length at once: entry len - 2. Entries follow up to
  // lenPricePad - 1 past the last length, so that groups of lengths can be
  // read together; their values mean nothing.
  static constexpr uint32_t lenPricePad = 8;
  const uint32_t* matchLenPrices(uint32_t posState) const { return matchLen_[posState].data(); }
  const uint32_t* repLenPrices(uint32_t posState) const { return repLen_[posState].data(); }
  // The price of distance code dist (distance - 1) for a match of length
  // len.
  uint32_t distPrice(uint32_t dist, uint32_t len) const { return distPriceIn(dist, lenState(len - minMatchLen)); }
  // The same for the length class ls of the distance codec.
  uint32_t distPriceIn(uint32_t dist, uint32_t ls) const {
    distClassPrices c = distPrices(dist);
    return c.row[ls] + c.add;
  }
  // The prices of distance code dist in all length classes: row[ls] + add
  // for class ls, the row's lenStates entries side by side.
  struct distClassPrices {
    const uint32_t* row;
    uint32_t add;
  };
  distClassPrices distPrices(uint32_t dist) const {
    if (dist < fullDistances) return {fullDist_[dist].data(), 0};
    uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(dist));
    uint32_t slot = (top << 1) | ((dist >> (top - 1)) & 1);
    return {slot_[slot].data(), align_[dist & ((1u << alignBits) - 1)]};
  }

 private:
  const state* st_;
  std::array<stepPrices, states << maxPosBits> steps_{};
  using lengthPrices = std::array<std::array<uint32_t, maxLenCode + lenPricePad>, 1 << maxPosBits>;
  lengthPrices matchLen_{};
  lengthPrices repLen_{};
  // Slot prices, including the direct bits of the high slots; small
  // distances complete; the align tree. The length classes of a slot or a
  // distance lie side by side, read together by the parser.
  std::array<std::array<uint32_t, lenStates>, 1 << posSlotBits> slot_{};
  std::array<std::array<uint32_t, lenStates>, fullDistances> fullDist_{};
  std::array<uint32_t, 1 << alignBits> align_{};

  // Literals are priced from two tables per literal state, each the prices
  // of the paths from the root of a bit tree to its nodes (1..0x1FF;
  // 0x100 + b is the leaf of byte b): plain_ of the plain literal tree, and
  // agree_ of the paths of bytes coded against an equal match byte. A
  // literal coded against a match byte follows agree_ down to its first bit
  // that differs from the match byte, which has its own probability, and
  // then the plain tree, a difference of two plain_ entries. The tables of
  // a state are made the first time it is used after a refresh; states
  // beyond them (LC + LP > 4) are priced bit by bit.
  static constexpr uint32_t tabledLitStates = 16;
  struct literalTables {
    std::array<uint16_t, 0x200> plain;
    std::array<uint16_t, 0x200> agree;
  };
  const literalTables& literalTablesOf(uint32_t litState) {
    if (litStamp_[litState] != litEpoch_) fillLiteralTables(litState);
    return lit_[litState];
  }
  [[gnu::noinline]] void fillLiteralTables(uint32_t litState);
  uint32_t literalPriceByBits(uint32_t state, uint32_t litState, uint8_t b, uint8_t matchByte) const;
  uint32_t litEpoch_ = 1;
  std::array<uint32_t, tabledLitStates> litStamp_{};
  std::array<literalTables, tabledLitStates> lit_{};
};

inline uint32_t priceModel::literalPrice(uint32_t state, uint32_t litState, uint8_t b, uint8_t matchByte) {
  if (litState >= tabledLitStates) return literalPriceByBits(state, litState, b, matchByte);
  const literalTables& t = literalTablesOf(litState);
  const uint32_t leaf = 0x100 | b;
  const uint32_t diff = uint32_t{b} ^ matchByte;
  // All three cases are priced and one is chosen, without branches: which
  // applies varies from position to position. With a first differing bit at
  // index top, the path of agreeing bits lies above it and the plain tree
  // below it.
  const uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(diff | 1));
  const uint32_t above = leaf >> (top + 1), below = leaf >> top;
  const uint32_t bit = below & 1;
  const prob* k = st_->litCodec.probs.data() + size_t{litState} * 0x300;
  const uint32_t differs =
      t.agree[above] + bitPrice(k[0x100 + ((bit ^ 1) << 8) + above], bit) + t.plain[leaf] - t.plain[below];
  const uint32_t matched = diff == 0 ? t.agree[leaf] : differs;
  return state < 7 ? t.plain[leaf] : matched;
}

}  // namespace lzma
