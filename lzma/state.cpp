#include "lzma/state.h"

namespace lzma {

void state::Reset() {
  rep.fill(0);
  state = 0;
  posBitMask = (1u << Properties.PB) - 1;
  isMatch.fill(prob{probInit});
  isRepG0Long.fill(prob{probInit});
  isRep.fill(prob{probInit});
  isRepG0.fill(prob{probInit});
  isRepG1.fill(prob{probInit});
  isRepG2.fill(prob{probInit});
  litCodec.init(Properties.LC, Properties.LP);
  lenCodec.init();
  repLenCodec.init();
  distCodec.init();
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
