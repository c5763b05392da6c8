#include "xz/parallel_reader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <optional>

#include "internal/xio/bytes.h"
#include "internal/xio/fatal.h"
#include "internal/xlog/xlog.h"
#include "lzma/tablealloc.h"
#include "xz/bits.h"
#include "xz/blocksource.h"
#include "xz/parallel_writer.h"
#include "xz/workers.h"

namespace xz {

namespace {

bool debugOn() { return !(xlog::Flags() & xlog::Lnodebug); }

// A single-byte source over another one that appends the bytes consumed to
// a vector, so that the bytes read ahead can be read again. Its window is the
// source's window; what was taken from it is consumed and recorded on refill
// or by Commit. A vector takes at most recordCap bytes: beyond that (long
// stream padding, a huge index) the bytes are consumed without being kept,
// which only matters to a damaged block whose data would run that far.
class recordingReader : public xio::ByteReader {
 public:
  static constexpr size_t recordCap = size_t(1) << 20;

  explicit recordingReader(xio::ByteReader* src) : src_(src) {}
  ~recordingReader() override { Commit(); }
  recordingReader(const recordingReader&) = delete;
  recordingReader& operator=(const recordingReader&) = delete;

  // Where the bytes consumed from now on go.
  void Record(std::vector<uint8_t>* to) {
    Commit();
    to_ = to;
  }
  xio::Error Fill() override {
    Commit();
    if (src_->Window().empty()) {
      if (xio::Error err = src_->Fill()) return err;
    }
    std::span<const uint8_t> w = src_->Window();
    base_ = rpos_ = w.data();
    rend_ = rpos_ + w.size();
    return xio::Error();
  }
  xio::IOResult Read(std::span<uint8_t> p) override { return ReadWindow(p); }
  // Consumes and records what was taken from the window and empties it, so
  // that the source may be read directly.
  void Commit() {
    if (base_ != nullptr) {
      size_t k = std::min(size_t(rpos_ - base_), recordCap - std::min(recordCap, to_->size()));
      to_->insert(to_->end(), base_, base_ + k);
      src_->Consume(size_t(rpos_ - base_));
    }
    base_ = rpos_ = rend_ = nullptr;
  }

 private:
  xio::ByteReader* src_;
  std::vector<uint8_t>* to_ = nullptr;
  const uint8_t* base_ = nullptr;
};

// The next piece of a concatReader: bytes (maybe none), and with end set the
// last piece, after which the source follows, or, with err set, the input
// ends with err.
struct piece {
  std::span<const uint8_t> bytes;
  bool end = false;
  xio::Error err;
};
piece bytesPiece(std::span<const uint8_t> b) { return {b, false, xio::Error()}; }

// A single-byte source over pieces of memory followed by another source:
// the bytes read ahead, then the rest of the input. The pieces are asked for
// one by one, when the previous one is used up. What is taken from the
// source is consumed from it on refill or by Commit.
class concatReader : public xio::ByteReader {
 public:
  concatReader(std::function<piece()> next, xio::ByteReader* src) : next_(std::move(next)), src_(src) {}
  ~concatReader() override { Commit(); }
  concatReader(const concatReader&) = delete;
  concatReader& operator=(const concatReader&) = delete;

  xio::Error Fill() override {
    Commit();
    while (!ended_) {
      // The generator stays: the bytes of its last piece may be its own.
      piece p = next_();
      if (p.end) {
        ended_ = true;
        err_ = p.err;
      }
      if (p.bytes.empty()) continue;
      rpos_ = p.bytes.data();
      rend_ = rpos_ + p.bytes.size();
      return xio::Error();
    }
    if (err_) return err_;
    if (src_->Window().empty()) {
      if (xio::Error err = src_->Fill()) return err;
    }
    std::span<const uint8_t> w = src_->Window();
    base_ = rpos_ = w.data();
    rend_ = rpos_ + w.size();
    return xio::Error();
  }
  xio::IOResult Read(std::span<uint8_t> p) override { return ReadWindow(p); }
  void Commit() {
    if (base_ != nullptr) src_->Consume(size_t(rpos_ - base_));
    base_ = rpos_ = rend_ = nullptr;
  }

