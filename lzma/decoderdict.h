// The decoder dictionary: the window that matches copy from and, at the same
// time, the queue of decoded bytes not yet delivered. Bytes are written at
// the ring's front and read from its rear.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "internal/xio/io.h"
#include "lzma/buffer.h"

namespace lzma {

// Bytes of the ring beyond the dictionary and its one empty slot. No match
// reaches them, so the decoder may copy a short match as whole words that
// run past its end even once the dictionary is full: what lands after the
// match falls on bytes that no distance can reach and that are written
// again before they could be.
constexpr int64_t ringSlack = 64;

struct decoderDict {
  buffer buf;        // capacity + 1 + ringSlack bytes
  int64_t capacity = 0;  // the farthest a match may reach
  int64_t head = 0;  // bytes written since the dictionary was made or reset
  int64_t backed = 0;  // ring bytes [0, backed) known to be backed by memory
  int64_t sizeHint = -1;  // the bytes the stream decodes to, -1 if not known

  decoderDict() = default;
  decoderDict(const decoderDict&) = delete;
  decoderDict& operator=(const decoderDict&) = delete;
  // Gives the ring back for the next dictionary of the same capacity.
  ~decoderDict();

  // Sets the position to 0. Undelivered bytes are still read, but no match
  // can reach back past this point.
  void Reset() { head = 0; }
  // Writes one byte; ErrNoSpace when the ring is full.
  xio::Error WriteByte(uint8_t c) {
    if (Available() < 1) return ErrNoSpace;
    xio::Error err = buf.WriteByte(c);
    if (!err) head++;
    return err;
  }
  // Copies length bytes from dist bytes back. Fails with "writeMatch:
  // distance out of range" unless 1 <= dist <= dictLen(), with "writeMatch:
  // length out of range" unless 1 <= length <= maxMatchLen, and with
  // ErrNoSpace when length exceeds the free space.
  xio::Error writeMatch(int64_t dist, int32_t length);
  // Writes as much of p as fits; ErrNoSpace when not all of it did.
  xio::IOResult Write(std::span<const uint8_t> p);
  // How many more bytes may be written before some are delivered: the
  // undelivered bytes never exceed the capacity.
  int64_t Available() const { return capacity - buf.Buffered(); }
  // Delivers decoded bytes. Never fails.
  xio::IOResult Read(std::span<uint8_t> p) { return buf.Read(p); }

  // Has the kernel back the ring's next n bytes from the front with memory
  // now, many pages in one call instead of a page fault for each, while the
  // ring is written for the first time; it runs at most populateStep bytes
  // ahead. Beyond its first 2 MiB the ring is backed with huge pages where
  // the kernel offers them: there the resident size is that of the bytes
  // written rounded up to a huge page (2 MiB).
  // Only a speed-up: where the kernel cannot, the pages fault in on first
  // write.
  void prepare(int64_t n);

  int64_t Cap() const { return capacity; }
  int64_t pos() const { return head; }
  // How far back a match may reach: min(head, capacity).
  int64_t dictLen() const { return head < capacity ? head : capacity; }
  // The byte written dist positions before the front, for 1 <= dist <=
  // dictLen(); 0 for any other dist.
  uint8_t byteAt(int64_t dist) const {
    if (dist <= 0 || dist > dictLen()) return 0;
    int64_t i = buf.front - dist;
    if (i < 0) i += buf.len();
    return buf.data[static_cast<size_t>(i)];
  }
};

// A dictionary of capacity dictCap; "lzma: dictCap out of range" outside
// 1..MaxDictCap. The memory is zero-filled lazily by the allocator, or the
// ring of an earlier dictionary of that capacity (its old bytes lie beyond
// what any match may reach); when it cannot be had, an error is returned.
xio::Result<std::unique_ptr<decoderDict>> newDecoderDict(int64_t dictCap);

}  // namespace lzma
