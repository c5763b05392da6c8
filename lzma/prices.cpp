#include "lzma/prices.h"

#include <cmath>

namespace lzma {

namespace {

std::array<uint32_t, (1 << probbits) + 1> makePriceOfProb() {
  std::array<uint32_t, (1 << probbits) + 1> t{};
  for (uint32_t p = 0; p <= (1u << probbits); p++) {
    double q = p == 0 ? 0.5 : p;
    t[p] = static_cast<uint32_t>(std::lround(-std::log2(q / (1 << probbits)) * (1 << priceShift)));
  }
  return t;
}

// The price of the length code l under codec c for posState.
uint32_t lengthPrice(const lengthCodec& c, uint32_t l, uint32_t posState) {
  if (l < 8) return bitPrice(c.choice[0], 0) + treePrice(c.low[posState].tree.probs.data(), 3, l);
  uint32_t p = bitPrice(c.choice[0], 1);
  if (l < 16) return p + bitPrice(c.choice[1], 0) + treePrice(c.mid[posState].tree.probs.data(), 3, l - 8);
  return p + bitPrice(c.choice[1], 1) + treePrice(c.high.tree.probs.data(), 8, l - 16);
}

void fillLengths(const lengthCodec& c, uint32_t posStates,
                 std::array<std::array<uint32_t, maxLenCode + 1>, 1 << maxPosBits>& out) {
  for (uint32_t ps = 0; ps < posStates; ps++) {
    // The choice bits and the high tree are shared; only low and mid depend
    // on the position state.
    for (uint32_t l = 0; l <= maxLenCode; l++) out[ps][l] = lengthPrice(c, l, ps);
  }
}

}  // namespace

const std::array<uint32_t, (1 << probbits) + 1> priceOfProb = makePriceOfProb();

uint32_t treePrice(const prob* probs, int bits, uint32_t v) {
  uint32_t price = 0, m = 1;
  for (int i = bits - 1; i >= 0; i--) {
    uint32_t b = (v >> i) & 1;
    price += bitPrice(probs[m], b);
    m = (m << 1) | b;
  }
  return price;
}

uint32_t reverseTreePrice(const prob* probs, int bits, uint32_t v) {
  uint32_t price = 0, m = 1;
  for (int i = 0; i < bits; i++) {
    uint32_t b = (v >> i) & 1;
    price += bitPrice(probs[m], b);
    m = (m << 1) | b;
  }
  return price;
}

void priceModel::refreshLengths() {
  uint32_t posStates = st_->posBitMask + 1;
  fillLengths(st_->lenCodec, posStates, matchLen_);
  fillLengths(st_->repLenCodec, posStates, repLen_);
}

void priceModel::refreshDistances() {
  const distCodec& dc = st_->distCodec;
  for (uint32_t ls = 0; ls < lenStates; ls++) {
    const prob* t = dc.posSlotCodecs[ls].tree.probs.data();
    for (uint32_t slot = 0; slot < (1u << posSlotBits); slot++) {
      uint32_t p = treePrice(t, posSlotBits, slot);
      if (slot >= endPosModel) p += (((slot >> 1) - 1 - alignBits) << priceShift);
      slot_[ls][slot] = p;
    }
    for (uint32_t d = 0; d < fullDistances; d++) {
      if (d < startPosModel) {
        fullDist_[ls][d] = slot_[ls][d];
        continue;
      }
      uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(d));
      uint32_t slot = (top << 1) | ((d >> (top - 1)) & 1);
      uint32_t bits = (slot >> 1) - 1;
      uint32_t base = (2 | (slot & 1)) << bits;
      const treeReverseCodec& pm = dc.posModel[slot - startPosModel];
      fullDist_[ls][d] = slot_[ls][slot] + reverseTreePrice(pm.tree.probs.data(), pm.tree.bits, d - base);
    }
  }
  for (uint32_t a = 0; a < (1u << alignBits); a++) {
    align_[a] = reverseTreePrice(dc.alignCodec.tree.probs.data(), alignBits, a);
  }
}

uint32_t priceModel::literalPrice(uint32_t state, uint32_t litState, uint8_t b, uint8_t matchByte) const {
  const prob* k = st_->litCodec.probs.data() + size_t{litState} * 0x300;
  uint32_t price = 0, symbol = 1, r = b;
  if (state >= 7) {
    uint32_t m = matchByte;
    for (;;) {
      uint32_t matchBit = (m >> 7) & 1;
      m <<= 1;
      uint32_t bit = (r >> 7) & 1;
      r <<= 1;
      price += bitPrice(k[0x100 * (1 + matchBit) + symbol], bit);
      symbol = (symbol << 1) | bit;
      if (bit != matchBit || symbol >= 0x100) break;
    }
  }
  while (symbol < 0x100) {
    uint32_t bit = (r >> 7) & 1;
    r <<= 1;
    price += bitPrice(k[symbol], bit);
    symbol = (symbol << 1) | bit;
  }
  return price;
}

uint32_t priceModel::repPrice(uint32_t state, uint32_t posState, int g) const {
  uint32_t p = bitPrice(st_->isRep[state], 1);
  if (g == 0) {
    return p + bitPrice(st_->isRepG0[state], 0) +
           bitPrice(st_->isRepG0Long[(state << maxPosBits) | posState], 1);
  }
  p += bitPrice(st_->isRepG0[state], 1);
  if (g == 1) return p + bitPrice(st_->isRepG1[state], 0);
  return p + bitPrice(st_->isRepG1[state], 1) + bitPrice(st_->isRepG2[state], static_cast<uint32_t>(g - 2));
}

}  // namespace lzma
