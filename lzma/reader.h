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

// Delivers the decompressed data of a .lzma stream; ends with ErrEOF when the
// stated size has been produced or the end marker read. Bytes after the
// stream are neither read nor examined (beyond what the source buffers).
class Reader : public xio::Reader {
 public:
  xio::IOResult Read(std::span<uint8_t> p) override { return d->Read(p); }
  // Whether the stream ended with an end-of-stream marker (meaningful once
  // Read has returned ErrEOF).
  bool EOSMarker() const { return d->eosMarker; }

  xio::Reader* lzma = nullptr;
  header h;
  std::unique_ptr<decoder> d;

 private:
  friend struct ReaderConfig;
  std::unique_ptr<breader> br_;
  std::unique_ptr<struct state> state_;
  std::unique_ptr<decoderDict> dict_;
};

}  // namespace lzma
