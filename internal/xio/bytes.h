// In-memory byte sources and sinks.
#pragma once

#include <string>
#include <string_view>

#include "internal/xio/io.h"

namespace xio {

// A byte source over memory the caller keeps alive.
class BytesReader : public ByteReader {
 public:
  explicit BytesReader(std::span<const uint8_t> data) {
    rpos_ = data.data();
    rend_ = data.data() + data.size();
  }
  IOResult Read(std::span<uint8_t> p) override;
  Error Fill() override { return rpos_ == rend_ ? ErrEOF : Error(); }
  size_t Len() const { return static_cast<size_t>(rend_ - rpos_); }
};

// A growable byte buffer: a sink that appends, and a source that reads from
// the front.
class BytesBuffer : public ByteWriter {
 public:
  BytesBuffer() = default;
  BytesBuffer(const BytesBuffer&) = delete;
  BytesBuffer& operator=(const BytesBuffer&) = delete;

  IOResult Write(std::span<const uint8_t> p) override;
  // Ensures room for n more bytes without reallocation.
  void Reserve(size_t n);
  // The bytes written and not yet read.
  std::span<const uint8_t> Bytes() const {
    return {data_.data() + rd_, len() - rd_};
  }
  size_t Len() const { return len() - rd_; }
  void Reset();
  // Reads from the front.
  IOResult Read(std::span<uint8_t> p);

 protected:
  Error WriteByteSlow(uint8_t c) override;

 private:
  size_t len() const { return data_.empty() ? 0 : static_cast<size_t>(wpos_ - data_.data()); }
  void grow(size_t need);
  std::vector<uint8_t> data_;  // capacity in use is data_.size(); [0, len) written
  size_t rd_ = 0;
};

std::span<const uint8_t> AsBytes(std::string_view s);

}  // namespace xio
