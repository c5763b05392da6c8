#include "xz/parallel_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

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

// A single-byte source over bytes in memory that ends with err: ErrEOF, or
// the error of the read that stopped short of filling them.
class regionReader : public xio::ByteReader {
 public:
  regionReader(std::span<const uint8_t> b, xio::Error err) : err_(err ? err : xio::ErrEOF) {
    rpos_ = b.data();
    rend_ = b.data() + b.size();
  }
  xio::Error Fill() override { return rpos_ == rend_ ? err_ : xio::Error(); }
  xio::IOResult Read(std::span<uint8_t> p) override { return ReadWindow(p); }

 private:
  xio::Error err_;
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
    if (err_) return err_;
    xio::IOResult r = in_->ReadAt(std::span<uint8_t>(buf_.data(), n), pos_);
    // A short read (a file that shrank) ends the bytes where it stopped,
    // with its error, as reading the input in order would end them.
    if (r.n != n) err_ = r.err ? r.err : xio::ErrEOF;
    pos_ += int64_t(r.n);
    rpos_ = buf_.data();
    rend_ = rpos_ + r.n;
    return r.n == 0 ? err_ : xio::Error();
  }
  xio::IOResult Read(std::span<uint8_t> p) override { return ReadWindow(p); }

 private:
  PositionalInput* in_;
  int64_t pos_, end_;
  std::vector<uint8_t> buf_;
  xio::Error err_;  // where a short read stopped
};

constexpr int64_t defaultBufferLimit = int64_t(1) << 30;

}  // namespace

// What was read ahead, in input order: a block for the workers, a block to
// decode in order, a stream header, index or footer (which only counts
// against the bound on what is read ahead), or the end of the input or an
// error.
struct ParallelReader::entry {
  enum kind_t { parallel, inOrder, skip, stop } kind = skip;
  blockBuffer data;  // a block's data, padding and check as read ahead
  size_t dataLen = 0;  // the bytes of data read: all but when the input ended
  xio::Error dataErr;  // the error of a read that stopped short
  blockHeader bh;
  int32_t hlen = 0;
  HashFunc newHash;
  xio::Error stopErr;  // stop: ErrEOF or the error
  int64_t bytes = 0;   // counted in held
  // The offset of the block's data in a positional input, which the worker
  // reads them from; -1 when they were read ahead into data.
  int64_t at = -1;
  size_t region = 0;  // the length of the data, padding and check
  // Set by the worker, guarded by the reader's mutex. A worker that
  // decoded the block without fault frees data.
  blockBuffer out;
  bool ok = false;
  bool finished = false;
};

namespace {

// The bytes of e's block after its header, wherever they are: read ahead
// into memory or at their offset in a positional input; null when they are
// still to be read from the input in order. A block's decoding reads
// nothing beyond them, so the same bytes give the same data and the same
// error here as in the serial reader.
std::unique_ptr<xio::ByteReader> regionSource(PositionalInput* at, const ParallelReader::entry& e) {
  if (e.data) return std::make_unique<regionReader>(std::span<const uint8_t>(e.data.data(), e.dataLen), e.dataErr);
  if (e.at >= 0) return std::make_unique<offsetReader>(at, e.at, e.at + int64_t(e.region));
  return nullptr;
}

}  // namespace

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
  // Any fault (damaged data, a read error, a short file) is met again when
  // the block is read in order, from the same bytes.
  std::unique_ptr<xio::ByteReader> src = regionSource(at, *e);
  xio::Result<std::unique_ptr<blockSource>> bs = newBlockSource(c, src.get(), e->bh, e->hlen, e->newHash());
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
  // The data end at the stated size: the block source then verifies
  // padding and check and answers the end.
  uint8_t extra;
  k = bs.value->Read(std::span<uint8_t>(&extra, 1));
  if (k.err != xio::ErrEOF) return false;
  e->out = std::move(out);
  return true;
}

}  // namespace

xio::Error ParallelReaderConfig::Verify() {
  if (xio::Error err = Reader.Verify()) return err;
  if (Workers == 0) Workers = availableCores();
  if (Workers < 0) return xio::Error::New("xz: number of workers out of range");
  Workers = std::min(Workers, maxWorkers());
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
    // Without the memory to decode it here, the block is decoded in order,
    // as a damaged one is.
    bool ok = false;
    try {
      ok = decodeBlock(config.Reader, at, p, stopping);
    } catch (const std::bad_alloc&) {
    }
    // With every block given out, the dictionaries kept for the next ones
    // only hold memory.
    if (lastSubmitted) lzma::FreeCachedMemory();
    // An intact block's data are not read again.
    if (ok) p->data = blockBuffer();
    {
      std::lock_guard<std::mutex> lock(mu);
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
  xio::ByteReader& rd = *xz;
  auto stopWith = [&](std::unique_ptr<entry> e, const xio::Error& err) {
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
      if (!e->data) {
        // No memory for the block: it is decoded in order, straight from
        // the input.
        e->kind = entry::inOrder;
        waitInOrder = true;
        push(std::move(e));
        return;
      }
      e->dataLen = rr.n;
      if (rr.err) {
        // The input ended (or failed) within the block: the block is
        // decoded in order from the bytes there were, up to the error, as
        // the serial reader meets it; nothing more is read.
        e->dataErr = rr.err == xio::ErrUnexpectedEOF ? xio::ErrEOF : rr.err;
        e->kind = entry::inOrder;
        push(std::move(e));
        return stopWith(std::make_unique<entry>(), xio::ErrUnexpectedEOF);
      }
      index.add({e->hlen + bh.compressedSize + check, bh.uncompressedSize});
      e->kind = entry::parallel;
      push(std::move(e));
      continue;
    }
    auto e = std::make_unique<entry>();
    if (!inStream) {
      if (config.Reader.FirstStreamOnly) return stopWith(std::move(e), xio::ErrEOF);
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
      push(std::move(e));
      continue;
    }
    blockHeaderResult bhr = readBlockHeader(rd);
    if (bhr.err == errIndexIndicator) {
      if (xio::Error err = readStreamTail(rd, h, index)) return stopWith(std::move(e), err);
      inStream = false;
      push(std::move(e));
      continue;
    }
    if (bhr.err == xio::ErrEOF) return stopWith(std::move(e), xio::ErrUnexpectedEOF);
    if (bhr.err) return stopWith(std::move(e), bhr.err);
    if (debugOn()) xlog::Debugf("block %s", bhr.h.String().c_str());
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
  // A block with sizes reads only its own bytes, read ahead or at their
  // offset; one without them reads the input itself, which reading ahead
  // leaves alone meanwhile (waitInOrder).
  inOrderSrc = regionSource(at, *e);
  inOrderRecord = e->kind == entry::inOrder;
  xio::Result<std::unique_ptr<blockSource>> bs =
      newBlockSource(config.Reader, inOrderSrc ? inOrderSrc.get() : xz, e->bh, e->hlen, e->newHash());
  if (bs.err) return bs.err;
  inOrder = std::move(bs.value);
  return xio::Error();
}

void ParallelReader::finishInOrder() {
  record rec = inOrder->rec();
  inOrder.reset();
  inOrderSrc.reset();
  if (inOrderRecord) index.add(rec);
  std::unique_ptr<entry>& e = queue.front();
  held -= e->bytes;
  blocksHeld--;
  // Reading ahead goes on after a block that read the input itself.
  if (e->kind == entry::inOrder) waitInOrder = false;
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
