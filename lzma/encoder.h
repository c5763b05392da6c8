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

// The most bytes that coding one operation can make the range encoder emit.
// Every emitted byte is one normalisation, which comes when the range falls
// below 2^24. An operation starts with a range below 2^32 and ends with one
// of at least 2^24, so an operation that narrows the range by S bits
// normalises fewer than (S + 8) / 8 times. A probability stays within 31 and
// 2017 (of 2048), so a bit coded with one narrows the range by less than
// log2(2048 / 31) < 6.05 bits, a direct bit by exactly one. The costliest
// operation is a match at a new distance of slot 62 or 63 with a length of
// 18 or more: 22 probability bits (isMatch, isRep, two length choices, 8
// length bits, 6 slot bits, 4 align bits) and 26 direct bits, so S < 22 *
// 6.05 + 26 = 159.1 and at most 20 bytes.
constexpr int32_t maxOpBytes = 20;
// The end marker: 16 probability bits (isMatch, isRep, one length choice, 3
// length bits, 6 slot bits, 4 align bits) and 26 direct bits, S < 122.8: at
// most 16 bytes.
constexpr int32_t maxMarkerBytes = 16;
// The Available() that the range encoder's Close needs: its five shifts
// each lower Available() by one and the last one writes.
constexpr int32_t closeBytes = 5;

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
  // remain available, or when op would not leave the bytes that the end
  // marker and the final flush need. An op is never coded in part.
  xio::Error writeOp(const operation& op);
  xio::Error writeLiteral(lit l);
  xio::Error writeMatch(match m);

  std::unique_ptr<encoderDict> dict;
  std::unique_ptr<lzma::state> state;
  rangeEncoder re;
  int64_t start = 0;
  bool marker = false;
  int32_t margin = opLenMargin;

 private:
  // Whether op, coded now, leaves the allowance that the marker and the
  // final flush need. Codes op and the marker on a copy of the coder state
  // into a sink that only counts, then restores the range encoder.
  bool fits(const operation& op);
  // The Available() below which an operation might not leave that room.
  int32_t safeAvailable() const { return maxOpBytes + (marker ? maxMarkerBytes : 0) + closeBytes; }

  std::unique_ptr<lzma::state> trial_;  // scratch state of fits
};

// An encoder writing to bw (a LimitedByteWriter keeps its allowance; any other
// sink gets no practical limit), over the coder state st and the dictionary.
xio::Result<std::unique_ptr<encoder>> newEncoder(xio::ByteWriter* bw, std::unique_ptr<lzma::state> st,
                                                 std::unique_ptr<encoderDict> dict, encoderFlags flags);

}  // namespace lzma
