// CRC-64 folding with carry-less multiplication (x86-64 PCLMULQDQ), used by
// crc64Update for long inputs when the CPU has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xz {

// True if crc64Fold may be called on this CPU.
bool haveCRC64Fold();

// Folds n bytes of p (n a multiple of 16, at least 64), with the running
// register c XORed into its first 8 bytes, into 16 bytes out whose CRC-64
// with a zero register equals the CRC-64 register after all n bytes.
void crc64Fold(uint64_t c, const uint8_t* p, size_t n, uint8_t out[16]);

}  // namespace xz
