/*
 * Manages the coder state, whose probabilities all lie in one aligned block, the fixed groups
 * first and the literal table last. reserve allocates the block and points the spans and codecs
 * into it; Reset and deepcopy call it before they write any probability. A copy fills its own
 * block, so its views never refer to the source's.
 */
#include "lzma/state.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace lzma {

void state::freeProbs::operator()(prob* p) const { std::free(p); }

void state::reserve(int litBits) {
  // Room for at least LC + LP = 4, the most LZMA2 allows, so that new
  // properties there never allocate.
  if (litBits < 4) litBits = 4;
  // The block only grows, so a later, smaller LC + LP reuses it.
  if (litBits <= litBits_) return;
  size_t n = stateOffset::literal + (litStateProbs << litBits);
  // aligned_alloc wants a multiple of the alignment: 100 bytes become 128.
  size_t bytes = (n * sizeof(prob) + 63) / 64 * 64;
  auto* p = static_cast<prob*>(std::aligned_alloc(64, bytes));
  if (p == nullptr) throw std::bad_alloc();
  // Only the fixed groups survive growth; the literal table has to be set up afterwards by the
  // caller.
  if (probs_) std::memcpy(static_cast<void*>(p), probs_.get(), stateOffset::literal * sizeof(prob));
  probs_.reset(p);
  litBits_ = litBits;
  // The old block is already freed here, so every view must be bound anew; one left out would
  // dangle.
  isMatch = std::span<prob, lzma::states << maxPosBits>(p + stateOffset::isMatch, lzma::states << maxPosBits);
  isRepG0Long = std::span<prob, lzma::states << maxPosBits>(p + stateOffset::isRepG0Long, lzma::states << maxPosBits);
  isRep = std::span<prob, lzma::states>(p + stateOffset::isRep, lzma::states);
  isRepG0 = std::span<prob, lzma::states>(p + stateOffset::isRepG0, lzma::states);
  isRepG1 = std::span<prob, lzma::states>(p + stateOffset::isRepG1, lzma::states);
  isRepG2 = std::span<prob, lzma::states>(p + stateOffset::isRepG2, lzma::states);
  lenCodec.bind(p + stateOffset::lenCodec);
  repLenCodec.bind(p + stateOffset::repLenCodec);
  distCodec.bind(p + stateOffset::distCodec);
  litCodec.bind(p + stateOffset::literal, litStateProbs << litBits);
}

void state::Reset() {
  rep.fill(0);
  state = 0;
  // PB = 2 gives mask 3, which keeps the low two position bits.
  posBitMask = (1u << Properties.PB) - 1;
  reserve(Properties.LC + Properties.LP);
  // One fill for every group; init of the literal codec checks LC and LP
  // and sets the table's size.
  fillProbs(probs_.get(), stateOffset::literal);
  litCodec.init(Properties.LC, Properties.LP);
}

void state::deepcopy(const struct state& src) {
  if (this == &src) return;
  rep = src.rep;
  state = src.state;
  posBitMask = src.posBitMask;
  Properties = src.Properties;
  reserve(Properties.LC + Properties.LP);
  size_t n = src.probCount();
  std::memcpy(static_cast<void*>(probs_.get()), src.probs_.get(), n * sizeof(prob));
  // The block may have more room than the source's table needs, so the span is cut to the source's
  // literal count.
  litCodec.probs = std::span<prob>(probs_.get() + stateOffset::literal, n - stateOffset::literal);
}

std::unique_ptr<struct state> newState(Properties p) {
  auto s = std::make_unique<struct state>();
  s->Properties = p;
  s->Reset();
  return s;
}

std::unique_ptr<struct state> cloneState(const struct state& src) {
  auto s = std::make_unique<struct state>();
  s->deepcopy(src);
  return s;
}

}  // namespace lzma
