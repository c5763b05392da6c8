/*
 * Encodes, decodes and reads the headers of LZMA2 chunks, and checks the order in which chunk
 * types may follow each other. The first byte alone determines the type and with it the header
 * length, so readChunkHeader fetches that byte, then the rest, and hands both to UnmarshalBinary.
 * The order check, next, works apart from this on a state the caller holds. The last functions map
 * dictionary capacities to one-byte codes and back.
 */
#include "lzma/header2.h"

#include "internal/xio/fatal.h"
#include "internal/xio/format.h"

namespace lzma {

const xio::Error errHeaderByte = xio::Error::New("lzma: unsupported chunk header byte");
const xio::Error errChunkType = xio::Error::New("lzma: unexpected chunk type");
const xio::Error errState = xio::Error::New("lzma: wrong chunk state");

namespace {
// Indexed by the chunkType value, so the order must follow the enum.
const char* const chunkTypeStrings[] = {"EOS", "UD", "U", "L", "LR", "LRN", "LRND"};
}  // namespace

std::string String(chunkType c) {
  if (c > cLRND) return "unknown";
  return chunkTypeStrings[c];
}

int headerLen(chunkType c) {
  switch (c) {
    case cEOS:
      return 1;
    case cUD:
    case cU:
      return 3;
    case cL:
    case cLR:
      return 5;
    case cLRN:
    case cLRND:
      return 6;
  }
  // Not reached from this file's callers: MarshalBinary rejects larger types first, and
  // headerChunkType yields known ones only.
  xio::Panicf("unsupported chunk type %d", int(c));
}

xio::Result<chunkType> headerChunkType(uint8_t h) {
  // The two bits are added to cL, so the four L types must have consecutive values: binary 10
  // gives cL + 2, which is cLRN.
  if (h & hL) {
    // Bits 5 and 6 select L, LR, LRN or LRND.
    return {chunkType(cL + ((h >> 5) & 3)), xio::Error()};
  }
  switch (h) {
    case hEOS:
      return {cEOS, xio::Error()};
    case hUD:
      return {cUD, xio::Error()};
    case hU:
      return {cU, xio::Error()};
  }
  return {cEOS, errHeaderByte};
}

xio::Result<std::vector<uint8_t>> chunkHeader::MarshalBinary() const {
  if (ctype > cLRND) return {{}, xio::Error::New("invalid chunk type")};
  if (xio::Error err = props.verify()) return {{}, err};
  std::vector<uint8_t> data(size_t(headerLen(ctype)));
  switch (ctype) {
    case cEOS:
      data[0] = hEOS;
      break;
    case cUD:
    case cU:
      data[0] = ctype == cUD ? hUD : hU;
      data[1] = uint8_t(uncompressed >> 8);
      data[2] = uint8_t(uncompressed);
      break;
    default: {
      static const uint8_t control[] = {hL, hLR, hLRN, hLRND};
      // The low five bits take bits 16 to 20 of the size: 0x12345 puts 1 here, then 0x23 and 0x45
      // in the next two bytes.
      data[0] = control[ctype - cL] | uint8_t((uncompressed >> 16) & 0x1f);
      data[1] = uint8_t(uncompressed >> 8);
      data[2] = uint8_t(uncompressed);
      data[3] = uint8_t(compressed >> 8);
      data[4] = uint8_t(compressed);
      if (ctype == cLRN || ctype == cLRND) data[5] = props.Code();
    }
  }
  return {std::move(data), xio::Error()};
}

xio::Error chunkHeader::UnmarshalBinary(std::span<const uint8_t> data) {
  if (data.empty()) return xio::Error::New("no data");
  xio::Result<chunkType> ct = headerChunkType(data[0]);
  if (ct.err) return ct.err;
  size_t n = size_t(headerLen(ct.value));
  if (data.size() < n) return xio::Error::New("incomplete data");
  if (data.size() > n) return xio::Error::New("invalid data length");
  *this = chunkHeader{};
  // The reset comes after the length checks, so earlier errors leave the record unchanged, and
  // fields this type does not carry get their defaults.
  ctype = ct.value;
  if (ctype == cEOS) return xio::Error();
  uncompressed = uint32_t(data[1]) << 8 | data[2];
  if (ctype == cUD || ctype == cU) return xio::Error();
  uncompressed |= uint32_t(data[0] & 0x1f) << 16;
  compressed = uint16_t(uint16_t(data[3]) << 8 | data[4]);
  if (ctype == cL || ctype == cLR) return xio::Error();
  xio::Result<Properties> p = PropertiesForCode(data[5]);
  if (p.err) return p.err;
  props = p.value;
  return xio::Error();
}

std::string chunkHeader::String() const {
  return xio::Sprintf("%s %d %d %s", lzma::String(ctype).c_str(), int(uncompressed),
                      int(compressed), props.String().c_str());
}

xio::Result<chunkHeader> readChunkHeader(xio::Reader& r) {
  uint8_t data[6];
  xio::IOResult rr = xio::ReadFull(r, std::span<uint8_t>(data, 1));
  if (rr.err) return {{}, rr.err};
  xio::Result<chunkType> ct = headerChunkType(data[0]);
  if (ct.err) return {{}, ct.err};
  size_t n = size_t(headerLen(ct.value));
  // Reading just n - 1 more bytes leaves what follows the header in the reader; for cEOS the span
  // is empty.
  rr = xio::ReadFull(r, std::span<uint8_t>(data + 1, n - 1));
  if (rr.err) return {{}, rr.err};
  chunkHeader h;
  if (xio::Error err = h.UnmarshalBinary(std::span<const uint8_t>(data, n))) return {{}, err};
  return {h, xio::Error()};
}

// Advances s only on success; a refused chunk leaves it as it was. After cUD, cL and cLR are
// refused until cLRN or cLRND has supplied properties. For example UD, LRN, U, L, EOS passes
// through afterReset, afterLZMA, afterStored and afterLZMA to stop, which accepts nothing more.
xio::Error next(chunkState& s, chunkType c) {
  chunkState n = s;
  bool ok = true;
  switch (s) {
    case start:
      switch (c) {
        case cEOS: n = stop; break;
        case cUD: n = afterReset; break;
        case cLRND: n = afterLZMA; break;
        default: ok = false;
      }
      break;
    case afterReset:
      switch (c) {
        case cEOS: n = stop; break;
        case cUD:
        case cU: n = afterReset; break;
        case cLRN:
        case cLRND: n = afterLZMA; break;
        default: ok = false;
      }
      break;
    case afterLZMA:
    case afterStored:
      switch (c) {
        case cEOS: n = stop; break;
        case cUD: n = afterReset; break;
        case cU: n = afterStored; break;
        case cL:
        case cLR:
        case cLRN:
        case cLRND: n = afterLZMA; break;
        default: ok = false;
      }
      break;
    case stop:
      ok = false;
      break;
    default:
      return errState;
  }
  if (!ok) return errChunkType;
  s = n;
  return xio::Error();
}

// The low bit picks a factor of 2 or 3 and the rest the shift: code 0 gives 2 << 11 = 4096, code 1
// gives 6144, code 39 gives 3 << 30, which needs the 64-bit type.
int64_t decodeDictCap(uint8_t c) { return int64_t(2 | (c & 1)) << (c / 2 + 11); }

xio::Result<int64_t> DecodeDictCap(uint8_t c) {
  if (c >= 40) {
    // The formula would give 2^32 here; the code stands for one less, the largest 32-bit value.
    if (c == 40) return {0xFFFFFFFF, xio::Error()};
    return {0, xio::Error::New("lzma: invalid dictionary size code")};
  }
  return {decodeDictCap(c), xio::Error()};
}

// The search relies on capacities growing with the code. 5000 gives 1 (6144), anything up to 4096
// gives 0, and n above 3 << 30 leaves a at 40.
uint8_t EncodeDictCap(int64_t n) {
  // Binary search over the codes 0 to 39 for the first capacity >= n.
  uint8_t a = 0, b = 40;
  while (a < b) {
    uint8_t m = uint8_t((a + b) / 2);
    if (decodeDictCap(m) >= n) {
      b = m;
    } else {
      a = m + 1;
    }
  }
  return a;
}

}  // namespace lzma
