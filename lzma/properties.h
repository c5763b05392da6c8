// The literal and position parameters of an LZMA stream, their one-byte code,
// and the dictionary capacity limits of the whole system.
#pragma once

#include <cstdint>
#include <string>

#include "internal/xio/io.h"

namespace lzma {

constexpr int32_t minLC = 0, maxLC = 8;
constexpr int32_t minLP = 0, maxLP = 4;
constexpr int32_t minPB = 0, maxPB = 4;
// The largest valid properties code byte: (4 * 5 + 4) * 9 + 8.
constexpr uint8_t maxPropertyCode = 224;
// Position bits that index the tables: 16 position states.
constexpr int maxPosBits = 4;

// The smallest dictionary capacity a configuration may ask for.
constexpr int32_t MinDictCap = 1 << 12;
// The largest capacity the formats can state. Capacities are held as int32_t,
// so every non-negative held capacity passes a test against it.
constexpr int64_t MaxDictCap = 0xFFFFFFFF;

struct Properties {
  int32_t LC = 0;  // high bits of the previous byte that select the literal coder
  int32_t LP = 0;  // low bits of the position that select the literal coder
  int32_t PB = 0;  // low bits of the position that select the position state

  // Checks LC, LP and PB in that order: "lzma: lc out of range", ...
  xio::Error verify() const;
  // (PB * 5 + LP) * 9 + LC.
  uint8_t Code() const { return static_cast<uint8_t>((PB * 5 + LP) * 9 + LC); }
  // "LC %d LP %d PB %d".
  std::string String() const;

  friend bool operator==(const Properties&, const Properties&) = default;
};

// The properties of a code byte; above maxPropertyCode fails with
// "lzma: invalid properties code" and gives all-zero properties.
xio::Result<Properties> PropertiesForCode(uint8_t code);

}  // namespace lzma
