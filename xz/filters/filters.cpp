/*
 * Turns filter records and command-line options into filter objects, and those objects back into
 * records or into links of a chain. Delta has its own class, while the branch filters share one
 * class driven by a row of branchKinds. Reading a record starts with newFilter, which picks the
 * class by ID, and then UnmarshalBinary fills in the distance or start offset. The reader and
 * writeCloser methods wrap a new converter, decoding or encoding, around the neighbouring link, so
 * one filter object can serve several chains.
 */
#include "xz/filters/filters.h"

#include <charconv>
#include <string>

#include "internal/xio/bytes.h"
#include "internal/xio/fatal.h"
#include "internal/xio/format.h"
#include "xz/bits.h"
#include "xz/filters/converter.h"
#include "xz/filters/stream.h"

namespace xz::filters {

// A branch filter's names, the alignment of its start offset and its
// converter.
struct branchKind {
  uint64_t id;
  const char* name;     // on the command line
  const char* display;  // in messages
  uint32_t alignment;   // of the start offset
  // encode is true for the writing side of a chain and false for the reading side; both must get
  // the same start, or the targets do not convert back.
  std::unique_ptr<Converter> (*make)(uint32_t start, bool encode);
};

namespace {

// One row per branch filter: lookup by ID, option parsing and alignment checks all read it.
// Filters keep pointers to its rows, which stay valid because the table is static.
constexpr branchKind branchKinds[] = {
    {x86ID, "x86", "x86", 1, newX86Converter},
    {powerPCID, "powerpc", "PowerPC", 4, newPowerPCConverter},
    {ia64ID, "ia64", "IA-64", 16, newIA64Converter},
    {armID, "arm", "ARM", 4, newARMConverter},
    {armThumbID, "armthumb", "ARM-Thumb", 2, newARMThumbConverter},
    {sparcID, "sparc", "SPARC", 4, newSPARCConverter},
    {arm64ID, "arm64", "ARM64", 4, newARM64Converter},
};

const branchKind* kindOf(uint64_t id) {
  for (const branchKind& k : branchKinds) {
    if (k.id == id) return &k;
  }
  return nullptr;
}

xio::Error recordError(const char* name, uint64_t id, const std::string& what) {
  return xio::Error::Errorf("xz: %s filter (id 0x%02llx): %s", name, (unsigned long long)id,
                            what.c_str());
}

// Splits a filter record into its ID and properties, checking that the
// properties size matches the rest of the record.
xio::Result<std::span<const uint8_t>> properties(std::span<const uint8_t> data, uint64_t id,
                                                 const char* name) {
  // readUvarint advances r, so r.Len() is what remains after the fields read so far. The record 03
  // 01 07 gives ID 3 and size 1 with one byte left, and the result is the span holding 07. That
  // span points into data and is valid only as long as data is.
  xio::BytesReader r(data);
  UvarintResult got = readUvarint(r);
  if (got.err || got.value != id) return {{}, recordError(name, id, "wrong filter id")};
  UvarintResult size = readUvarint(r);
  // The sizes must be equal, so both a cut-off record and one with extra bytes at its end are
  // refused.
  if (size.err || size.value != r.Len()) {
    return {{}, recordError(name, id, "properties size does not match the record")};
  }
  return {data.last(r.Len()), xio::Error()};
}

void putRecordHead(std::vector<uint8_t>& out, uint64_t id, size_t propsLen) {
  // Ten bytes are enough for a 64-bit value at seven bits per byte.
  uint8_t buf[10];
  int k = putUvarint(buf, id);
  out.insert(out.end(), buf, buf + k);
  k = putUvarint(buf, propsLen);
  out.insert(out.end(), buf, buf + k);
}

// Parses "key=N" with N decimal or 0x-prefixed hexadecimal.
bool parseKeyValue(std::string_view opts, std::string_view key, uint64_t* v) {
  // The length test comes first so that opts[key.size()] is in range; it also refuses "dist=" with
  // no number.
  if (opts.size() <= key.size() + 1 || opts.substr(0, key.size()) != key ||
      opts[key.size()] != '=') {
    return false;
  }
  std::string_view num = opts.substr(key.size() + 1);
  int base = 10;
  // A bare "0x" stays decimal and fails below, because parsing stops at the x.
  if (num.size() > 2 && num[0] == '0' && (num[1] == 'x' || num[1] == 'X')) {
    base = 16;
    num.remove_prefix(2);
  }
  auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), *v, base);
  // from_chars stops at the first character that is no digit, so "12k" is caught only by comparing
  // end. Signs and values beyond 64 bits are errors too. *v may have changed even when the result
  // is false.
  return ec == std::errc() && end == num.data() + num.size();
}

}  // namespace

std::shared_ptr<filter> newFilter(uint64_t id) {
  if (id == deltaID) return std::make_shared<deltaFilter>();
  // Looking up the ID first matters, since the branchFilter constructor stops the program on an
  // unknown one.
  if (kindOf(id)) return std::make_shared<branchFilter>(id);
  return nullptr;
}

