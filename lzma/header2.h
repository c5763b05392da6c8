// LZMA2 chunk headers, the chunk-order state machine shared by the LZMA2
// reader and writer, and the dictionary-size code of the xz LZMA2 filter.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/xio/io.h"
#include "lzma/properties.h"

namespace lzma {

// Chunk types.
enum chunkType : uint8_t {
  cEOS = 0,   // end of the LZMA2 data
  cUD = 1,    // stored chunk, dictionary reset
  cU = 2,     // stored chunk, no reset
  cL = 3,     // LZMA chunk, no reset
  cLR = 4,    // LZMA chunk, coder state reset
  cLRN = 5,   // LZMA chunk, state reset and new properties
  cLRND = 6,  // LZMA chunk, state reset, new properties, dictionary reset
};

// The text of a chunk type ("EOS", "UD", ..., "LRND"), or "unknown".
std::string String(chunkType c);

// Control byte values.
constexpr uint8_t hEOS = 0x00;
constexpr uint8_t hUD = 0x01;
constexpr uint8_t hU = 0x02;
constexpr uint8_t hL = 0x80;
constexpr uint8_t hLR = 0xA0;
constexpr uint8_t hLRN = 0xC0;
constexpr uint8_t hLRND = 0xE0;

// Uncompressed bytes an LZMA chunk may produce.
constexpr int64_t maxUncompressed = 1 << 21;
// Packed bytes an LZMA chunk may hold.
constexpr int64_t maxCompressed = 1 << 16;
// Header length of a stored chunk.
constexpr int uncompressedHeaderLen = 3;

extern const xio::Error errHeaderByte;
extern const xio::Error errChunkType;
extern const xio::Error errState;

// The header length of a chunk type: 1, 3, 5 or 6 bytes.
int headerLen(chunkType c);

// The type of a control byte; errHeaderByte for an invalid one.
xio::Result<chunkType> headerChunkType(uint8_t h);

struct chunkHeader {
  chunkType ctype = cEOS;
  uint32_t uncompressed = 0;  // unpacked size - 1
  uint16_t compressed = 0;    // packed size - 1
  Properties props;           // for LRN and LRND only

  xio::Result<std::vector<uint8_t>> MarshalBinary() const;
  xio::Error UnmarshalBinary(std::span<const uint8_t> data);
  // "%s %d %d %s": type, uncompressed, compressed, properties.
  std::string String() const;
};

// Reads one chunk header: a source at its end gives ErrEOF, one that ends
// inside the header ErrUnexpectedEOF.
xio::Result<chunkHeader> readChunkHeader(xio::Reader& r);

// Which chunk types may follow which.
enum chunkState : uint8_t {
  start = 'S',        // nothing read yet
  stop = 'T',         // the end chunk has been read
  afterLZMA = 'L',    // the last chunk was an LZMA chunk
  afterReset = 'R',   // a stored chunk reset the dictionary, no properties since
  afterStored = 'U',  // a stored chunk without reset followed LZMA data
};

// Advances s for a chunk of type c; errChunkType leaves s unchanged, and a
// corrupted state value gives errState.
xio::Error next(chunkState& s, chunkType c);

// The dictionary capacity of an xz LZMA2 filter code 0 to 39.
int64_t decodeDictCap(uint8_t c);
// The capacity of a code 0 to 40 (40 is 0xFFFFFFFF); larger codes fail.
xio::Result<int64_t> DecodeDictCap(uint8_t c);
// The smallest code whose capacity is at least n.
uint8_t EncodeDictCap(int64_t n);

}  // namespace lzma
