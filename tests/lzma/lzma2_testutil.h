// Helpers for the LZMA and LZMA2 tests: writing and reading .lzma and LZMA2
// data in memory and listing LZMA2 chunk headers.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "internal/xio/bytes.h"
#include "lzma/header2.h"
#include "lzma/reader.h"
#include "lzma/reader2.h"
#include "lzma/writer.h"
#include "lzma/writer2.h"

namespace lzma::testing {

using Bytes = std::vector<uint8_t>;

// Bits 16 to 18 of a linear congruential generator pick each word, so the same n and seed give the
// same bytes. Whole words are appended until b holds at least n bytes, and the resize cuts the
// last one.
inline Bytes textData(size_t n, uint32_t seed = 1) {
  static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ", "zeta, ", "eta. ", "theta "};
  Bytes b;
  uint32_t x = seed;
  while (b.size() < n) {
    x = x * 1103515245 + 12345;
    for (const char* w = words[(x >> 16) % 8]; *w; w++) b.push_back(uint8_t(*w));
  }
  b.resize(n);
  return b;
}

// An xorshift generator, so the seed must not be zero: zero maps to itself and would make every
// byte 0.
inline Bytes randomData(size_t n, uint64_t seed = 7) {
  Bytes b(n);
  uint64_t x = seed;
  for (auto& c : b) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = uint8_t(x >> 24);
  }
  return b;
}

inline Bytes writeLZMA2(Writer2Config c, const Bytes& data) {
  xio::BytesBuffer out;
  xio::Result<std::unique_ptr<Writer2>> w = c.NewWriter2(&out);
  EXPECT_FALSE(w.err) << w.err.message();
  if (w.err) return {};
  xio::IOResult r = w.value->Write(data);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.n, data.size());
  // Close has to come before the copy, as it finishes the stream in out.
  EXPECT_FALSE(w.value->Close());
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

// The chunk headers of well-formed LZMA2 data, end chunk included.
inline std::vector<chunkHeader> chunksOf(const Bytes& lzma2) {
  std::vector<chunkHeader> hs;
  xio::BytesReader r(lzma2);
  for (;;) {
    xio::Result<chunkHeader> h = readChunkHeader(r);
    EXPECT_FALSE(h.err) << h.err.message();
    if (h.err) return hs;
    hs.push_back(h.value);
    if (h.value.ctype == cEOS) return hs;
    // Sizes in the header are stored less one, and stored chunks have no compressed size. An
    // uncompressed field of 99 in a stored chunk therefore skips 100 bytes.
    size_t skip = h.value.ctype <= cU ? h.value.uncompressed + 1 : size_t(h.value.compressed) + 1;
    if (skip > r.Len()) {
      ADD_FAILURE() << "chunk runs past the data";
      return hs;
    }
    r.Consume(skip);
  }
}

struct Decoded {
  Bytes data;
  xio::Error err;
};

// Reads all of r in reads of at most buf bytes.
inline Decoded readAll(xio::Reader& r, size_t buf = 4096) {
  Decoded d;
  Bytes b(buf);
  // Counts reads in a row that give neither bytes nor an error, so a stuck reader ends the loop
  // after 100.
  for (int empty = 0; empty < 100;) {
    xio::IOResult k = r.Read(b);
    // Bytes are kept before the error is checked, since one read may return both.
    d.data.insert(d.data.end(), b.begin(), b.begin() + k.n);
    if (k.err) {
      if (k.err != xio::ErrEOF) d.err = k.err;
      return d;
    }
    empty = k.n == 0 ? empty + 1 : 0;
  }
  d.err = xio::Error::New("test: no progress");
  return d;
}

// Writes data through a new writer of c (a WriterConfig for .lzma, a
// Writer2Config for LZMA2) in pieces of at most piece bytes, then closes it.
template <class Config>
Bytes writeInPieces(const Config& c, const Bytes& data, size_t piece) {
  xio::BytesBuffer out;
  auto w = [&] {
    if constexpr (requires { c.NewWriter2(&out); }) {
      return c.NewWriter2(&out);
    } else {
      return c.NewWriter(&out);
    }
  }();
  EXPECT_FALSE(w.err) << w.err.message();
  if (w.err) return {};
  for (size_t i = 0; i < data.size(); i += piece) {
    auto r = w.value->Write(std::span<const uint8_t>(data).subspan(i, std::min(piece, data.size() - i)));
    EXPECT_FALSE(r.err) << r.err.message();
  }
  EXPECT_FALSE(w.value->Close());
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

inline Bytes writeLzma(const WriterConfig& c, const Bytes& data, size_t piece) { return writeInPieces(c, data, piece); }
inline Bytes writeLzma2(const Writer2Config& c, const Bytes& data, size_t piece) {
  return writeInPieces(c, data, piece);
}

// The data of a .lzma stream, which must read without error.
inline Bytes readLzma(const Bytes& lz) {
  xio::BytesReader src(lz);
  auto r = ReaderConfig{}.NewReader(&src);
  EXPECT_FALSE(r.err) << r.err.message();
  if (r.err) return {};
  Decoded d = readAll(*r.value);
  EXPECT_FALSE(d.err) << d.err.message();
  return d.data;
}

// The data of an LZMA2 stream read with dictionary capacity dictCap, which
// must read without error.
inline Bytes readLzma2(const Bytes& lz2, int32_t dictCap) {
  xio::BytesReader src(lz2);
  Reader2Config rc;
  rc.DictCap = dictCap;
  auto r = rc.NewReader2(&src);
  EXPECT_FALSE(r.err) << r.err.message();
  if (r.err) return {};
  Decoded d = readAll(*r.value);
  EXPECT_FALSE(d.err) << d.err.message();
  return d.data;
}

}  // namespace lzma::testing
