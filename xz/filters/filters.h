// The filters that may stand before LZMA2 in a block's chain: delta and the
// branch converters, their filter records and their place in the chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "xz/format.h"

namespace xz::filters {

constexpr uint64_t deltaID = 0x03;
constexpr uint64_t x86ID = 0x04;
constexpr uint64_t powerPCID = 0x05;
constexpr uint64_t ia64ID = 0x06;
constexpr uint64_t armID = 0x07;
constexpr uint64_t armThumbID = 0x08;
constexpr uint64_t sparcID = 0x09;
constexpr uint64_t arm64ID = 0x0A;

// A filter of a known ID other than LZMA2 with its default properties, to
// be completed by UnmarshalBinary; nullptr for any other ID.
std::shared_ptr<filter> newFilter(uint64_t id);

// The largest properties a known filter has; a record stating more is
// refused before its properties are read.
constexpr uint64_t maxPropertiesLen = 4;

// The filter named as on the command line: "x86", "arm64", "arm",
// "armthumb", "powerpc", "sparc", "ia64" with options "" or "start=OFFSET",
// or "delta" with "" or "dist=N". The errors name the filter.
xio::Result<std::shared_ptr<filter>> ParseFilter(std::string_view name, std::string_view options);

// Delta, distance 1 to 256; the record's property byte is the distance - 1.
class deltaFilter : public filter {
 public:
  explicit deltaFilter(int dist = 1) : dist(dist) {}
  xio::Result<std::vector<uint8_t>> MarshalBinary() const override;
  // The whole record: ID, properties size, properties.
  xio::Error UnmarshalBinary(std::span<const uint8_t> data) override;
  uint64_t id() const override { return deltaID; }
  bool last() const override { return false; }
  xio::Result<std::unique_ptr<xio::Reader>> reader(xio::Reader* r, const ReaderConfig& c,
                                                   int64_t size) const override;
  xio::Result<std::unique_ptr<xio::WriteCloser>> writeCloser(xio::WriteCloser* w,
                                                             const WriterConfig& c) const override;
  // "delta dist %d".
  std::string String() const override;

  int dist;
};

// A branch converter; the record has no properties for start offset 0 and
// the 4-byte little-endian offset otherwise.
struct branchKind;

class branchFilter : public filter {
  const branchKind* kind_;

 public:
  // id is one of the branch filters' IDs; any other stops the program.
  explicit branchFilter(uint64_t id, uint32_t start = 0);
  xio::Result<std::vector<uint8_t>> MarshalBinary() const override;
  // The whole record: ID, properties size, properties. The offset must be a
  // multiple of the instruction alignment.
  xio::Error UnmarshalBinary(std::span<const uint8_t> data) override;
  uint64_t id() const override;
  bool last() const override { return false; }
  xio::Result<std::unique_ptr<xio::Reader>> reader(xio::Reader* r, const ReaderConfig& c,
                                                   int64_t size) const override;
  xio::Result<std::unique_ptr<xio::WriteCloser>> writeCloser(xio::WriteCloser* w,
                                                             const WriterConfig& c) const override;
  // "x86", or "x86 start %#x" with an offset, and the like.
  std::string String() const override;

  uint32_t start;
};

}  // namespace xz::filters