 private:
  std::function<piece()> next_;
  bool ended_ = false;
  xio::ByteReader* src_;
  xio::Error err_;                 // the end of the input within the pieces
  const uint8_t* base_ = nullptr;  // set while the window is the source's
};

// A single-byte source over the bytes [pos, end) of a positional input, read
// in steps into a small buffer, so that a worker decodes them while they are
// in its core's cache and no buffer for a whole block is faulted in.
class offsetReader : public xio::ByteReader {
 public:
  static constexpr size_t step = size_t(256) << 10;

  offsetReader(PositionalInput* in, int64_t pos, int64_t end) : in_(in), pos_(pos), end_(end) {}
  xio::Error Fill() override {
    if (rpos_ != rend_) return xio::Error();
    if (pos_ == end_) return xio::ErrEOF;
    if (buf_.empty()) buf_.resize(step);
    size_t n = size_t(std::min<int64_t>(end_ - pos_, int64_t(step)));
    xio::IOResult r = in_->ReadAt(std::span<uint8_t>(buf_.data(), n), pos_);
    // A short read is an error too: the data were within the input.
    if (r.err || r.n != n) return r.err ? r.err : xio::ErrUnexpectedEOF;
    pos_ += int64_t(n);
    rpos_ = buf_.data();
    rend_ = rpos_ + n;
    return xio::Error();
  }
  xio::IOResult Read(std::span<uint8_t> p) override { return ReadWindow(p); }
  // Bytes left, read or not.
  int64_t Len() const { return end_ - pos_ + (rend_ - rpos_); }

