// The interface through which the encoder dictionary drives a match finder.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "internal/xio/io.h"
#include "lzma/operation.h"

namespace lzma {

class encoderDict;
struct state;

class matcher {
 public:
  virtual ~matcher() = default;
  // The next operation for the bytes at the dictionary's head, given the four
  // repeat distances (each the distance minus one). Needs at least one byte
  // of lookahead; does not change the dictionary.
  virtual operation NextOp(std::array<uint32_t, 4> rep) = 0;
  // Binds the matcher to its dictionary; called once by newEncoderDict.
  virtual void SetDict(encoderDict* d) = 0;
  // Indexes bytes that have just entered the dictionary, in stream order.
  virtual xio::IOResult Write(std::span<const uint8_t> p) = 0;
  // Shows the matcher the coder state that codes its operations; called
  // once by newEncoder. Matchers that choose by price read the state's
  // probabilities; the others ignore it.
  virtual void SetState(const state* s) { (void)s; }
};

}  // namespace lzma
