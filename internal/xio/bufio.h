// Buffered input with look-ahead and buffered output over any source or sink.
#pragma once

#include <memory>

#include "internal/xio/io.h"

namespace xio {

constexpr size_t kDefaultBufSize = 4096;

// A buffered byte source. Peek looks ahead without consuming.
class BufferedReader : public ByteReader {
 public:
  explicit BufferedReader(Reader* r, size_t size = kDefaultBufSize);

  IOResult Read(std::span<uint8_t> p) override;

  // Returns the next n bytes without consuming them. Fewer bytes come with
  // the error that stopped the filling (ErrEOF at the end of the source);
  // n larger than the buffer gives at most the buffer's size and an error.
  IOResult Peek(size_t n, std::span<const uint8_t>* out);

  Error Fill() override;

  size_t Buffered() const { return static_cast<size_t>(rend_ - rpos_); }
  size_t Size() const { return buf_.size(); }

 private:
  // Reads once from the source into the free end of the buffer.
  Error FillOnce();

  Reader* r_;
  RawBuffer buf_;
  Error err_;  // error of the source, reported once the buffer is drained
};

// A buffered byte sink. Flush writes what is buffered; a write error is kept
// and returned by every later operation.
class BufferedWriter : public ByteWriter {
 public:
  explicit BufferedWriter(Writer* w, size_t size = kDefaultBufSize);

  IOResult Write(std::span<const uint8_t> p) override;
  Error Flush();

  size_t Buffered() const { return static_cast<size_t>(wpos_ - buf_.data()); }
  size_t Size() const { return buf_.size(); }

 protected:
  Error WriteByteSlow(uint8_t c) override;

 private:
  Writer* w_;
  RawBuffer buf_;
  Error err_;
};

}  // namespace xio
