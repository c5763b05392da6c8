// The coder state shared by the encoder and the decoder: every adaptive
// probability, the four most recent distances and the 12-state machine.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "lzma/distcodec.h"
#include "lzma/lengthcodec.h"
#include "lzma/literalcodec.h"
#include "lzma/prob.h"
#include "lzma/properties.h"

namespace lzma {

// Number of machine states; below 7 the last operation was a literal.
constexpr uint32_t states = 12;

// The machine state, the combined isMatch/isRepG0Long index and the position
// state at a dictionary position.
struct stateIndex {
  uint32_t state;
  uint32_t index;     // state * 16 + posState
  uint32_t posState;
};

struct state {
  std::array<uint32_t, 4> rep;  // recent distances minus 1, rep[0] the latest
  std::array<prob, lzma::states << maxPosBits> isMatch;
  std::array<prob, lzma::states << maxPosBits> isRepG0Long;
  std::array<prob, lzma::states> isRep;
  std::array<prob, lzma::states> isRepG0;
  std::array<prob, lzma::states> isRepG1;
  std::array<prob, lzma::states> isRepG2;
  literalCodec litCodec;
  lengthCodec lenCodec;     // ordinary matches
  lengthCodec repLenCodec;  // repeated matches
  lzma::distCodec distCodec;
  uint32_t state;       // 0..11
  uint32_t posBitMask;  // 2^PB - 1
  lzma::Properties Properties;

  // Keeps Properties and sets everything else to its initial value; the
  // literal table is allocated anew.
  void Reset();
  // Copies every field of src; copying onto itself does nothing.
  void deepcopy(const struct state& src) {
    if (this != &src) *this = src;
  }

  // The literal state from the previous byte and the dictionary position.
  uint32_t litState(uint8_t prev, int64_t dictHead) const {
    uint32_t lp = static_cast<uint32_t>(Properties.LP);
    uint32_t lc = static_cast<uint32_t>(Properties.LC);
    return ((static_cast<uint32_t>(dictHead) & ((1u << lp) - 1)) << lc) | (uint32_t{prev} >> (8 - lc));
  }
  stateIndex states(int64_t dictHead) const {
    uint32_t posState = static_cast<uint32_t>(dictHead) & posBitMask;
    return {state, (state << maxPosBits) | posState, posState};
  }

  void updateStateLiteral() {
    if (state < 4) state = 0;
    else if (state < 10) state -= 3;
    else state -= 6;
  }
  void updateStateMatch() { state = state < 7 ? 7 : 10; }
  void updateStateRep() { state = state < 7 ? 8 : 11; }
  void updateStateShortRep() { state = state < 7 ? 9 : 11; }
};

// A state with properties p, reset.
std::unique_ptr<struct state> newState(Properties p);
// An independent copy of src.
std::unique_ptr<struct state> cloneState(const struct state& src);

}  // namespace lzma
