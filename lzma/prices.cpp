#include "lzma/prices.h"

namespace lzma {

namespace {

// -log2(x) for 0 < x <= 1, from halvings for the integer part and one
// squaring per fraction bit, so that the table can be computed by the
// compiler: no run (decompression above all) spends start-up time on it or
// needs the maths library; the results equal the library's to the table's
// precision.
constexpr double negLog2(double x) {
  double r = 0;
  while (x < 1) {
    x *= 2;
    r += 1;
  }
  double frac = 0, bit = 0.5;
  for (int i = 0; i < 40; i++) {
    x *= x;
    if (x >= 2) {
      x /= 2;
      frac += bit;
    }
    bit /= 2;
  }
  return r - frac;
}

// Of probability q / 2048, q = 1..2048; of 1/4096 for q = 0.
constexpr uint8_t priceOfProb(uint32_t q) {
  double x = q == 0 ? 0.5 : q;
  return static_cast<uint8_t>(negLog2(x / (1 << probbits)) * (1 << priceShift) + 0.5);
}

constexpr std::array<uint8_t, 2 * ((1 << probbits) + 1)> makePriceOfBit() {
  std::array<uint8_t, 2 * ((1 << probbits) + 1)> t{};
  for (uint32_t p = 0; p <= (1u << probbits); p++) {
    t[p << 1] = priceOfProb(p);
    t[(p << 1) | 1] = priceOfProb((1u << probbits) - p);
  }
  return t;
}

// The prices of every value of a tree of 2^bits probabilities coded most
// significant bit first, in one pass over the tree's nodes.
template <int bits>
void allTreePrices(const prob* probs, uint32_t* out) {
  uint32_t acc[2 << bits];
  acc[1] = 0;
  for (uint32_t m = 1; m < (1u << bits); m++) {
    acc[2 * m] = acc[m] + bitPrice(probs[m], 0);
    acc[2 * m + 1] = acc[m] + bitPrice(probs[m], 1);
  }
  for (uint32_t v = 0; v < (1u << bits); v++) out[v] = acc[(1u << bits) + v];
}

template <size_t n>
void fillLengths(const lengthCodec& c, uint32_t posStates, std::array<std::array<uint32_t, n>, 1 << maxPosBits>& out) {
  // The choice bits and the high tree are shared by the position states;
  // only the low and mid trees are their own.
  uint32_t c0 = bitPrice(c.choice[0], 0), c1 = bitPrice(c.choice[0], 1) + bitPrice(c.choice[1], 0);
  uint32_t c2 = bitPrice(c.choice[0], 1) + bitPrice(c.choice[1], 1);
  uint32_t high[256];
  allTreePrices<8>(c.high.tree.probs.data(), high);
  for (uint32_t ps = 0; ps < posStates; ps++) {
    uint32_t low[8], mid[8];
    allTreePrices<3>(c.low[ps].tree.probs.data(), low);
    allTreePrices<3>(c.mid[ps].tree.probs.data(), mid);
    for (uint32_t l = 0; l < 8; l++) {
      out[ps][l] = c0 + low[l];
      out[ps][l + 8] = c1 + mid[l];
    }
    for (uint32_t l = 16; l <= maxLenCode; l++) out[ps][l] = c2 + high[l - 16];
  }
}

}  // namespace

constinit const std::array<uint8_t, 2 * ((1 << probbits) + 1)> priceOfBit = makePriceOfBit();

uint32_t reverseTreePrice(const prob* probs, int bits, uint32_t v) {
  uint32_t price = 0, m = 1;
  for (int i = 0; i < bits; i++) {
    uint32_t b = (v >> i) & 1;
    price += bitPrice(probs[m], b);
    m = (m << 1) | b;
  }
  return price;
}

void priceModel::refreshSteps() {
  const uint32_t posStates = st_->posBitMask + 1;
  for (uint32_t s = 0; s < states; s++) {
    for (uint32_t ps = 0; ps < posStates; ps++) {
      stepPrices& t = steps_[(s << maxPosBits) | ps];
      t.literal = isMatchPrice(s, ps, 0);
      t.match = isMatchPrice(s, ps, 1);
      t.shortRep = shortRepPrice(s, ps);
      t.newMatch = newMatchPrice(s);
      for (int g = 0; g < 4; g++) t.rep[static_cast<size_t>(g)] = repPrice(s, ps, g);
    }
  }
}

void priceModel::refreshLengths() {
  uint32_t posStates = st_->posBitMask + 1;
  fillLengths(st_->lenCodec, posStates, matchLen_);
  fillLengths(st_->repLenCodec, posStates, repLen_);
}

void priceModel::refreshDistances() {
  const distCodec& dc = st_->distCodec;
  // The extra bits of the small distances are coded alike in every length
  // class: priced once, then added to each class's slot price.
  std::array<uint32_t, fullDistances> extra{};
  std::array<uint8_t, fullDistances> slotOf{};
  for (uint32_t d = 0; d < fullDistances; d++) {
    if (d < startPosModel) {
      slotOf[d] = static_cast<uint8_t>(d);
      continue;
    }
    uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(d));
    uint32_t slot = (top << 1) | ((d >> (top - 1)) & 1);
    uint32_t bits = (slot >> 1) - 1;
    uint32_t base = (2 | (slot & 1)) << bits;
    const treeReverseCodec& pm = dc.posModel[slot - startPosModel];
    slotOf[d] = static_cast<uint8_t>(slot);
    extra[d] = reverseTreePrice(pm.tree.probs.data(), pm.tree.bits, d - base);
  }
  for (uint32_t ls = 0; ls < lenStates; ls++) {
    uint32_t sp[1 << posSlotBits];
    allTreePrices<posSlotBits>(dc.posSlotCodecs[ls].tree.probs.data(), sp);
    for (uint32_t slot = endPosModel; slot < (1u << posSlotBits); slot++) {
      sp[slot] += ((slot >> 1) - 1 - alignBits) << priceShift;
    }
    for (uint32_t slot = 0; slot < (1u << posSlotBits); slot++) slot_[slot][ls] = sp[slot];
    for (uint32_t d = 0; d < fullDistances; d++) fullDist_[d][ls] = sp[slotOf[d]] + extra[d];
  }
  for (uint32_t a = 0; a < (1u << alignBits); a++) {
    align_[a] = reverseTreePrice(dc.alignCodec.tree.probs.data(), alignBits, a);
  }
}

