// The LZMA encoder: takes uncompressed bytes into its dictionary, asks the
// matcher for each next operation, codes it under the coder state with the
// range encoder and moves the operation's bytes into the dictionary.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "internal/xio/io.h"
#include "lzma/encoderdict.h"
#include "lzma/operation.h"
#include "lzma/rangecodec.h"
#include "lzma/state.h"

namespace lzma {

enum class encoderFlags : uint32_t {
  none = 0,
  eosMarker = 1,  // Close writes the end-of-stream marker
};

enum class compressFlags : uint32_t {
  none = 0,
  all = 1,  // code every buffered byte, not only those beyond a full lookahead
};

// Output bytes that must still be available before an operation is coded.
constexpr int32_t opLenMargin = 16;

class encoder {
 public:
  // Accepts p into the dictionary, coding operations whenever it is full.
  // Returns the count accepted; ErrLimit when the output allowance stops the
  // coding (the bytes not coded stay buffered).
  xio::IOResult Write(std::span<const uint8_t> p);
  // Codes everything buffered (an ErrLimit leaves the rest buffered), the
  // end-of-stream marker if wanted, and flushes the range encoder. The
  // encoder can then be reopened on a new sink.
  xio::Error Close();
  // Continues on the sink bw with a new range encoder; dictionary, coder
  // state and marker setting stay.
  void Reopen(xio::ByteWriter* bw);
  // The uncompressed bytes coded since the encoder was made or reopened.
  int64_t Compressed() const { return dict->Pos() - start; }

  // Codes operations while more than 272 bytes (with all: any) are buffered.
  xio::Error compress(compressFlags flags);
  // Codes op, or refuses with ErrLimit when fewer than margin output bytes
  // remain available.
  xio::Error writeOp(const operation& op);
  xio::Error writeLiteral(lit l);
  xio::Error writeMatch(match m);

  std::unique_ptr<encoderDict> dict;
  std::unique_ptr<lzma::state> state;
  rangeEncoder re;
  int64_t start = 0;
  bool marker = false;
  int32_t margin = opLenMargin;
};

// An encoder writing to bw (a LimitedByteWriter keeps its allowance; any other
// sink gets no practical limit), over the coder state st and the dictionary.
xio::Result<std::unique_ptr<encoder>> newEncoder(xio::ByteWriter* bw, std::unique_ptr<lzma::state> st,
                                                 std::unique_ptr<encoderDict> dict, encoderFlags flags);

}  // namespace lzma