xio::Result<std::shared_ptr<filter>> ParseFilter(std::string_view name, std::string_view opts) {
  std::string n(name);
  if (name == "delta") {
    uint64_t dist = 1;
    if (!opts.empty() && !parseKeyValue(opts, "dist", &dist)) {
      return {nullptr, xio::Error::Errorf("--delta: %s: want dist=N",
                                          xio::Quote(std::string(opts)).c_str())};
    }
    // Checked on the 64-bit value, before the conversion to int could turn a huge number into one
    // within range.
    if (dist < 1 || dist > 256) {
      return {nullptr, xio::Error::Errorf("--delta: distance %llu is not between 1 and 256",
                                          (unsigned long long)dist)};
    }
    return {std::make_shared<deltaFilter>(int(dist)), xio::Error()};
  }
  for (const branchKind& k : branchKinds) {
    if (name != k.name) continue;
    uint64_t start = 0;
    if (!opts.empty() && !parseKeyValue(opts, "start", &start)) {
      return {nullptr, xio::Error::Errorf("--%s: %s: want start=OFFSET", k.name,
                                          xio::Quote(std::string(opts)).c_str())};
    }
    // This must come before the cast to uint32_t below, which would silently drop the high bits.
    if (start > 0xFFFFFFFF) {
      return {nullptr, xio::Error::Errorf("--%s: start offset %llu does not fit 32 bits", k.name,
                                          (unsigned long long)start)};
    }
    if (start % k.alignment != 0) {
      return {nullptr, xio::Error::Errorf("--%s: start offset %llu is not a multiple of %u", k.name,
                                          (unsigned long long)start, k.alignment)};
    }
    return {std::make_shared<branchFilter>(k.id, uint32_t(start)), xio::Error()};
  }
  return {nullptr, xio::Error::Errorf("unknown filter %s", xio::Quote(n).c_str())};
}

// Delta

xio::Result<std::vector<uint8_t>> deltaFilter::MarshalBinary() const {
  // dist is a public field and may have changed since construction. Without the check, 257 would
  // be stored as byte 0 and read back as distance 1.
  if (dist < 1 || dist > 256) return {{}, recordError("delta", deltaID, "distance out of range")};
  std::vector<uint8_t> out;
  putRecordHead(out, deltaID, 1);
  out.push_back(uint8_t(dist - 1));
  return {std::move(out), xio::Error()};
}

xio::Error deltaFilter::UnmarshalBinary(std::span<const uint8_t> data) {
  xio::Result<std::span<const uint8_t>> p = properties(data, deltaID, "delta");
  if (p.err) return p.err;
  if (p.value.size() != 1) return recordError("delta", deltaID, "properties are not one byte");
  // Bytes 0 to 255 give 1 to 256, so no range check is needed. A record refused above leaves dist
  // as it was.
  dist = int(p.value[0]) + 1;
  return xio::Error();
}

xio::Result<std::unique_ptr<xio::Reader>> deltaFilter::reader(xio::Reader* r, const ReaderConfig&,
                                                              int64_t) const {
  return {std::make_unique<convertReader>(r, newDeltaConverter(dist, false)), xio::Error()};
}

xio::Result<std::unique_ptr<xio::WriteCloser>> deltaFilter::writeCloser(xio::WriteCloser* w,
                                                                        const WriterConfig&) const {
  if (dist < 1 || dist > 256)
    return {nullptr, recordError("delta", deltaID, "distance out of range")};
  return {std::make_unique<convertWriter>(w, newDeltaConverter(dist, true)), xio::Error()};
}

std::string deltaFilter::String() const { return xio::Sprintf("delta dist %d", dist); }

// Branch converters

branchFilter::branchFilter(uint64_t id, uint32_t start) : kind_(kindOf(id)), start(start) {
  // Stopping here lets the other methods use kind_ without testing it for null.
  if (kind_ == nullptr)
    xio::Panicf("branchFilter: id %#llx is no branch filter", (unsigned long long)id);
}

uint64_t branchFilter::id() const { return kind_->id; }

xio::Result<std::vector<uint8_t>> branchFilter::MarshalBinary() const {
  if (start % kind_->alignment != 0) {
    return {{}, recordError(kind_->display, kind_->id, "start offset not aligned")};
  }
  std::vector<uint8_t> out;
  // ARM64 with start 0x1000 becomes 0A 04 00 10 00 00, and with start 0 just 0A 00.
  putRecordHead(out, kind_->id, start == 0 ? 0 : 4);
  if (start != 0) {
    uint8_t b[4];
    putUint32LE(b, start);
    out.insert(out.end(), b, b + 4);
  }
  return {std::move(out), xio::Error()};
}

xio::Error branchFilter::UnmarshalBinary(std::span<const uint8_t> data) {
  const branchKind& k = *kind_;
  xio::Result<std::span<const uint8_t>> p = properties(data, k.id, k.display);
  if (p.err) return p.err;
  if (p.value.size() == 0) {
    // Set explicitly, because the object may hold an offset from its constructor or an earlier
    // record.
    start = 0;
    return xio::Error();
  }
  if (p.value.size() != 4) {
    return recordError(k.display, k.id, "properties are neither empty nor 4 bytes");
  }
  // Held in a local until the alignment is checked, so a refused record does not change start.
  uint32_t s = uint32LE(p.value.data());
  if (s % k.alignment != 0) {
    return recordError(k.display, k.id,
                       xio::Sprintf("start offset %u is not a multiple of %u", s, k.alignment));
  }
  start = s;
  return xio::Error();
}

xio::Result<std::unique_ptr<xio::Reader>> branchFilter::reader(xio::Reader* r, const ReaderConfig&,
                                                               int64_t) const {
  return {std::make_unique<convertReader>(r, kind_->make(start, false)), xio::Error()};
}

xio::Result<std::unique_ptr<xio::WriteCloser>> branchFilter::writeCloser(
    xio::WriteCloser* w, const WriterConfig&) const {
  // The same test as in MarshalBinary, so no data is encoded with an offset that its record could
  // not state.
  if (start % kind_->alignment != 0) {
    return {nullptr, recordError(kind_->display, kind_->id, "start offset not aligned")};
  }
  return {std::make_unique<convertWriter>(w, kind_->make(start, true)), xio::Error()};
}

std::string branchFilter::String() const {
  std::string s = kind_->display;
  return start == 0 ? s : s + xio::Sprintf(" start %#x", start);
}

}  // namespace xz::filters
