// The skeleton every branch converter shares: the stream position of the
// next byte, the direction, the tail it may leave and its factory. Each
// architecture supplies only its step: a type with
//
//   static constexpr size_t instrLen;   // the longest instruction it converts
//   size_t convert(uint8_t* b, size_t n, uint32_t pos, bool encode);
//
// where convert rewrites the instructions in b[0, n) (pos is the stream
// position of b[0]) and returns how many bytes at the front are final; the
// step may keep state of its own between calls (x86 does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "xz/filters/converter.h"

namespace xz::filters {

template <class Step>
class branchConverter final : public Converter {
 public:
  branchConverter(uint32_t start, bool encode) : pos_(start), encode_(encode) {}

  size_t Convert(std::span<uint8_t> buf) override {
    size_t done = step_.convert(buf.data(), buf.size(), pos_, encode_);
    pos_ += uint32_t(done);  // positions wrap at 4 GiB, as the formats' offsets do
    return done;
  }
  size_t MaxTail() const override { return Step::instrLen - 1; }

 private:
  uint32_t pos_;
  bool encode_;
  Step step_;
};

template <class Step>
std::unique_ptr<Converter> newBranchConverter(uint32_t start, bool encode) {
  return std::make_unique<branchConverter<Step>>(start, encode);
}

// The loop of the architectures whose instructions all have one length and
// alignment: at(p, pc, encode) converts the instruction at p, whose stream
// position is pc, if it is one to convert.
template <size_t len, class At>
inline size_t convertAligned(uint8_t* b, size_t n, uint32_t pos, bool encode, At at) {
  size_t i = 0;
  for (; i + len <= n; i += len) at(b + i, pos + uint32_t(i), encode);
  return i;
}

}  // namespace xz::filters
