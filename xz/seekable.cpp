#include "xz/seekable.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "internal/xio/bufio.h"
#include "xz/blocksource.h"
#include "xz/crc.h"
#include "xz/format.h"
#include "xz/streams.h"
#include "xz/workers.h"

namespace xz {

namespace {

constexpr int64_t defaultMaxHeldBlock = int64_t(64) << 20;
constexpr size_t inputBuffer = size_t(64) << 10;


// The bytes [off, end) of f read in order: the compressed bytes of one
// block. A file that ends early is ErrUnexpectedEOF.
class atReader : public xio::Reader {
 public:
  atReader(ReaderAt& f, int64_t off, int64_t end) : f_(f), off_(off), end_(end) {}
  xio::IOResult Read(std::span<uint8_t> p) override {
    if (off_ >= end_) return {0, xio::ErrEOF};
    size_t want = size_t(std::min<int64_t>(int64_t(p.size()), end_ - off_));
    xio::IOResult r = f_.ReadAt(p.first(want), off_);
    off_ += int64_t(r.n);
    if (r.n > 0) return {r.n, xio::Error()};
    return {0, !r.err || r.err == xio::ErrEOF ? xio::ErrUnexpectedEOF : r.err};
  }

 private:
  ReaderAt& f_;
  int64_t off_, end_;
};

// One block decoded from its start and verified at its end: padding, check,
// and the sizes its index record gives.
class blockDecoder {
 public:
  static xio::Result<std::unique_ptr<blockDecoder>> Start(const ReaderConfig& c, ReaderAt& f,
                                                          const SeekableBlock& b) {
    std::unique_ptr<blockDecoder> d(new blockDecoder(f, b));
    blockHeaderResult bh = readBlockHeader(d->buf_);
    if (bh.err == errIndexIndicator) return {nullptr, xio::Error::New("xz: index found where its record places a block")};
    if (bh.err) return {nullptr, bh.err == xio::ErrEOF ? xio::ErrUnexpectedEOF : bh.err};
    xio::Result<HashFunc> hf = newHashFunc(b.check);
    if (hf.err) return {nullptr, hf.err};
    std::unique_ptr<Hash> hash = hf.value();
    if (c.UnverifiedCheck && !hash->Verifies()) c.UnverifiedCheck(b.check);
    auto bs = newBlockSource(c, &d->buf_, bh.h, bh.n, std::move(hash));
    if (bs.err) return {nullptr, bs.err};
    d->bs_ = std::move(bs.value);
    return {std::move(d), xio::Error()};
  }

  // The offset in the block's data of the next byte Read delivers.
  int64_t Pos() const { return pos_; }

  // Fills p with the block's next bytes; past its end is an error.
  xio::Error Read(std::span<uint8_t> p) {
    size_t n = 0;
    while (n < p.size()) {
      if (ended_) return errShort;
      xio::IOResult r = bs_->Read(p.subspan(n));
      n += r.n;
      pos_ += int64_t(r.n);
      if (pos_ > b_.uncompressedSize) return errLong;
      if (r.err == xio::ErrEOF) {
        ended_ = true;
        if (n < p.size()) return errShort;
      } else if (r.err) {
        return r.err;
      }
    }
    return xio::Error();
  }

  // Once all the data are read: verifies the rest of the block.
  xio::Error Finish() {
    if (!ended_) {
      uint8_t extra[1];
      xio::IOResult r = bs_->Read(extra);
      if (r.n > 0) return errLong;
      if (r.err != xio::ErrEOF) return r.err ? r.err : errLong;
      ended_ = true;
    }
    if (bs_->rec().unpaddedSize != b_.unpaddedSize) {
      return xio::Error::New("xz: block does not match its index record");
    }
    return xio::Error();
  }

 private:
  blockDecoder(ReaderAt& f, const SeekableBlock& b)
      : b_(b), src_(f, b.compressedOffset, b.compressedOffset + b.compressedSize), buf_(&src_, inputBuffer) {}

