// Byte sources and sinks, and the small helpers built on them.
//
// A read fills up to p.size() bytes and returns the count with an error; a
// positive count may come together with an error, and callers use the bytes
// first. The end of the data is ErrEOF.
//
// ByteReader and ByteWriter are the single-byte forms. Their ReadByte and
// WriteByte are inline over a window into the object's own buffer and only
// make a virtual call when the window is exhausted, so codecs can move single
// bytes without paying a virtual call per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "internal/xio/error.h"

namespace xio {

// A byte array left uninitialised: for buffers whose bytes are always
// written before they are read. A zero-filled vector would clear the whole
// buffer for every operand, even one of a few bytes.
class RawBuffer {
 public:
  explicit RawBuffer(size_t n) : p_(std::make_unique_for_overwrite<uint8_t[]>(n)), n_(n) {}
  uint8_t* data() { return p_.get(); }
  const uint8_t* data() const { return p_.get(); }
  size_t size() const { return n_; }
  std::span<uint8_t> span() { return {p_.get(), n_}; }

 private:
  std::unique_ptr<uint8_t[]> p_;
  size_t n_;
};

struct IOResult {
  size_t n = 0;
  Error err;
};

template <class T>
struct Result {
  T value{};
  Error err;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual IOResult Read(std::span<uint8_t> p) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual IOResult Write(std::span<const uint8_t> p) = 0;
};

// A sink whose Close finishes what was written.
class WriteCloser : public Writer {
 public:
  virtual Error Close() = 0;
};

// A byte source with a single-byte read.
//
// Subclasses keep [rpos_, rend_) pointing at bytes they hold ready; ReadByte
// takes from there and calls the virtual Fill only when the window is empty.
// Read must consume from the same window first.
class ByteReader : public Reader {
 public:
  Result<uint8_t> ReadByte() {
    if (rpos_ == rend_) {
      if (Error e = Fill()) return {0, e};
    }
    return {*rpos_++, Error()};
  }

  // Makes the window non-empty, reading from the underlying source if it is
  // empty. Returns the source's error (ErrEOF at its end) when no byte can be
  // had; then the window stays empty.
  virtual Error Fill() = 0;

  // Direct access to the window, for decoders that keep the input position in
  // a local variable: take Window(), use bytes from its front, then Consume
  // the number used before calling any other method.
  std::span<const uint8_t> Window() const {
    return {rpos_, static_cast<size_t>(rend_ - rpos_)};
  }
  void Consume(size_t n) { rpos_ += n; }

 protected:
  // A Read served from the window: fills it when it is empty, then copies as
  // much of it as fits into p.
  IOResult ReadWindow(std::span<uint8_t> p);

  const uint8_t* rpos_ = nullptr;
  const uint8_t* rend_ = nullptr;
};

// A byte sink with a single-byte write; same window scheme as ByteReader:
// [wpos_, wend_) is free room in the object's buffer.
class ByteWriter : public Writer {
 public:
  Error WriteByte(uint8_t c) {
    if (wpos_ < wend_) {
      *wpos_++ = c;
      return Error();
    }
    return WriteByteSlow(c);
  }

 protected:
  virtual Error WriteByteSlow(uint8_t c) = 0;
  uint8_t* wpos_ = nullptr;
  uint8_t* wend_ = nullptr;
};

// A source returned neither data nor an error many times in a row.
extern const Error ErrNoProgress;

// Reads exactly p.size() bytes: ErrEOF if nothing arrived, ErrUnexpectedEOF
// if some but not all did, any other error as it came.
IOResult ReadFull(Reader& r, std::span<uint8_t> p);

// Copies n bytes from r to w. Fewer bytes than n because r ended give ErrEOF.
Result<int64_t> CopyN(Writer& w, Reader& r, int64_t n);

// A source that writes its data to a sink itself, from buffers of its own,
// so that they are not copied into a caller's buffer first.
class WriterTo {
 public:
  virtual ~WriterTo() = default;
  // Writes the data up to their end (which is not an error here); the count
  // written and the first error of the source or the sink.
  virtual Result<int64_t> WriteTo(Writer& w) = 0;
};

// Copies from r to w until r reports ErrEOF (which is not an error here), in
// blocks of up to 32 KiB, or by r's WriteTo if r is a WriterTo.
Result<int64_t> Copy(Writer& w, Reader& r);

// Writes all of p, reporting a short write without error as an error.
Error WriteAll(Writer& w, std::span<const uint8_t> p);

// A reader that delivers at most N bytes of R and then ErrEOF.
class LimitedReader : public Reader {
 public:
  LimitedReader(Reader* r, int64_t n) : R(r), N(n) {}
  IOResult Read(std::span<uint8_t> p) override;
  Reader* R;
  int64_t N;
};

// A reader that writes everything it reads from r into w. A write error is
// returned as the read's error.
class TeeReader : public Reader {
 public:
  TeeReader(Reader* r, Writer* w) : r_(r), w_(w) {}
  IOResult Read(std::span<uint8_t> p) override;

 private:
  Reader* r_;
  Writer* w_;
};

// A writer that writes each block to every sink in turn; the first error stops.
class MultiWriter : public Writer {
 public:
  explicit MultiWriter(std::vector<Writer*> ws) : ws_(std::move(ws)) {}
  IOResult Write(std::span<const uint8_t> p) override;

 private:
  std::vector<Writer*> ws_;
};

}  // namespace xio
