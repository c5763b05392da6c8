// The coder state shared by the encoder and the decoder: every adaptive
// probability, the four most recent distances and the 12-state machine.
//
// All probabilities of a state lie in one flat, 64-byte aligned array with
// fixed offsets (stateOffset below); the literal table comes last and its
// size follows LC + LP. The codecs (isMatch ... isRepG2, litCodec, lenCodec,
// repLenCodec, distCodec) are views over that array, so a reset is one fill
// and a copy one block copy. Hot loops may address the array directly:
// probs() + stateOffset::... plus the index within the group, as listed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "lzma/distcodec.h"
#include "lzma/lengthcodec.h"
#include "lzma/literalcodec.h"
#include "lzma/prob.h"
#include "lzma/properties.h"

namespace lzma {

// Number of machine states; below 7 the last operation was a literal.
constexpr uint32_t states = 12;

// Offsets of the probability groups in a state's flat array.
namespace stateOffset {
constexpr size_t isMatch = 0;                               // [state << 4 | posState], 192
constexpr size_t isRepG0Long = isMatch + (states << 4);     // [state << 4 | posState], 192
constexpr size_t isRep = isRepG0Long + (states << 4);       // [state], 12
constexpr size_t isRepG0 = isRep + states;                  // [state], 12
constexpr size_t isRepG1 = isRepG0 + states;                // [state], 12
constexpr size_t isRepG2 = isRepG1 + states;                // [state], 12
constexpr size_t lenCodec = isRepG2 + states;               // lenOffset::...
constexpr size_t repLenCodec = lenCodec + lenOffset::size;  // lenOffset::...
constexpr size_t distCodec = repLenCodec + lenOffset::size; // distOffset::...
// The literal table, [litState * 0x300 + ...], on a 64-byte boundary.
constexpr size_t literal = (distCodec + distOffset::size + 31) / 32 * 32;
}  // namespace stateOffset

// The machine state, the combined isMatch/isRepG0Long index and the position
// state at a dictionary position.
struct stateIndex {
  uint32_t state;
  uint32_t index;     // state * 16 + posState
  uint32_t posState;
};

// The next machine state after each kind of operation.
inline uint32_t stateAfterLiteral(uint32_t s) { return s < 4 ? 0 : (s < 10 ? s - 3 : s - 6); }
inline uint32_t stateAfterMatch(uint32_t s) { return s < 7 ? 7 : 10; }
inline uint32_t stateAfterRep(uint32_t s) { return s < 7 ? 8 : 11; }
inline uint32_t stateAfterShortRep(uint32_t s) { return s < 7 ? 9 : 11; }

struct state {
  std::array<uint32_t, 4> rep;  // recent distances minus 1, rep[0] the latest
  std::span<prob, lzma::states << maxPosBits> isMatch{static_cast<prob*>(nullptr), lzma::states << maxPosBits};
  std::span<prob, lzma::states << maxPosBits> isRepG0Long{static_cast<prob*>(nullptr), lzma::states << maxPosBits};
  std::span<prob, lzma::states> isRep{static_cast<prob*>(nullptr), lzma::states};
  std::span<prob, lzma::states> isRepG0{static_cast<prob*>(nullptr), lzma::states};
  std::span<prob, lzma::states> isRepG1{static_cast<prob*>(nullptr), lzma::states};
  std::span<prob, lzma::states> isRepG2{static_cast<prob*>(nullptr), lzma::states};
  literalCodec litCodec;
  lengthCodec lenCodec;     // ordinary matches
  lengthCodec repLenCodec;  // repeated matches
  lzma::distCodec distCodec;
  uint32_t state;       // 0..11
  uint32_t posBitMask;  // 2^PB - 1
  lzma::Properties Properties;

  // A state is not copied by assignment (its views would then view the
  // source): deepcopy copies the probabilities.

  // Keeps Properties and sets everything else to its initial value: one
  // fill of the flat array. Allocates only when the literal table needs
  // more room than any before (never for LC + LP <= 4).
  void Reset();
  // Copies every field of src; copying onto itself does nothing.
  void deepcopy(const struct state& src);

  // The flat array: stateOffset::literal probabilities of the fixed-size
  // groups, then the literal table of 0x300 << (LC + LP).
  prob* probs() const { return probs_.get(); }
  // The number of probabilities in use.
  size_t probCount() const { return stateOffset::literal + (litStateProbs << (Properties.LC + Properties.LP)); }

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

  void updateStateLiteral() { state = stateAfterLiteral(state); }
  void updateStateMatch() { state = stateAfterMatch(state); }
  void updateStateRep() { state = stateAfterRep(state); }
  void updateStateShortRep() { state = stateAfterShortRep(state); }

 private:
  struct freeProbs {
    void operator()(prob* p) const;
  };
  // Makes room for a literal table of litBits = LC + LP and views it.
  void reserve(int litBits);

  std::unique_ptr<prob[], freeProbs> probs_;
  int litBits_ = -1;  // the largest LC + LP the array has room for
};

// A state with properties p, reset.
std::unique_ptr<struct state> newState(Properties p);
// An independent copy of src.
std::unique_ptr<struct state> cloneState(const struct state& src);

}  // namespace lzma