void priceModel::fillLiteralTables(uint32_t litState) {
  const prob* k = st_->litCodec.probs.data() + size_t{litState} * 0x300;
  // No path costs more than 8 bits of 192: the entries fit 16 bits.
  literalTables& t = lit_[litState];
  t.plain[1] = 0;
  t.agree[1] = 0;
  for (uint32_t m = 1; m < 0x100; m++) {
    t.plain[2 * m] = static_cast<uint16_t>(t.plain[m] + bitPrice(k[m], 0));
    t.plain[2 * m + 1] = static_cast<uint16_t>(t.plain[m] + bitPrice(k[m], 1));
    t.agree[2 * m] = static_cast<uint16_t>(t.agree[m] + bitPrice(k[0x100 + m], 0));
    t.agree[2 * m + 1] = static_cast<uint16_t>(t.agree[m] + bitPrice(k[0x200 + m], 1));
  }
  litStamp_[litState] = litEpoch_;
}

uint32_t priceModel::literalPriceByBits(uint32_t state, uint32_t litState, uint8_t b, uint8_t matchByte) const {
  const prob* k = st_->litCodec.probs.data() + size_t{litState} * 0x300;
  // From state 7 on, each bit is coded against the match byte's bit while
  // every bit above it agrees with the match byte, the first differing bit
  // included; then, and below state 7 from the start, as a plain literal.
  // matched is 0x100 while the bits agree, 0 after: the probabilities of
  // match bit 0 and 1 lie at 0x100 and 0x200 past the plain ones. No branch
  // depends on the data.
  uint32_t matched = state >= 7 ? 0x100u : 0u;
  uint32_t m = matchByte, r = b, symbol = 1, price = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 8; i++) {
    m <<= 1;
    r <<= 1;
    uint32_t mbit = m & matched;  // 0x100 for a match bit of 1 while matched
    uint32_t bit = (r >> 8) & 1;
    price += bitPrice(k[matched + mbit + symbol], bit);
    symbol = (symbol << 1) | bit;
    matched &= ~(mbit ^ (r & 0x100));
  }
  return price;
}

}  // namespace lzma
