// The LZMA decoder: reads operations with the range decoder under the coder
// state, applies them to the decoder dictionary and delivers the produced
// bytes through Read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "internal/xio/io.h"
#include "lzma/decoderdict.h"
#include "lzma/operation.h"
#include "lzma/rangecodec.h"
#include "lzma/state.h"

namespace lzma {

// The end-of-stream marker was read (internal to the decoder).
extern const xio::Error errEOS;
// "lzma: data after end of stream marker"
extern const xio::Error errDataAfterEOS;
// "lzma: wrong uncompressed data size"
extern const xio::Error errSize;

// A decoder works on a dictionary and a state owned by its caller; the LZMA2
// reader shares the dictionary with its stored-chunk reader and may replace
// the state between chunks.
struct decoder : xio::Reader {
  decoderDict* Dict = nullptr;
  struct state* State = nullptr;
  rangeDecoder rd;
  int64_t start = 0;  // dictionary position when made or last reopened
  int64_t size = -1;  // bytes to produce; negative: only the marker ends the stream
  bool eos = false;        // decoding of this stream or chunk has ended
  bool eosMarker = false;  // an end-of-stream marker has been read
  xio::Error pendingErr;   // an error that waits until the decoded bytes are out

  // Continues with the same dictionary and state on new input br, which
  // must produce size bytes (negative: up to the marker). On failure rd is
  // left empty and the error returned.
  xio::Error Reopen(xio::ByteReader* br, int64_t size);

  // Delivers decoded bytes, decoding at most readAhead bytes beyond what
  // p asks for. After the end (the stated size or the marker) it delivers
  // what remains and then ErrEOF. Input that ends early gives
  // ErrUnexpectedEOF; a size disagreement errSize; bytes after the marker
  // errDataAfterEOS. Every byte decoded before an error is delivered before
  // the error, which later reads repeat.
  xio::IOResult Read(std::span<uint8_t> p) override;

  // Bytes produced since the decoder was made or reopened.
  int64_t Decompressed() const { return Dict->pos() - start; }

  // One step at a time, as the stream is defined. They decode with the
  // same code as decompress's loop (decodeOp over the checked primitives of
  // bitdecoder.h); an input error is returned once the step is decoded.
  xio::Result<lit> decodeLiteral();
  // The next operation, updating rep and the machine state; errEOS (and
  // eosMarker set) for the end-of-stream marker.
  xio::Result<operation> readOp();
  // Applies op to the dictionary.
  xio::Error apply(const operation& op);
  // Decodes while the dictionary has room for any operation; ErrEOF once
  // the stream has ended.
  xio::Error decompress() { return decompress(INT64_MAX); }
  // As decompress, but stops as soon as at least want decoded bytes wait
  // in the dictionary, so that Read hands out data while decoding goes on.
  xio::Error decompress(int64_t want);

 private:
  // The checks after an operation that reached the stated size.
  xio::Error endAtSize();
  // The checks after the end-of-stream marker.
  xio::Error endAtMarker();
  // The range decoder, machine state and repeat distances in the form the
  // decoding primitives work on, loaded from the fields and stored back.
  struct stepRegs;
  stepRegs loadStep() const;
  void storeStep(const stepRegs& g);
  // decompress's loop, with the properties of context type X.
  template <class X>
  xio::Error decodeLoop(int64_t want);
};

// Bytes a Read decodes beyond its request at most: small, so that decoded
// data leaves quickly, yet large enough that the decoding loop's set-up is
// paid rarely.
constexpr int64_t readAhead = 16 << 10;

// A decoder over br with state s and dictionary dict, producing size bytes
// (negative: up to the marker). Reads the five bytes that start the range
// decoder; on failure no decoder is made.
xio::Result<std::unique_ptr<decoder>> newDecoder(xio::ByteReader* br, struct state* s,
                                                 decoderDict* dict, int64_t size);

}  // namespace lzma
