#include "xz/crc.h"

namespace xz {

namespace {

// The check of kind None: accepts every byte and stores nothing.
class noneHash : public Hash {
 public:
  xio::IOResult Write(std::span<const uint8_t> p) override { return {p.size(), xio::Error()}; }
  std::vector<uint8_t> Sum(std::vector<uint8_t> b) const override { return b; }
  void Reset() override {}
  int Size() const override { return 0; }
  int BlockSize() const override { return 0; }
};

}  // namespace

std::unique_ptr<Hash> newNoneHash() { return std::make_unique<noneHash>(); }

}  // namespace xz
