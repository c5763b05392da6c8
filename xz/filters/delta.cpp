#include <algorithm>
#include <cstring>

#include "xz/filters/converter.h"

namespace xz::filters {
namespace {

// Keeps the last 256 bytes of the original data in a ring indexed by stream
// position, so that a piece may start less than dist bytes into the stream.
class deltaConverter : public Converter {
 public:
  deltaConverter(int dist, bool encode) : dist_(size_t(dist)), encode_(encode) {}

  size_t Convert(std::span<uint8_t> buf) override {
    uint8_t* b = buf.data();
    const size_t n = buf.size();
    const size_t head = std::min(dist_, n);  // bytes whose partner is in the ring
    if (encode_) {
      // Save the originals the ring needs before they are overwritten; then
      // subtract from the back so that every partner is still original.
      size_t keep = std::min(n, ringSize);
      uint8_t last[ringSize];
      std::memcpy(last, b + n - keep, keep);
      for (size_t i = n; i-- > head;) b[i] = uint8_t(b[i] - b[i - dist_]);
      for (size_t i = 0; i < head; i++) b[i] = uint8_t(b[i] - ring_[uint8_t(pos_ + i - dist_)]);
      remember(last, keep, n);
    } else {
      for (size_t i = 0; i < head; i++) b[i] = uint8_t(b[i] + ring_[uint8_t(pos_ + i - dist_)]);
      if (dist_ == 1 && n > 0) {
        // A running sum in a register: the general loop would wait for
        // each store to come back as the next load.
        uint8_t acc = b[0];
        for (size_t i = 1; i < n; i++) b[i] = acc = uint8_t(acc + b[i]);
      } else {
        for (size_t i = head; i < n; i++) b[i] = uint8_t(b[i] + b[i - dist_]);
      }
      size_t keep = std::min(n, ringSize);
      remember(b + n - keep, keep, n);
    }
    return n;
  }
  size_t MaxTail() const override { return 0; }

 private:
  static constexpr size_t ringSize = 256;

  // Stores the last keep original bytes of a piece of n bytes.
  void remember(const uint8_t* last, size_t keep, size_t n) {
    size_t at = pos_ + n - keep;
    for (size_t i = 0; i < keep; i++) ring_[uint8_t(at + i)] = last[i];
    pos_ += n;
  }

  size_t dist_;
  bool encode_;
  size_t pos_ = 0;  // stream position of the next byte, modulo the ring
  uint8_t ring_[ringSize] = {};
};

}  // namespace

std::unique_ptr<Converter> newDeltaConverter(int dist, bool encode) {
  return std::make_unique<deltaConverter>(dist, encode);
}

}  // namespace xz::filters
