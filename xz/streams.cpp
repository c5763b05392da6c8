#include "xz/streams.h"

#include <algorithm>

#include "internal/xio/format.h"
#include "xz/bits.h"
#include "xz/reader.h"

namespace xz {

namespace {

// A single-byte source over the bytes [off, end) of f, read through a small
// buffer.
class sectionReader : public xio::ByteReader {
 public:
  sectionReader(ReaderAt& f, int64_t off, int64_t end) : f_(f), off_(off), end_(end) {}
  xio::Error Fill() override {
    if (rpos_ != rend_) return xio::Error();
    if (off_ >= end_) return xio::ErrEOF;
    size_t want = size_t(std::min<int64_t>(sizeof buf_, end_ - off_));
    xio::IOResult r = f_.ReadAt(std::span<uint8_t>(buf_, want), off_);
    if (r.n == 0) return r.err ? r.err : xio::ErrUnexpectedEOF;
    off_ += int64_t(r.n);
    rpos_ = buf_;
    rend_ = buf_ + r.n;
    return xio::Error();
  }
  xio::IOResult Read(std::span<uint8_t> p) override { return ReadWindow(p); }

 private:
  ReaderAt& f_;
  int64_t off_, end_;
  uint8_t buf_[4096];
};

// Reads exactly p.size() bytes at off; a file that ends early is
// ErrUnexpectedEOF.
xio::Error readFullAt(ReaderAt& f, std::span<uint8_t> p, int64_t off) {
  size_t n = 0;
  while (n < p.size()) {
    xio::IOResult r = f.ReadAt(p.subspan(n), off + int64_t(n));
    n += r.n;
    if (n == p.size()) break;
    if (r.err == xio::ErrEOF || (r.n == 0 && !r.err)) return xio::ErrUnexpectedEOF;
    if (r.err) return r.err;
  }
  return xio::Error();
}

const xio::Error errIndexSize = xio::Error::New("xz: index size in footer wrong");

// The stream padding before pos: how many bytes of four-byte zero groups end
// there. Reads backwards in large pieces, so long padding costs few reads.
xio::Result<int64_t> paddingBefore(ReaderAt& f, int64_t pos) {
  int64_t padding = 0;
  uint8_t buf[4096];
  while (pos - padding >= 4) {
    int64_t end = pos - padding;
    int64_t start = std::max<int64_t>(end - int64_t(sizeof buf), 0);
    start += (end - start) % 4;  // whole groups only
    std::span<uint8_t> piece(buf, size_t(end - start));
    if (xio::Error err = readFullAt(f, piece, start)) return {0, err};
    for (size_t i = piece.size(); i >= 4; i -= 4) {
      if (!allZeros(piece.subspan(i - 4, 4))) return {padding, xio::Error()};
      padding += 4;
    }
  }
  return {padding, xio::Error()};
}

// The memory one listed block takes.
constexpr int64_t blockMemory = int64_t(sizeof(BlockInfo));

// The smallest unpadded size of a block: a header of 8 bytes (size, flags,
// one filter record without properties, CRC-32), one byte of data and the
// check.
int64_t smallestUnpadded(uint8_t flags) { return 8 + 1 + checkSize(flags); }

// Reads the stream that ends at pos (just after its footer). memory is what
// the blocks listed so far take; it grows by this stream's and may not pass
// memLimit (none if 0).
xio::Result<StreamInfo> streamEndingAt(ReaderAt& f, int64_t pos, int64_t* memory, int64_t memLimit) {
  StreamInfo s;
  if (pos < 2 * int64_t(footerLen)) return {s, xio::ErrUnexpectedEOF};
  uint8_t data[footerLen];
  if (xio::Error err = readFullAt(f, data, pos - footerLen)) return {s, err};
  footer ft;
  if (xio::Error err = ft.UnmarshalBinary(data)) return {s, err};
  s.flags = ft.flags;
  s.indexSize = ft.indexSize;
  int64_t indexEnd = pos - footerLen;
  if (ft.indexSize > indexEnd - HeaderLen) return {s, errIndexSize};
  int64_t indexOff = indexEnd - ft.indexSize;
  // What lies between the stream header and the index: the blocks, exactly.
  const int64_t space = indexOff - HeaderLen;

  // The record count first, to bound what the index may claim before any
  // record is read: every record takes at least two bytes of the index, and
  // every block at least the smallest block's bytes before it.
  sectionReader head(f, indexOff, indexEnd);
  xio::Result<uint8_t> indicator = head.ReadByte();
  if (indicator.err) return {s, indicator.err};
  if (indicator.value != 0) return {s, errIndexSize};
  UvarintResult count = readUvarint(head);
  if (count.err) return {s, count.err == xio::ErrEOF ? errIndexSize : count.err};
  if (count.value > uint64_t(ft.indexSize / 2)) return {s, errIndexSize};
  const int64_t smallest = smallestUnpadded(ft.flags);
  const int64_t smallestTotal = smallest + padLen(smallest);
  if (count.value > uint64_t(space / smallestTotal)) {
    return {s, xio::Error::Errorf("xz: the index lists %llu blocks, more than the file can hold",
                                  (unsigned long long)count.value)};
  }
  const int64_t need = int64_t(count.value) * blockMemory;
  if (memLimit > 0 && need > memLimit - *memory) {
    return {s, xio::Error::Wrap(xio::Sprintf("xz: the index lists %llu blocks, which need %lld bytes of "
                                             "memory, more than the memory limit of %lld bytes",
                                             (unsigned long long)count.value, (long long)(*memory + need),
                                             (long long)memLimit),
                                ErrMemLimit)};
  }
  *memory += need;

  // The blocks fill the space between the header and the index exactly; each
  // record is checked against the space left as it is read, so no sum can
  // leave the signed range.
  int64_t blocksSize = 0, uncompressed = 0;
  sectionReader body(f, indexOff + 1, indexEnd);
  xio::Result<int64_t> ir =
      scanIndexBody(body, int32_t(count.value), [&](int32_t i, const record& r) -> xio::Error {
        if (r.unpaddedSize < smallest) {
          return xio::Error::Errorf("xz: index record %d has an impossible unpadded size %lld", int(i),
                                    (long long)r.unpaddedSize);
        }
        if (r.unpaddedSize > space - blocksSize ||
            padLen(r.unpaddedSize) > space - blocksSize - r.unpaddedSize) {
          return xio::Error::New("xz: the index lists more block data than the file holds");
        }
        if (__builtin_add_overflow(uncompressed, r.uncompressedSize, &uncompressed)) {
          return xio::Error::New("xz: uncompressed size overflow");
        }
        BlockInfo b;
        b.rec = r;
        blocksSize += b.totalSize();
        s.blocks.push_back(b);
        return xio::Error();
      });
  if (ir.err) return {s, ir.err == xio::ErrEOF ? errIndexSize : ir.err};
  if (ir.value + 1 != ft.indexSize) return {s, errIndexSize};
  s.offset = indexOff - blocksSize - HeaderLen;
  uint8_t hd[HeaderLen];
  if (xio::Error err = readFullAt(f, hd, s.offset)) return {s, err};
  header h;
  if (xio::Error err = h.UnmarshalBinary(hd)) return {s, err};
  if (h.flags != ft.flags) return {s, xio::Error::New("xz: footer flags incorrect")};
  return {std::move(s), xio::Error()};
}

}  // namespace

int checkSize(uint8_t flags) {
  // Each group of three identifiers shares a size, known or not.
  static constexpr int8_t sizes[maxCheckID + 1] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};
  return flags <= maxCheckID ? sizes[flags] : 0;
}

