#include "lzma/tablealloc.h"

#include <sys/mman.h>

#include <cstdlib>

namespace lzma {

namespace {
// Below this size the allocator's zeroed memory is good enough.
constexpr size_t mmapThreshold = size_t{1} << 21;
}  // namespace

void* allocTableBytes(size_t bytes) {
  if (bytes < mmapThreshold) return std::calloc(bytes ? bytes : 1, 1);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

void tableDeleter::operator()(void* p) const {
  if (!p) return;
  if (bytes < mmapThreshold) {
    std::free(p);
  } else {
    munmap(p, bytes);
  }
}

}  // namespace lzma
