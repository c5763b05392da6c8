/*
 * Hands out zero-filled tables and dictionary rings and keeps returned ones in one mutex-guarded
 * pool, so that a later request for the same size gets a kept block instead of new memory. A table
 * enters the pool when tableDeleter runs on one marked clean and leaves it through
 * allocTableBytes; rings pass between recycleRing and takeRing. Both queues grow at the back, are
 * searched from the back and give up their oldest block once they exceed the limit. A table's byte
 * count decides where its memory comes from and, later, how it is released.
 */
#include "lzma/tablealloc.h"

#include <sys/mman.h>

#include <cstdlib>
#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace lzma {

namespace {
// Below this size the allocator's zeroed memory is good enough.
constexpr size_t mmapThreshold = size_t{1} << 21;
// Blocks kept at most, tables and rings each: enough for the codec objects
// of a few threads.
constexpr size_t keptBlocks = 16;

// bytes must be the size the table was allocated with: it chooses between free and munmap just as
// allocTableBytes chose between calloc and mmap.
void freeTable(void* p, size_t bytes) {
  if (bytes < mmapThreshold) {
    std::free(p);
  } else {
    munmap(p, bytes);
  }
}

struct keptTable {
  void* p;
  size_t bytes;
  bool huge;
};

struct pool {
  std::mutex mu;
  std::deque<keptTable> tables;  // zeroed, newest last
  std::deque<buffer> rings;
  // Not emptied by FreeCachedMemory, so a size once seen counts as repeated for the rest of the
  // process.
  std::vector<size_t> seen;      // sizes of large tables made so far
};

pool& kept() {
  static pool* p = new pool;  // never destroyed: codec objects may outlive statics
  return *p;
}

}  // namespace

void* allocTableBytes(size_t bytes, bool* huge) {
  *huge = false;
  bool again = false;
  {
    pool& k = kept();
    std::lock_guard<std::mutex> lock(k.mu);
    for (auto it = k.tables.rbegin(); it != k.tables.rend(); ++it) {
      if (it->bytes != bytes) continue;
      void* p = it->p;
      *huge = it->huge;
      // base() of a reverse iterator points one element further on, so next(it).base() is the
      // entry just read. p and huge are copied out first because erase ends the entry's life.
      k.tables.erase(std::next(it).base());
      return p;
    }
    if (bytes >= mmapThreshold) {
      again = std::find(k.seen.begin(), k.seen.end(), bytes) != k.seen.end();
      if (!again) k.seen.push_back(bytes);
    }
  }
  // calloc of zero bytes may return nullptr, which the caller would take for a failure, so at
  // least one byte is requested.
  if (bytes < mmapThreshold) return std::calloc(bytes ? bytes : 1, 1);
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (again) {
    adviseHugePages(p, bytes);
    *huge = true;
  }
  return p;
}

void adviseHugePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (p && bytes >= mmapThreshold) madvise(p, bytes, MADV_HUGEPAGE);
#endif
}

void tableDeleter::operator()(void* p) const {
  if (!p) return;
  if (clean && (huge || bytes < mmapThreshold)) {
    keptTable old{nullptr, 0, false};
    {
      pool& k = kept();
      std::lock_guard<std::mutex> lock(k.mu);
      k.tables.push_back(keptTable{p, bytes, huge});
      if (k.tables.size() <= keptBlocks) return;
      // The evicted table is only unlinked under the lock; it is freed after the lock is released,
      // so other threads do not wait for munmap.
      old = k.tables.front();
      k.tables.pop_front();
    }
    freeTable(old.p, old.bytes);
    return;
  }
  freeTable(p, bytes);
}

xio::Result<buffer> takeRing(int64_t size) {
  if (size >= 0) {
    pool& k = kept();
    std::lock_guard<std::mutex> lock(k.mu);
    for (auto it = k.rings.rbegin(); it != k.rings.rend(); ++it) {
      // The length includes the one extra byte: a request for 4096 matches a ring of 4097.
      if (it->len() != size + 1) continue;
      buffer b = std::move(*it);
      k.rings.erase(std::next(it).base());
      b.Reset();
      return {std::move(b), xio::Error()};
    }
  }
  return newBuffer(size);
}

void recycleRing(buffer&& b) {
  if (b.len() == 0) return;
  // Declared before the lock and so destroyed after it: the evicted ring's memory is released with
  // the mutex already free.
  buffer old;
  pool& k = kept();
  std::lock_guard<std::mutex> lock(k.mu);
  k.rings.push_back(std::move(b));
  if (k.rings.size() > keptBlocks) {
    old = std::move(k.rings.front());
    k.rings.pop_front();
  }
}

void FreeCachedMemory() {
  std::deque<keptTable> tables;
  std::deque<buffer> rings;
  {
    pool& k = kept();
    std::lock_guard<std::mutex> lock(k.mu);
    tables.swap(k.tables);
    rings.swap(k.rings);
  }
  for (const keptTable& t : tables) freeTable(t.p, t.bytes);
}

}  // namespace lzma
