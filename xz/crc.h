// Integrity checks of xz blocks: CRC-32, CRC-64, SHA-256 and none.
//
// A check object digests the uncompressed bytes of one block. It is a byte
// sink (Write never fails) whose Sum appends the stored form of the digest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "internal/xio/io.h"

namespace xz {

class Hash : public xio::Writer {
 public:
  // Feeds bytes; never fails and returns the count given.
  xio::IOResult Write(std::span<const uint8_t> p) override = 0;
  // Appends the digest in its stored byte order to b; the state is unchanged.
  virtual std::vector<uint8_t> Sum(std::vector<uint8_t> b) const = 0;
  // Returns to the state of no data.
  virtual void Reset() = 0;
  // The stored length of the digest in bytes.
  virtual int Size() const = 0;
  virtual int BlockSize() const = 0;
  // False for a check of an identifier this reader does not know: its
  // bytes are read but not compared.
  virtual bool Verifies() const { return true; }
};

// Makes a fresh check object each time it is called.
using HashFunc = std::function<std::unique_ptr<Hash>()>;

// The CRC-64 (ECMA-182, reflected) table, built once at start-up.
extern const uint64_t (&crc64Table)[8][256];

// CRC-32 of IEEE 802.3; Sum appends the value least significant byte first.
class crc32Hash : public Hash {
 public:
  crc32Hash() { Reset(); }
  xio::IOResult Write(std::span<const uint8_t> p) override;
  std::vector<uint8_t> Sum(std::vector<uint8_t> b) const override;
  void Reset() override;
  int Size() const override { return 4; }
  int BlockSize() const override { return 1; }
  uint32_t Sum32() const { return crc_; }

 private:
  uint32_t crc_;
};

// CRC-64 of the xz format; Sum appends the value least significant byte first.
class crc64Hash : public Hash {
 public:
  xio::IOResult Write(std::span<const uint8_t> p) override;
  std::vector<uint8_t> Sum(std::vector<uint8_t> b) const override;
  void Reset() override { crc_ = 0; }
  int Size() const override { return 8; }
  int BlockSize() const override { return 1; }
  uint64_t Sum64() const { return crc_; }

 private:
  uint64_t crc_ = 0;
};

// Updates a CRC-64 value (initial value 0 for no data) with p.
uint64_t crc64Update(uint64_t crc, std::span<const uint8_t> p);
// Updates a CRC-32 value (initial value 0 for no data) with p.
uint32_t crc32Update(uint32_t crc, std::span<const uint8_t> p);

std::unique_ptr<Hash> newCRC32();
std::unique_ptr<Hash> newCRC64();
// SHA-256; Sum appends the 32 digest bytes. Uses the CPU's SHA instructions
// where it has them (xz/sha256.h).
std::unique_ptr<Hash> newSHA256();
// The check of kind None: digests nothing, Size 0.
std::unique_ptr<Hash> newNoneHash();
// A check of size bytes that cannot be computed: digests nothing and does
// not verify.
std::unique_ptr<Hash> newUnverifiedHash(int size);

// The constructor for a check identifier. An identifier up to maxCheckID
// that is none of the four known ones gives checks that do not verify;
// larger ones give errInvalidFlags.
xio::Result<HashFunc> newHashFunc(uint8_t flags);

}  // namespace xz
