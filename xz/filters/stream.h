// A converter put between a byte source or sink and its user. The bytes at
// the end of each piece that may still begin an instruction are held back
// until more data arrive, or pass unchanged at the end of the stream.
#pragma once

#include <memory>
#include <vector>

#include "internal/xio/io.h"
#include "xz/filters/converter.h"

namespace xz::filters {

// Delivers the converted data of r.
class convertReader : public xio::Reader {
 public:
  convertReader(xio::Reader* r, std::unique_ptr<Converter> c);
  xio::IOResult Read(std::span<uint8_t> p) override;

 private:
  xio::Error refill();
  xio::IOResult readDirect(std::span<uint8_t> p);

  xio::Reader* r_;
  std::unique_ptr<Converter> c_;
  std::vector<uint8_t> buf_;
  size_t rd_ = 0;    // [rd_, done_) converted, not yet delivered
  size_t done_ = 0;  // [done_, filled_) not yet converted
  size_t filled_ = 0;
  xio::Error err_;  // the source's error, ErrEOF at its end
};

// Converts what is written and writes it to w. Close writes the held-back
// bytes; it does not close w.
class convertWriter : public xio::WriteCloser {
 public:
  convertWriter(xio::Writer* w, std::unique_ptr<Converter> c);
  xio::IOResult Write(std::span<const uint8_t> p) override;
  xio::Error Close() override;

 private:
  xio::Error flush(bool all);

  xio::Writer* w_;
  std::unique_ptr<Converter> c_;
  std::vector<uint8_t> buf_;
  size_t filled_ = 0;
  bool closed_ = false;
};

}  // namespace xz::filters
