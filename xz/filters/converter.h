// The converters behind the delta filter and the branch filters: each one
// rewrites a stream of bytes in place, piece by piece, so that the result
// does not depend on where the pieces are cut.
//
// A branch converter turns the relative target of a call or branch
// instruction into an absolute one when encoding (and back when decoding),
// so that repeated calls of one function become repeated byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace xz::filters {

class Converter {
 public:
  virtual ~Converter() = default;
  // Converts buf in place and returns how many bytes at its front are final.
  // The others (fewer than one instruction) could still be part of an
  // instruction and must come again at the front of the next call, followed
  // by the data after them. At the end of the stream they stay as they are.
  virtual size_t Convert(std::span<uint8_t> buf) = 0;
  // The most bytes Convert can leave unfinished: one instruction less one
  // byte.
  virtual size_t MaxTail() const = 0;
};

// Delta: each byte minus the byte dist positions before it (encoding), or
// plus it (decoding); the bytes before the stream count as zero. dist is 1
// to 256.
std::unique_ptr<Converter> newDeltaConverter(int dist, bool encode);

// The branch converters; start is the stream position of the first byte.
std::unique_ptr<Converter> newX86Converter(uint32_t start, bool encode);
std::unique_ptr<Converter> newARM64Converter(uint32_t start, bool encode);
std::unique_ptr<Converter> newARMConverter(uint32_t start, bool encode);
std::unique_ptr<Converter> newARMThumbConverter(uint32_t start, bool encode);
std::unique_ptr<Converter> newPowerPCConverter(uint32_t start, bool encode);
std::unique_ptr<Converter> newSPARCConverter(uint32_t start, bool encode);
std::unique_ptr<Converter> newIA64Converter(uint32_t start, bool encode);

}  // namespace xz::filters