  static inline const xio::Error errShort = xio::Error::New("xz: block is shorter than its index record");
  static inline const xio::Error errLong = xio::Error::New("xz: block is longer than its index record");

  SeekableBlock b_;
  atReader src_;
  xio::BufferedReader buf_;
  std::unique_ptr<blockSource> bs_;
  int64_t pos_ = 0;
  bool ended_ = false;
};

// Decodes block b whole into out, which holds its data.
xio::Error decodeWhole(const ReaderConfig& c, ReaderAt& f, const SeekableBlock& b, uint8_t* out) {
  try {
    auto d = blockDecoder::Start(c, f, b);
    if (d.err) return d.err;
    if (xio::Error err = d.value->Read(std::span<uint8_t>(out, size_t(b.uncompressedSize)))) return err;
    return d.value->Finish();
  } catch (const std::bad_alloc&) {
    return errNoMemory;
  }
}

}  // namespace

// A decoded block kept for later reads.
struct SeekableReader::held {
  size_t block = 0;
  std::unique_ptr<uint8_t[]> data;
  uint64_t used = 0;
};

// The decoder of a block too large to hold, where the last read left it.
struct SeekableReader::cursor {
  size_t block = 0;
  std::unique_ptr<blockDecoder> d;
};

SeekableReader::~SeekableReader() = default;

xio::Result<std::unique_ptr<SeekableReader>> SeekableReaderConfig::Open(ReaderAt* f, int64_t size) const {
  if (xio::Error err = Reader.Verify()) return {nullptr, err};
  xio::Result<std::vector<StreamInfo>> streams = ReadStreams(*f, size, Reader.MemLimit);
  if (streams.err) return {nullptr, streams.err};
  std::unique_ptr<SeekableReader> r(new SeekableReader());
  r->config_ = *this;
  r->f_ = f;
  r->maxHeld_ = MaxHeldBlock > 0 ? MaxHeldBlock : defaultMaxHeldBlock;
  int32_t w = Workers > 0 ? Workers : int32_t(std::thread::hardware_concurrency());
  r->workers_ = std::clamp<int32_t>(w, 1, maxWorkers());
  for (const StreamInfo& s : streams.value) {
    for (const BlockInfo& b : s.blocks) {
      SeekableBlock sb;
      sb.compressedOffset = b.compressedOffset;
      sb.compressedSize = b.totalSize();
      sb.uncompressedOffset = b.uncompressedOffset;
      sb.uncompressedSize = b.rec.uncompressedSize;
      sb.unpaddedSize = b.rec.unpaddedSize;
      sb.check = s.flags;
      r->blocks_.push_back(sb);
    }
  }
  if (!r->blocks_.empty()) {
    const SeekableBlock& last = r->blocks_.back();
    r->size_ = last.uncompressedOffset + last.uncompressedSize;
  }
  return {std::move(r), xio::Error()};
}

size_t SeekableReader::blockAt(int64_t pos) const {
  // The last block starting at or before pos; it is not empty, since a
  // block after an empty one starts where the empty one does.
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), pos,
                             [](int64_t v, const SeekableBlock& b) { return v < b.uncompressedOffset; });
  return size_t(it - blocks_.begin()) - 1;
}

SeekableReader::held* SeekableReader::find(size_t i) {
  for (auto& h : cache_) {
    if (h->block == i) return h.get();
  }
  return nullptr;
}