int64_t StreamInfo::size() const {
  int64_t n = HeaderLen + indexSize + footerLen;
  for (const BlockInfo& b : blocks) n += b.totalSize();
  return n;
}

int64_t StreamInfo::uncompressedSize() const {
  int64_t n = 0;
  for (const BlockInfo& b : blocks) n += b.rec.uncompressedSize;
  return n;
}

xio::Result<std::vector<StreamInfo>> ReadStreams(ReaderAt& f, int64_t size, int64_t memLimit) {
  std::vector<StreamInfo> streams;
  int64_t memory = 0;
  if (size == 0) return {{}, xio::ErrUnexpectedEOF};
  if (size % 4 != 0) return {{}, xio::Error::New("xz: file size is not a multiple of four")};
  int64_t pos = size;
  while (pos > 0) {
    xio::Result<int64_t> pad = paddingBefore(f, pos);
    if (pad.err) return {{}, pad.err};
    if (pad.value == pos) return {{}, errPadding};  // padding before the first stream
    pos -= pad.value;
    xio::Result<StreamInfo> s = streamEndingAt(f, pos, &memory, memLimit);
    if (s.err) return {{}, s.err};
    s.value.padding = pad.value;
    pos = s.value.offset;
    streams.push_back(std::move(s.value));
  }
  std::reverse(streams.begin(), streams.end());
  int64_t uoff = 0;
  for (StreamInfo& s : streams) {
    s.uncompressedOffset = uoff;
    int64_t coff = s.offset + HeaderLen;
    for (BlockInfo& b : s.blocks) {
      b.compressedOffset = coff;
      b.uncompressedOffset = uoff;
      coff += b.totalSize();
      // A sum beyond the signed range cannot be the size of real data.
      if (__builtin_add_overflow(uoff, b.rec.uncompressedSize, &uoff)) {
        return {{}, xio::Error::New("xz: uncompressed size overflow")};
      }
    }
  }
  return {std::move(streams), xio::Error()};
}

blockHeaderResult ReadBlockHeaderAt(ReaderAt& f, const BlockInfo& b) {
  sectionReader r(f, b.compressedOffset, b.compressedOffset + b.rec.unpaddedSize);
  return readBlockHeader(r);
}

}  // namespace xz
