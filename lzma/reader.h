// The reader of .lzma files: a 13-byte header followed by one LZMA stream.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "internal/xio/io.h"
#include "lzma/breader.h"
#include "lzma/decoder.h"
#include "lzma/header.h"

namespace lzma {

class Reader;

struct ReaderConfig {
  // The dictionary capacity to use at least; 0 means 8 MiB.
  int32_t DictCap = 0;
  // The largest ring a stream may need, in bytes; 0 for no limit. A stream
  // over it fails before its ring is allocated.
  int64_t MemLimit = 0;

  // Fills in the default.
  void fill() {
    if (DictCap == 0) DictCap = 8 << 20;
  }
  // "lzma: dictionary capacity is out of range" outside MinDictCap..MaxDictCap.
  xio::Error Verify() const;
  // Reads the header and the start of the stream from lzma; no reader is
  // made on failure. The configuration is taken by value.
  xio::Result<std::unique_ptr<Reader>> NewReader(xio::Reader* lzma) const;
};

// What follows a stream is neither the end of the input nor the header of
// another stream: "lzma: unexpected data after stream".
extern const xio::Error ErrTrailingData;

// Delivers the decompressed data of .lzma streams: a stream ends when the
// stated size has been produced or the end marker read. Files joined with
// cat are read as one: a valid header right after a stream starts the next
// one. ErrEOF comes only where the input ends right after a stream; any
// other bytes there give ErrTrailingData, after the data before them.
class Reader : public xio::Reader {
 public:
  xio::IOResult Read(std::span<uint8_t> p) override;
  // Whether the last stream read ended with an end-of-stream marker
  // (meaningful once Read has returned ErrEOF).
  bool EOSMarker() const { return d && d->eosMarker; }

  xio::Reader* lzma = nullptr;
  header h;
  std::unique_ptr<decoder> d;

 private:
  friend struct ReaderConfig;
  // Reads the header and the start of a stream from br.
  xio::Error start(const uint8_t (&data)[HeaderLen]);
  // After a stream: ErrEOF at the end of the input, no error when another
  // stream has begun, else the error.
  xio::Error next();

  ReaderConfig config_;
  xio::ByteReader* in_ = nullptr;  // the single-byte view of lzma
  xio::Error err_;                 // the end or failure, once reached
  std::unique_ptr<breader> br_;
  std::unique_ptr<struct state> state_;
  std::unique_ptr<decoderDict> dict_;
};

}  // namespace lzma