xio::Error SeekableReader::hold(size_t first, size_t last) {
  const size_t count = last - first;
  // Room first: the least recently used blocks go.
  const size_t capacity = size_t(std::max<int32_t>(config_.CacheBlocks, workers_));
  while (!cache_.empty() && cache_.size() + count > capacity) {
    auto lru = std::min_element(cache_.begin(), cache_.end(),
                                [](const auto& a, const auto& b) { return a->used < b->used; });
    cache_.erase(lru);
  }
  std::vector<std::unique_ptr<held>> out(count);
  try {
    for (size_t k = 0; k < count; k++) {
      out[k] = std::make_unique<held>();
      out[k]->block = first + k;
      out[k]->data = std::make_unique_for_overwrite<uint8_t[]>(size_t(blocks_[first + k].uncompressedSize));
    }
  } catch (const std::bad_alloc&) {
    return errNoMemory;
  }

  std::vector<xio::Error> errs(count);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k; (k = next.fetch_add(1)) < count;) {
      errs[k] = decodeWhole(config_.Reader, *f_, blocks_[first + k], out[k]->data.get());
    }
  };
  std::vector<std::thread> threads;
  const size_t extra = std::min<size_t>(count, size_t(workers_)) - 1;
  for (size_t t = 0; t < extra; t++) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads that started, and this one, do the rest
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  decoded_ += int64_t(count);

  // The blocks before the first failure are kept; the rest is dropped.
  for (size_t k = 0; k < count; k++) {
    if (errs[k]) return errs[k];
    out[k]->used = ++clock_;
    cache_.push_back(std::move(out[k]));
  }
  return xio::Error();
}

xio::IOResult SeekableReader::stream(size_t i, std::span<uint8_t> p, int64_t pos) {
  const SeekableBlock& b = blocks_[i];
  const int64_t rel = pos - b.uncompressedOffset;
  if (!cursor_ || cursor_->block != i || cursor_->d->Pos() > rel) {
    cursor_.reset();
    auto d = blockDecoder::Start(config_.Reader, *f_, b);
    if (d.err) return {0, d.err};
    cursor_ = std::make_unique<cursor>();
    cursor_->block = i;
    cursor_->d = std::move(d.value);
    decoded_++;
  }
  blockDecoder& d = *cursor_->d;
  uint8_t skip[16384];
  while (d.Pos() < rel) {
    size_t k = size_t(std::min<int64_t>(int64_t(sizeof skip), rel - d.Pos()));
    if (xio::Error err = d.Read(std::span<uint8_t>(skip, k))) {
      cursor_.reset();
      return {0, err};
    }
  }
  size_t n = size_t(std::min<int64_t>(int64_t(p.size()), b.uncompressedSize - rel));
  xio::Error err = d.Read(p.first(n));
  if (!err && d.Pos() == b.uncompressedSize) err = d.Finish();
  if (err) {
    cursor_.reset();
    return {0, err};
  }
  return {n, xio::Error()};
}

xio::IOResult SeekableReader::ReadAt(std::span<uint8_t> p, int64_t off) {
  if (off < 0) return {0, xio::Error::New("xz: negative offset")};
  size_t n = 0;
  while (n < p.size()) {
    const int64_t pos = off + int64_t(n);
    if (pos >= size_) return {n, xio::ErrEOF};
    const size_t i = blockAt(pos);
    const SeekableBlock& b = blocks_[i];
    if (!holdable(i)) {
      xio::IOResult r = stream(i, p.subspan(n), pos);
      n += r.n;
      if (r.err) return {n, r.err};
      continue;
    }
    held* h = find(i);
    if (!h) {
      // The uncached blocks this read covers from here, as many as the
      // workers decode at once.
      const int64_t end = off + int64_t(p.size());
      size_t last = i + 1;
      while (last < blocks_.size() && last - i < size_t(workers_) && blocks_[last].uncompressedOffset < end &&
             holdable(last) && !find(last)) {
        last++;
      }
      xio::Error err = hold(i, last);
      h = find(i);
      if (!h) return {n, err};
    }
    h->used = ++clock_;
    const int64_t rel = pos - b.uncompressedOffset;
    size_t k = size_t(std::min<int64_t>(int64_t(p.size() - n), b.uncompressedSize - rel));
    std::copy_n(h->data.get() + rel, k, p.data() + n);
    n += k;
  }
  return {n, xio::Error()};
}

}  // namespace xz
