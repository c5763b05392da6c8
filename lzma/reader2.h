// The LZMA2 reader: decodes a sequence of LZMA and stored chunks with one
// decoder dictionary and one decoder, up to and including the end chunk, and
// never reads past it.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/xio/io.h"
#include "lzma/breader.h"
#include "lzma/decoder.h"
#include "lzma/decoderdict.h"
#include "lzma/header2.h"
#include "lzma/state.h"

namespace lzma {

class Reader2;

// An LZMA chunk whose data does not end exactly at its stated compressed
// size: text "lzma: LZMA2 chunk data does not end at its compressed size".
extern const xio::Error errChunkSize;
// New properties of a chunk with lc + lp above 4: text "lzma: sum of lc and
// lp exceeds 4", as the writer refuses them.
extern const xio::Error errLcLp;

struct Reader2Config {
  int64_t DictCap = 0;  // dictionary capacity; 0: 8 MiB
  // What the stream decodes to when its container records it, -1 if not.
  // Only where the dictionary takes huge pages depends on it: a wrong value
  // changes no result.
  int64_t SizeHint = -1;

  void fill();
  // "lzma: dictionary capacity is out of range" outside MinDictCap..MaxDictCap.
  xio::Error Verify() const;
  // A reader of the LZMA2 data in lzma2. The first chunk header is read at
  // once; an error there is returned by the first Read.
  xio::Result<std::unique_ptr<Reader2>> NewReader2(xio::Reader* lzma2) const;
};

// A single-byte source over at most N bytes of another one. Its window is a
// slice of the source's window, so a decoder reads the source's buffer in
// place; the bytes taken from the slice are consumed from the source when
// the slice is refilled or by Commit.
class limitedByteReader : public xio::ByteReader {
 public:
  limitedByteReader() = default;
  // Commits what was taken from the previous source and starts over.
  void Reset(xio::ByteReader* src, int64_t n);
  xio::IOResult Read(std::span<uint8_t> p) override;
  // ErrEOF once N bytes have been delivered, else the source's errors.
  xio::Error Fill() override;
  // Consumes from the source what was taken from the window and empties the
  // window, so that the source may be read directly.
  void Commit();
  // Bytes that may still be delivered.
  int64_t N() const { return n_ - (rpos_ - base_); }

 private:
  xio::ByteReader* src_ = nullptr;
  int64_t n_ = 0;
  const uint8_t* base_ = nullptr;  // start of the current slice
};

// Delivers a stored chunk through the dictionary, where later LZMA chunks can
// copy from it.
class uncompressedReader : public xio::Reader {
 public:
  uncompressedReader(xio::ByteReader* r, decoderDict* dict, int64_t size);
  void Reopen(xio::ByteReader* r, int64_t size);
  xio::IOResult Read(std::span<uint8_t> p) override;
  void Commit() { lr.Commit(); }

 private:
  xio::Error fill();

  limitedByteReader lr;
  decoderDict* Dict;
  bool eof = false;
  xio::Error err;
};

class Reader2 : public xio::Reader {
 public:
  ~Reader2() override;
  // Decoded bytes; ErrEOF after the end chunk. The first error is kept and
  // returned by every later call. When it returns, the source has been
  // consumed exactly up to the last input byte used.
  xio::IOResult Read(std::span<uint8_t> p) override;
  // True once the end chunk has been read.
  bool EOS() const { return cstate == stop; }

 private:
  friend struct Reader2Config;
  Reader2() = default;
  xio::IOResult read(std::span<uint8_t> p);
  xio::Error startChunk();

  xio::ByteReader* r = nullptr;
  std::unique_ptr<breader> rHolder;  // adapter for a source without single-byte reads
  xio::Error err;
  std::unique_ptr<decoderDict> dict;
  std::unique_ptr<uncompressedReader> ur;
  std::unique_ptr<lzma::state> st;  // the decoder's coder state
  std::unique_ptr<lzma::decoder> decoder;
  limitedByteReader lzmaInput;  // the packed bytes of the current LZMA chunk
  xio::Reader* chunkReader = nullptr;
  chunkState cstate = chunkState::start;
};

}  // namespace lzma
