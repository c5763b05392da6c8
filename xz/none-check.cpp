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

// The check of an identifier without a known digest: its stored bytes are
// skipped.
class unverifiedHash : public Hash {
 public:
  explicit unverifiedHash(int size) : size_(size) {}
  xio::IOResult Write(std::span<const uint8_t> p) override { return {p.size(), xio::Error()}; }
  std::vector<uint8_t> Sum(std::vector<uint8_t> b) const override { return b; }
  void Reset() override {}
  int Size() const override { return size_; }
  int BlockSize() const override { return 0; }
  bool Verifies() const override { return false; }

 private:
  int size_;
};

}  // namespace

std::unique_ptr<Hash> newNoneHash() { return std::make_unique<noneHash>(); }
std::unique_ptr<Hash> newUnverifiedHash(int size) { return std::make_unique<unverifiedHash>(size); }

}  // namespace xz
