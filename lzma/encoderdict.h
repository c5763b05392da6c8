// The encoder dictionary: the ring that holds the bytes already encoded (the
// window searched for matches) followed by the bytes still to encode (the
// lookahead), and the match finder that indexes every encoded byte.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "internal/xio/io.h"
#include "lzma/buffer.h"
#include "lzma/matcher.h"
#include "lzma/properties.h"

namespace lzma {

class encoderDict {
 public:
  // Moves n bytes (0 <= n <= maxMatchLen) from the lookahead into the
  // dictionary and hands them to the matcher. Fewer buffered bytes than n is
  // a programming error ("lzma: can't discard %d bytes").
  void Discard(int32_t n);

  // The history bytes physically held: min(Pos(), free space of the ring).
  int32_t Len() const {
    int64_t a = buf.Available();
    return static_cast<int32_t>(head < a ? head : a);
  }
  // The dictionary length: min(Pos(), capacity).
  int32_t DictLen() const { return static_cast<int32_t>(head < capacity ? head : capacity); }
  // The bytes that can be written without overwriting the dictionary.
  int32_t Available() const { return static_cast<int32_t>(buf.Available() - DictLen()); }
  // Stores as much of p as Available() allows; ErrNoSpace for the rest.
  xio::IOResult Write(std::span<const uint8_t> p);
  // The stream position of the next byte to encode.
  int64_t Pos() const { return head; }
  // The byte distance positions before the head; 0 outside 1..Len().
  uint8_t ByteAt(int64_t distance) const {
    if (distance <= 0 || distance > Len()) return 0;
    int64_t i = buf.rear - distance;
    if (i < 0) i += buf.len();
    return buf.data[static_cast<size_t>(i)];
  }
  // Writes the last n encoded bytes to w; fewer than n held gives ErrNoSpace
  // after writing what there is.
  xio::IOResult CopyN(xio::Writer& w, int32_t n);
  // The lookahead length.
  int32_t Buffered() const { return static_cast<int32_t>(buf.Buffered()); }

  // For the matchers. The first min(Buffered(), maxMatchLen) lookahead bytes,
  // pointing into the ring when they lie in one piece, else copied to scratch.
  std::span<const uint8_t> Lookahead(std::span<uint8_t, maxMatchLen> scratch) const;
  // The ring byte dist positions before the head plus k (k may reach into
  // the lookahead).
  uint8_t HistoryByte(int64_t dist, int32_t k) const {
    int64_t i = buf.rear - dist + k;
    int64_t len = buf.len();
    if (i < 0) i += len;
    else if (i >= len) i -= len;
    return buf.data[static_cast<size_t>(i)];
  }
  // Hints that the history at dist will be read soon.
  [[gnu::always_inline]] void PrefetchHistory(int64_t dist) const {
    int64_t i = buf.rear - dist;
    if (i < 0) i += buf.len();
    __builtin_prefetch(buf.data.data() + i);
  }
  // The length of the common prefix of p and the bytes starting dist bytes
  // before the head (running on into the lookahead for overlapping matches).
  // Requires 1 <= dist <= DictLen().
  int32_t MatchLen(int64_t dist, std::span<const uint8_t> p) const;

  matcher* Matcher() const { return m.get(); }

  // For matchers that search ahead of the head: the ring that holds history
  // and lookahead. Stream position p lies at index p mod RingLen(), since
  // the ring is never reset.
  const uint8_t* Ring() const { return buf.data.data(); }
  int64_t RingLen() const { return buf.len(); }
  // The index in Ring() of the head.
  int64_t RingHead() const { return buf.rear; }

  // Ends the matcher (which may still read the history), then gives the ring
  // back for reuse, zeroed again.
  ~encoderDict();
  encoderDict(const encoderDict&) = delete;
  encoderDict& operator=(const encoderDict&) = delete;

 private:
  friend xio::Result<std::unique_ptr<encoderDict>> newEncoderDict(int32_t, int32_t,
                                                                 std::unique_ptr<matcher>);
  encoderDict(buffer b, std::unique_ptr<matcher> mt, int32_t cap)
      : buf(std::move(b)), m(std::move(mt)), capacity(cap) {}

  buffer buf;
  std::unique_ptr<matcher> m;
  int64_t head = 0;
  int32_t capacity;
  std::array<uint8_t, maxMatchLen> data{};
};

// A dictionary of dictCap bytes with a lookahead of bufSize bytes, bound to
// the matcher m. Fails for dictCap outside 1..MaxDictCap ("lzma: dictionary
// capacity out of range", also when dictCap + bufSize does not fit a ring)
// and for bufSize < 1.
xio::Result<std::unique_ptr<encoderDict>> newEncoderDict(int32_t dictCap, int32_t bufSize,
                                                         std::unique_ptr<matcher> m);

}  // namespace lzma
