// Zero-filled tables for the match finders, allocated so that pages never
// touched cost no memory. Their owner moves large ones to huge pages (where
// the system offers them) once its input proves large, and tables of a run
// over many inputs are on huge pages from the second input on: the finders
// read them at random, and TLB misses would then dominate. A single small
// input touches only a few small pages instead of a few huge ones.
//
// A table handed back clean (zeroed again by its owner, which knows the few
// entries it touched) and the dictionaries' rings are kept for the next codec
// object of the same size, so that a run over many small files maps, faults
// in and unmaps nothing per file. At most a few blocks are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "internal/xio/error.h"
#include "lzma/buffer.h"

namespace lzma {

// Frees memory from allocTable, or keeps it for reuse when clean is set.
struct tableDeleter {
  size_t bytes = 0;
  bool clean = false;  // all zero again: may be handed out as new
  bool huge = false;   // on huge pages (large tables only)
  void operator()(void* p) const;
};

template <class T>
using tablePtr = std::unique_ptr<T[], tableDeleter>;

// n zeroed bytes, or nullptr when the memory cannot be had. A large table is
// put on huge pages from the start when the process has used one of that size
// before (a run over many inputs); *huge tells.
void* allocTableBytes(size_t bytes, bool* huge);

template <class T>
tablePtr<T> allocTable(size_t n) {
  size_t bytes = n * sizeof(T);
  bool huge = false;
  T* p = static_cast<T*>(allocTableBytes(bytes, &huge));
  return tablePtr<T>(p, tableDeleter{bytes, false, huge});
}

// Asks for huge pages for a large table, once its owner sees a large input.
void adviseHugePages(void* p, size_t bytes);
template <class T>
void useHugePages(tablePtr<T>& t) {
  tableDeleter& d = t.get_deleter();
  if (d.huge || !t) return;
  adviseHugePages(t.get(), d.bytes);
  d.huge = true;
}

// Marks t as zeroed again, so that freeing it keeps it for reuse. A large
// table on small pages is not kept: reused over many inputs it would be read
// at random through small pages.
template <class T>
void markClean(tablePtr<T>& t) {
  t.get_deleter().clean = true;
}

// A ring of capacity size (size + 1 bytes), empty. A ring given back with
// recycleRing may be handed out again. The encoder dictionary zeroes what it
// wrote before it gives its ring back; the decoder dictionary does not, as
// it never reads past what was written since it was made (every match is
// bounded by its dictionary length).
xio::Result<buffer> takeRing(int64_t size);
void recycleRing(buffer&& b);

// Frees every kept block.
void FreeCachedMemory();

}  // namespace lzma
