// Zero-filled tables for the match finders, allocated so that pages never
// touched cost no memory, and large ones on huge pages where the system
// offers them: the finders read them at random, and TLB misses would
// otherwise dominate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lzma {

// Frees memory from allocTable.
struct tableDeleter {
  size_t bytes = 0;
  void operator()(void* p) const;
};

template <class T>
using tablePtr = std::unique_ptr<T[], tableDeleter>;

// n zeroed bytes, or nullptr when the memory cannot be had.
void* allocTableBytes(size_t bytes);

template <class T>
tablePtr<T> allocTable(size_t n) {
  size_t bytes = n * sizeof(T);
  return tablePtr<T>(static_cast<T*>(allocTableBytes(bytes)), tableDeleter{bytes});
}

}  // namespace lzma
