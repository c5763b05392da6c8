// SPARC (big-endian): "call" carries a 30-bit word offset; when it lies
// within 16 MiB (its top eight bits all equal) it becomes absolute, kept to
// 22 bits and their sign.
#include "xz/filters/converter.h"

namespace xz::filters {
namespace {

class sparcConverter : public Converter {
 public:
  sparcConverter(uint32_t start, bool encode) : pos_(start), encode_(encode) {}

  size_t Convert(std::span<uint8_t> buf) override {
    uint8_t* b = buf.data();
    size_t i = 0;
    for (; i + 4 <= buf.size(); i += 4) {
      uint32_t w = uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 |
                   uint32_t(b[i + 3]);
      uint32_t top = w >> 22;
      if (top != 0x100 && top != 0x1FF) continue;
      uint32_t pc = pos_ + uint32_t(i);
      uint32_t off = (encode_ ? (w << 2) + pc : (w << 2) - pc) >> 2;
      w = 0x40000000 | (((0 - ((off >> 22) & 1)) << 22) & 0x3FFFFFFF) | (off & 0x3FFFFF);
      b[i] = uint8_t(w >> 24);
      b[i + 1] = uint8_t(w >> 16);
      b[i + 2] = uint8_t(w >> 8);
      b[i + 3] = uint8_t(w);
    }
    pos_ += uint32_t(i);
    return i;
  }
  size_t MaxTail() const override { return 3; }

 private:
  uint32_t pos_;
  bool encode_;
};

}  // namespace

std::unique_ptr<Converter> newSPARCConverter(uint32_t start, bool encode) {
  return std::make_unique<sparcConverter>(start, encode);
}

}  // namespace xz::filters