 private:
  PositionalInput* in_;
  int64_t pos_, end_;
  std::vector<uint8_t> buf_;
};

// A block decoded without fault keeps this much of its data for a damaged
// block before it whose data run on into it (the serial reader notices the
// overrun within one read); the rest is freed at once.
constexpr size_t keptAfterDecoding = size_t(1) << 20;

constexpr int64_t defaultBufferLimit = int64_t(1) << 30;

}  // namespace

// What was read ahead, in input order: a block for the workers, a block to
// decode in order, bytes without data (stream header, index, footer,
// padding), or the end of the input or an error.
struct ParallelReader::entry {
  enum kind_t { parallel, inOrder, skip, stop } kind = skip;
  std::vector<uint8_t> raw;  // the bytes consumed for it before a block's data
  blockBuffer data;          // a block's data, padding and check as read ahead
  blockHeader bh;
  int32_t hlen = 0;
  HashFunc newHash;
  xio::Error stopErr;  // stop: ErrEOF or the error
  int64_t bytes = 0;   // counted in held
  // The offset of the block's data in a positional input, which the worker
  // reads them from; -1 when they were read ahead into data.
  int64_t at = -1;
  size_t region = 0;  // the length of the data, padding and check
  // Guarded by the reader's mutex once the block is with the workers: the
  // length of data kept, and whether the data are being read in order, so
  // that the worker must not shorten them.
  size_t dataLen = 0;
  bool pinned = false;
  // Set by the worker, guarded by the reader's mutex.
  blockBuffer out;
  bool ok = false;
  bool finished = false;
};

namespace {

// A worker decodes its block in pieces of this size, so that it copies the
// data out of the dictionary while they are still in the core's cache, and
// a reader being dropped need not wait for whole blocks.
constexpr size_t decodePiece = size_t(256) << 10;
// WriteTo writes decoded blocks in pieces of this size. Not larger: a file
// system may give a larger write larger pages of its cache, which the
// system must then find or make in one piece (writing 674 MB to a file took
// 2.0-2.5 s in pieces of 2 MiB, 0.65-0.74 s in pieces of 64 KiB).
constexpr size_t writePiece = size_t(64) << 10;
// A block read in order reads the data that a worker read from the input
// again in steps of this size.
constexpr size_t inOrderStep = size_t(1) << 20;
// WriteTo reads blocks decoded in order as the copy loop reads the serial
// reader, up to each multiple of this size of the output, so that a damaged
// block delivers the same bytes before its error.
constexpr size_t copyPiece = size_t(32) << 10;

// Decodes e's block, from the data read ahead or from the input at the
// block's offset, into a buffer of its own; ok only if the block is intact
// to the last check byte. Gives up early once stop is set.
bool decodeBlock(const ReaderConfig& c, PositionalInput* at, ParallelReader::entry* e,
                 const std::atomic<bool>& stop) {
  if (stop.load(std::memory_order_relaxed)) return false;
  // The data from memory, or read from the input as they are decoded; any
  // fault of the reading (a read error, a short file) is met again when the
  // block is read in order.
  xio::BytesReader mem(std::span<const uint8_t>(e->data.data(), e->dataLen));
  std::optional<offsetReader> file;
  if (e->at >= 0) file.emplace(at, e->at, e->at + int64_t(e->region));
  xio::ByteReader* src = file ? static_cast<xio::ByteReader*>(&*file) : &mem;
  xio::Result<std::unique_ptr<blockSource>> bs = newBlockSource(c, src, e->bh, e->hlen, e->newHash());
  if (bs.err) return false;
  size_t u = size_t(e->bh.uncompressedSize);
  blockBuffer out(u);
  if (!out) return false;
  size_t got = 0;
  xio::IOResult k;
  while (got < u) {
    if (stop.load(std::memory_order_relaxed)) return false;
    k = bs.value->Read(std::span<uint8_t>(out.data() + got, std::min(u - got, decodePiece)));
    got += k.n;
    if (k.err) return false;
  }
  uint8_t extra;
  k = bs.value->Read(std::span<uint8_t>(&extra, 1));
  if (k.n != 0 || k.err != xio::ErrEOF || (file ? file->Len() : int64_t(mem.Len())) != 0) return false;
  e->out = std::move(out);
  return true;
}

}  // namespace

xio::Error ParallelReaderConfig::Verify() {
  if (xio::Error err = Reader.Verify()) return err;
  if (Workers == 0) Workers = availableCores();
  if (Workers < 0) return xio::Error::New("xz: number of workers out of range");
  if (BufferLimit == 0) BufferLimit = defaultBufferLimit;
  if (BufferLimit < 0) return xio::Error::New("xz: buffer limit out of range");
  return xio::Error();
}

xio::Result<std::unique_ptr<ParallelReader>> ParallelReaderConfig::NewReader(xio::Reader* src) const {
  ParallelReaderConfig c = *this;
  if (xio::Error err = c.Verify()) return {nullptr, err};
  std::unique_ptr<ParallelReader> r(new ParallelReader());
  r->config = c;
  r->xz = dynamic_cast<xio::ByteReader*>(src);
  if (r->xz != nullptr) r->at = dynamic_cast<PositionalInput*>(src);
  if (r->xz == nullptr) {
    r->own = std::make_unique<xio::BufferedReader>(src);
    r->xz = r->own.get();
  }
  // The first stream header is read directly: its errors are NewReader's.
  if (xio::Error err = readStreamHeader(*r->xz, &r->h)) {
    return {nullptr, err == xio::ErrEOF ? xio::ErrUnexpectedEOF : err};
  }
  xio::Result<HashFunc> f = streamCheck(c.Reader, r->h);
  if (f.err) return {nullptr, f.err};
  r->newHash = std::move(f.value);
  r->inStream = true;
  r->pool = std::make_unique<workerPool>(c.Workers);
  return {std::move(r), xio::Error()};
}

ParallelReader::~ParallelReader() {
  // Block decoded in order first: it reads from the entries and the input.
  inOrder.reset();
  inOrderSrc.reset();
  stopping = true;
  // The blocks not started give up at once; the workers free what is held
  // side by side. (A reader whose first stream header failed has none.)
  if (pool) {
    freeLater(std::move(out));
    pool->Finish();
  }
  pool.reset();
}

void ParallelReader::freeLater(blockBuffer b) {
  if (!b) return;
  // std::function wants a copyable job.
  auto p = std::make_shared<blockBuffer>(std::move(b));
  pool->SubmitFirst([p] {});
}

void ParallelReader::push(std::unique_ptr<entry> e) {
  held += e->bytes;
  if (e->kind == entry::parallel || e->kind == entry::inOrder) blocksHeld++;
  entry* p = e.get();
  queue.push_back(std::move(e));
  if (p->kind != entry::parallel) return;
  pool->Submit([this, p] {
    bool ok = decodeBlock(config.Reader, at, p, stopping);
    // With every block given out, the dictionaries kept for the next ones
    // only hold memory.
    if (lastSubmitted) lzma::FreeCachedMemory();
    {
      std::lock_guard<std::mutex> lock(mu);
      if (ok && !p->pinned && p->dataLen > keptAfterDecoding) {
        p->dataLen = keptAfterDecoding;
        p->data.ReleaseFrom(keptAfterDecoding);
      }
      p->ok = ok;
      p->finished = true;
    }
    done.notify_all();
  });
}

void ParallelReader::readAhead() {
  // The blocks held, and the one being delivered. When the workers read the
  // data themselves, a block waiting to be decoded holds no memory and one
  // decoded only its output: as many blocks as for twice the workers are
  // held then, so that workers done with the blocks behind a slow one find
  // more to do.
  const int32_t maxQueued = maxBlocksInFlight(at != nullptr ? 2 * config.Workers : config.Workers) - 1;
  recordingReader rd(xz);
  auto stopWith = [&](std::unique_ptr<entry> e, const xio::Error& err) {
    rd.Commit();
    e->kind = entry::stop;
    e->stopErr = err;
    push(std::move(e));
    ended = true;
    lastSubmitted = true;
  };
  // Entries without data (stream headers, indexes, footers) are counted
  // too, so that many empty streams cannot fill the memory either.
  const size_t maxEntries = size_t(maxQueued) + 64;
  while (!ended && !waitInOrder && blocksHeld < maxQueued && queue.size() < maxEntries) {
    if (pending) {
      // A block header was read; its data wait for room.
      if (blocksHeld > 0 && held + pending->bytes > config.BufferLimit) return;
      std::unique_ptr<entry> e = std::move(pending);
      const blockHeader& bh = e->bh;
      int64_t check = e->newHash()->Size();
      size_t region = size_t(bh.compressedSize + padLen(bh.compressedSize) + check);
      e->region = region;
      if (at != nullptr) {
        // Wholly within the input: its worker reads it. Beyond the end of
        // the input it is read here, up to where the input ends.
        int64_t off = at->Offset(), size = at->Size();
        if (off >= 0 && size >= off && int64_t(region) <= size - off && !at->Skip(int64_t(region))) {
          e->at = off;
          index.add({e->hlen + bh.compressedSize + check, bh.uncompressedSize});
          e->kind = entry::parallel;
          push(std::move(e));
          continue;
        }
      }
      e->data = blockBuffer(region);
      xio::IOResult rr;
      if (e->data) rr = xio::ReadFull(*xz, std::span<uint8_t>(e->data.data(), region));
      e->dataLen = rr.n;
      if (!e->data || rr.err) {
        // A short input (or no memory for the block): the block is decoded
        // in order, up to where the input ends, as the serial reader does it.
        e->kind = entry::inOrder;
        waitInOrder = true;
        push(std::move(e));
        return;
      }
      index.add({e->hlen + bh.compressedSize + check, bh.uncompressedSize});
      e->kind = entry::parallel;
      push(std::move(e));
      continue;
    }
    auto e = std::make_unique<entry>();
    rd.Record(&e->raw);
    if (!inStream) {
      if (config.Reader.SingleStream) {
        uint8_t b;
        xio::IOResult rr = xio::ReadFull(rd, std::span<uint8_t>(&b, 1));
        stopWith(std::move(e), rr.err == xio::ErrEOF ? xio::ErrEOF : errUnexpectedData);
        return;
      }
      xio::Error err;
      do {
        err = readStreamHeader(rd, &h);
      } while (err == errPadding);
      if (err) return stopWith(std::move(e), err);
      xio::Result<HashFunc> f = streamCheck(config.Reader, h);
      if (f.err) return stopWith(std::move(e), f.err);
      newHash = std::move(f.value);
      index.clear();
      inStream = true;
      rd.Commit();
      push(std::move(e));
      continue;
    }
    blockHeaderResult bhr = readBlockHeader(rd);
    if (bhr.err == errIndexIndicator) {
      if (xio::Error err = readStreamTail(rd, h, index)) return stopWith(std::move(e), err);
      inStream = false;
      rd.Commit();
      push(std::move(e));
      continue;
    }
    if (bhr.err == xio::ErrEOF) return stopWith(std::move(e), xio::ErrUnexpectedEOF);
    if (bhr.err) return stopWith(std::move(e), bhr.err);
    if (debugOn()) xlog::Debugf("block %s", bhr.h.String().c_str());
    rd.Commit();
    e->bh = bhr.h;
    e->hlen = bhr.n;
    e->newHash = newHash;
    int64_t c = bhr.h.compressedSize, u = bhr.h.uncompressedSize;
    // Sizes beyond the buffer limit cannot be held (and the sum cannot
    // overflow: both are at most 2^63 - 1 and are tested one by one).
    if (c >= 0 && u >= 0 && c <= config.BufferLimit && u <= config.BufferLimit - c - 64) {
      e->bytes = c + u + 64;
      pending = std::move(e);
      continue;
    }
    // No sizes, or too large: decoded in order by this thread, straight from
    // the input, and reading ahead resumes after it.
    e->kind = entry::inOrder;
    waitInOrder = true;
    push(std::move(e));
  }
}

xio::Error ParallelReader::startInOrder() {
  entry* e = queue.front().get();
  // The block's data as read ahead, everything read after it, then the rest
  // of the input: the bytes the serial reader would read from here. Piece 0
  // is the front's data, pieces 2k - 1 and 2k the raw bytes and the data of
  // entry k. The entries behind the front are pinned as they are reached,
  // so that their workers leave them whole from then on. Data that workers
  // read themselves are read again from the input, in steps, and the input
  // ends where such a read stops short.
  struct cursor {
    size_t i = 0;
    size_t done = 0;  // bytes of piece i read from the input
    std::vector<uint8_t> buf;
  };
  auto cur = std::make_shared<cursor>();
  auto next = [this, cur]() -> piece {
    for (;;) {
      size_t k = (cur->i + 1) / 2;
      bool raw = cur->i % 2 == 1;
      if (k >= queue.size()) {
        cur->i++;
        if (k == queue.size() && raw && pending) return bytesPiece(pending->raw);
        return {{}, true, {}};
      }
      entry* q = queue[k].get();
      if (raw) {
        cur->i++;
        return bytesPiece(q->raw);
      }
      if (q->at < 0) {
        cur->i++;
        // No worker has the front (any more): its data are read without
        // the lock.
        if (k == 0) return bytesPiece(std::span<const uint8_t>(q->data.data(), q->dataLen));
        std::lock_guard<std::mutex> lock(mu);
        q->pinned = true;
        return bytesPiece(std::span<const uint8_t>(q->data.data(), q->dataLen));
      }
      if (cur->done == q->region) {
        cur->done = 0;
        cur->i++;
        continue;
      }
      size_t n = std::min(q->region - cur->done, inOrderStep);
      cur->buf.resize(inOrderStep);
      xio::IOResult r = at->ReadAt(std::span<uint8_t>(cur->buf.data(), n), q->at + int64_t(cur->done));
      cur->done += r.n;
      std::span<const uint8_t> got(cur->buf.data(), r.n);
      if (r.err) return {got, true, r.err};
      return bytesPiece(got);
    }
  };
  inOrderSrc = std::make_unique<concatReader>(next, xz);
  inOrderRecord = e->kind == entry::inOrder;
  // The input must not be read ahead while this block may read from it.
  waitBefore = waitInOrder;
  waitInOrder = true;
  xio::Result<std::unique_ptr<blockSource>> bs =
      newBlockSource(config.Reader, inOrderSrc.get(), e->bh, e->hlen, e->newHash());
  if (bs.err) return bs.err;
  inOrder = std::move(bs.value);
  return xio::Error();
}

void ParallelReader::finishInOrder() {
  record rec = inOrder->rec();
  inOrder.reset();
  inOrderSrc.reset();  // consumes what it took from the input
  if (inOrderRecord) index.add(rec);
  std::unique_ptr<entry>& e = queue.front();
  held -= e->bytes;
  blocksHeld--;
  // Reading ahead goes on: after a block without sizes from where it
  // stopped, after a block read ahead as it was before.
  waitInOrder = e->kind == entry::inOrder ? false : waitBefore;
  queue.pop_front();
}

xio::Error ParallelReader::advance() {
  freeLater(std::move(out));
  out = blockBuffer();
  outPos = outLen = 0;
  for (;;) {
    readAhead();
    if (queue.empty()) xio::Panicf("xz: parallel reader has nothing to read");
    entry* e = queue.front().get();
    switch (e->kind) {
      case entry::skip:
        queue.pop_front();
        continue;
      case entry::stop:
        return e->stopErr;
      case entry::parallel: {
        {
          std::unique_lock<std::mutex> lock(mu);
          done.wait(lock, [e] { return e->finished; });
        }
        if (!e->ok) {
          // Damaged (or too large to decode in memory after all): decoded
          // again in order, so that output and error are the serial reader's.
          return startInOrder();
        }
        out = std::move(e->out);
        outLen = size_t(e->bh.uncompressedSize);
        held -= e->bytes;
        blocksHeld--;
        queue.pop_front();
        return xio::Error();
      }
      case entry::inOrder:
        return startInOrder();
    }
  }
}

xio::IOResult ParallelReader::Read(std::span<uint8_t> p) {
  if (err) return {0, err};
  size_t n = 0;
  while (n < p.size()) {
    if (inOrder) {
      xio::IOResult k = inOrder->Read(p.subspan(n));
      n += k.n;
      if (k.err == xio::ErrEOF) {
        finishInOrder();
      } else if (k.err) {
        err = k.err;
        return {n, err};
      }
      continue;
    }
    if (outPos < outLen) {
      size_t k = std::min(outLen - outPos, p.size() - n);
      std::memcpy(p.data() + n, out.data() + outPos, k);
      outPos += k;
      out.ReleaseBefore(outPos);
      n += k;
      continue;
    }
    if ((err = advance())) return {n, err};
  }
  return {n, xio::Error()};
}

xio::Result<int64_t> ParallelReader::WriteTo(xio::Writer& w) {
  int64_t total = 0;
  auto put = [&](std::span<const uint8_t> b) {
    xio::IOResult r = w.Write(b);
    total += int64_t(r.n);
    if (!r.err && r.n != b.size()) r.err = xio::Error::New("short write");
    return r.err;
  };
  std::unique_ptr<uint8_t[]> buf;
  while (!err) {
    if (inOrder) {
      if (!buf) buf.reset(new uint8_t[copyPiece]);
      size_t want = copyPiece - size_t(total) % copyPiece;
      xio::IOResult k = inOrder->Read(std::span<uint8_t>(buf.get(), want));
      if (k.n > 0) {
        if (xio::Error e = put(std::span<const uint8_t>(buf.get(), k.n))) return {total, e};
      }
      if (k.err == xio::ErrEOF) {
        finishInOrder();
      } else if (k.err) {
        err = k.err;
      }
      continue;
    }
    if (outPos < outLen) {
      size_t k = std::min(outLen - outPos, writePiece);
      if (xio::Error e = put(std::span<const uint8_t>(out.data() + outPos, k))) return {total, e};
      outPos += k;
      continue;
    }
    err = advance();
  }
  return {total, err == xio::ErrEOF ? xio::Error() : err};
}

}  // namespace xz
