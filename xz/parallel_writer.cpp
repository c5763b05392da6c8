#include "xz/parallel_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "xz/bits.h"
#include "xz/crc.h"
#include "xz/filterchoice.h"
#include "xz/filters/chain.h"
#include "xz/workers.h"

namespace xz {

namespace {

// A sink appending to a vector.
class vectorSink : public xio::Writer {
 public:
  explicit vectorSink(std::vector<uint8_t>* v) : v_(v) {}
  xio::IOResult Write(std::span<const uint8_t> p) override {
    v_->insert(v_->end(), p.begin(), p.end());
    return {p.size(), xio::Error()};
  }

 private:
  std::vector<uint8_t>* v_;
};

}  // namespace

// One block: its input, and once compressed its header, LZMA2 data and the
// padding with the check that follow them.
struct ParallelWriter::job {
  std::vector<uint8_t> in;
  std::vector<uint8_t> head;
  std::vector<uint8_t> data;
  std::vector<uint8_t> tail;
  std::unique_ptr<Hash> hash;
  record rec;
  xio::Error err;
  bool finished = false;  // guarded by the writer's mutex
};

namespace {

// Compresses j->in into a complete block through the configuration's filter
// chain.
xio::Error compressBlock(const WriterConfig& config, ParallelWriter::job* j) {
  Hash* hash = j->hash.get();
  WriterConfig c = config;
  if (c.ChooseFilters && c.Filters.empty()) c.Filters = ChooseBranchFilter(j->in);
  filterList filters = c.filters();
  // An incompressible block grows a little; most shrink.
  j->data.reserve(j->in.size() / 2 + 4096);
  vectorSink sink(&j->data);
  xio::Result<std::unique_ptr<filterWriteCloser>> chain = newFilterWriteCloser(c, &sink, filters);
  if (chain.err) return chain.err;
  if (xio::Error err = xio::WriteAll(*chain.value, j->in)) return err;
  hash->Write(j->in);
  if (xio::Error err = chain.value->Close()) return err;
  chain.value.reset();

  blockHeader bh;
  bh.compressedSize = int64_t(j->data.size());
  bh.uncompressedSize = int64_t(j->in.size());
  bh.filters = filters;
  xio::Result<std::vector<uint8_t>> hb = bh.MarshalBinary();
  if (hb.err) return hb.err;
  j->head = std::move(hb.value);
  j->tail = hash->Sum(std::vector<uint8_t>(size_t(padLen(int64_t(j->data.size()))), 0));
  j->rec = {int64_t(j->head.size()) + int64_t(j->data.size()) + hash->Size(), int64_t(j->in.size())};
  return xio::Error();
}

}  // namespace

int64_t defaultBlockSize(int32_t dictCap) {
  int64_t dc = dictCap == 0 ? 8 * 1024 * 1024 : dictCap;
  return std::max<int64_t>(3 * dc, 1 << 20);
}

int32_t maxBlocksInFlight(int32_t workers) { return workers + 2; }

xio::Error ParallelWriterConfig::Verify() {
  if (Writer.BlockSize == 0) Writer.BlockSize = defaultBlockSize(Writer.DictCap);
  if (xio::Error err = Writer.Verify()) return err;
  for (size_t i = 0; i < BlockList.size(); i++) {
    if (BlockList[i] < 0 || (BlockList[i] == 0 && i + 1 < BlockList.size())) {
      return xio::Error::New("xz: block list size out of range");
    }
  }
  if (Workers == 0) Workers = availableCores();
  if (Workers < 0) return xio::Error::New("xz: number of workers out of range");
  // More workers than the cores can run only hold more blocks.
  Workers = std::min(Workers, maxWorkers());
  return xio::Error();
}

xio::Result<std::unique_ptr<ParallelWriter>> ParallelWriterConfig::NewWriter(xio::Writer* xz) const {
  ParallelWriterConfig c = *this;
  if (xio::Error err = c.Verify()) return {nullptr, err};
  std::unique_ptr<ParallelWriter> w(new ParallelWriter());
  w->config = c;
  w->xz = xz;
  w->h.flags = c.Writer.CheckSum;
  xio::Result<HashFunc> f = newHashFunc(c.Writer.CheckSum);
  if (f.err) return {nullptr, f.err};
  w->newHash = std::move(f.value);
  xio::Result<std::vector<uint8_t>> data = w->h.MarshalBinary();
  if (data.err) return {nullptr, xio::Error::Wrap("w.h.MarshalBinary(): error " + data.err.message(), data.err)};
  if (xio::Error err = xio::WriteAll(*xz, data.value)) return {nullptr, err};
  w->pool = std::make_unique<workerPool>(c.Workers);
  return {std::move(w), xio::Error()};
}

ParallelWriter::~ParallelWriter() {
  // The jobs still referenced by queued work must outlive the workers.
  pool.reset();
}

xio::Error ParallelWriter::submit() {
  job* j = cur.get();
  j->hash = newHash();
  busy.push_back(std::move(cur));
  blocks++;
  pool->Submit([this, j] {
    // A worker's failure must reach the writer as the block's error: an
    // exception would end the process, and the block would never finish.
    xio::Error err;
    try {
      err = compressBlock(config.Writer, j);
    } catch (const std::bad_alloc&) {
      err = errNoMemory;
    }
    std::vector<uint8_t> in = std::move(j->in);  // not needed any more
    {
      std::lock_guard<std::mutex> lock(mu);
      j->err = err;
      j->finished = true;
      try {
        spare.push_back(std::move(in));
      } catch (const std::bad_alloc&) {
        // Not kept for reuse, then.
      }
    }
    done.notify_all();
  });
  // Bound the blocks held: this one is waiting or running, and the next
  // will be filled.
  while (int32_t(busy.size()) >= maxBlocksInFlight(config.Workers)) {
    if (xio::Error e = writeDone(true)) return e;
  }
  return writeDone(false);
}

xio::Error ParallelWriter::writeDone(bool wait) {
  while (!busy.empty()) {
    job* j = busy.front().get();
    {
      std::unique_lock<std::mutex> lock(mu);
      if (wait) done.wait(lock, [j] { return j->finished; });
      if (!j->finished) return xio::Error();
    }
    if (j->err) return j->err;
    for (const std::vector<uint8_t>* part : {&j->head, &j->data, &j->tail}) {
      if (xio::Error e = xio::WriteAll(*xz, *part)) return e;
    }
    index.push_back(j->rec);
    busy.pop_front();
    wait = false;
  }
  return xio::Error();
}

int64_t ParallelWriter::nextBlockSize() {
  const std::vector<int64_t>& l = config.BlockList;
  if (l.empty()) return config.Writer.BlockSize;
  if (listLeft <= 0) {
    int64_t s = l[std::min(listAt, l.size() - 1)];
    listAt++;
    listLeft = s == 0 ? std::numeric_limits<int64_t>::max() : s;
  }
  return std::min(listLeft, config.Writer.BlockSize);
}

xio::IOResult ParallelWriter::Write(std::span<const uint8_t> p) {
  if (closed) return {0, errClosed};
  if (err) return {0, err};
  size_t n = 0;
  while (n < p.size()) {
    if (cur && int64_t(cur->in.size()) == curSize) {
      // A block is closed only when data beyond it arrive, so that an input
      // ending at a block boundary gets no empty block.
      listLeft -= curSize;
      if ((err = submit())) return {n, err};
    }
    if (!cur) {
      cur = std::make_unique<job>();
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!spare.empty()) {
          cur->in = std::move(spare.back());
          spare.pop_back();
        }
      }
      cur->in.clear();
      curSize = nextBlockSize();
      // Reserved address space costs no memory until it is written.
      cur->in.reserve(size_t(std::min<int64_t>(curSize, int64_t(1) << 30)));
    }
    size_t k = size_t(std::min<int64_t>(int64_t(p.size() - n), curSize - int64_t(cur->in.size())));
    cur->in.insert(cur->in.end(), p.begin() + n, p.begin() + n + k);
    n += k;
  }
  return {n, xio::Error()};
}

xio::Error ParallelWriter::Close() {
  if (closed) return errClosed;
  closed = true;
  if (err) return err;
  // An empty input still gets one (empty) block, as with the serial writer.
  if (cur || blocks == 0) {
    if (!cur) cur = std::make_unique<job>();
    if ((err = submit())) return err;
  }
  while (!busy.empty()) {
    if ((err = writeDone(true))) return err;
  }
  pool.reset();
  xio::Result<int64_t> n = writeIndex(*xz, index);
  if (n.err) return err = n.err;
  footer f{n.value, h.flags};
  xio::Result<std::vector<uint8_t>> data = f.MarshalBinary();
  if (data.err) return err = data.err;
  return err = xio::WriteAll(*xz, data.value);
}

}  // namespace xz
