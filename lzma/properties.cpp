/*
 * Range-checks the three stream parameters, prints them and unpacks them from their one-byte code.
 */
#include "lzma/properties.h"

#include "internal/xio/format.h"

namespace lzma {

xio::Error Properties::verify() const {
  if (LC < minLC || LC > maxLC) return xio::Error::New("lzma: lc out of range");
  if (LP < minLP || LP > maxLP) return xio::Error::New("lzma: lp out of range");
  if (PB < minPB || PB > maxPB) return xio::Error::New("lzma: pb out of range");
  return xio::Error();
}

std::string Properties::String() const { return xio::Sprintf("LC %d LP %d PB %d", LC, LP, PB); }

xio::Result<Properties> PropertiesForCode(uint8_t code) {
  if (code > maxPropertyCode) return {Properties{}, xio::Error::New("lzma: invalid properties code")};
  Properties p;
  // Undoes (PB * 5 + LP) * 9 + LC: code 93 gives LC 93 % 9 = 3, LP 10 % 5 = 0, PB 93 / 45 = 2.
  p.LC = code % 9;
  p.LP = (code / 9) % 5;
  p.PB = (code / 45) % 5;
  return {p, xio::Error()};
}

}  // namespace lzma
