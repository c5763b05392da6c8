// Fuzzes random access: any input either fails to open or answers reads at
// offsets with data or an error; when the serial reader decodes the whole
// input, every read equals the slice of what it decoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/drain.h"
#include "internal/xio/bufio.h"
#include "internal/xio/bytes.h"
#include "xz/reader.h"
#include "xz/seekable.h"

namespace {

class memoryAt : public xz::ReaderAt {
 public:
  memoryAt(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  xio::IOResult ReadAt(std::span<uint8_t> p, int64_t off) override {
    if (off >= int64_t(n_)) return {0, xio::ErrEOF};
    size_t k = std::min(p.size(), n_ - size_t(off));
    std::copy_n(p_ + off, k, p.begin());
    return {k, xio::Error()};
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xz::SeekableReaderConfig c;
  c.Reader.DictCap = 4096;
  c.Workers = 2;
  c.CacheBlocks = 2;
  c.MaxHeldBlock = 1 << 20;  // larger blocks go through the cursor
  memoryAt at(data, size);
  auto r = c.Open(&at, int64_t(size));
  if (r.err) return 0;
  xz::SeekableReader& s = *r.value;

  // What the serial reader makes of the same bytes.
  std::vector<uint8_t> whole;
  xio::BytesReader src({data, size});
  xio::BufferedReader br(&src);
  xz::ReaderConfig rc;
  rc.DictCap = 4096;
  auto serial = rc.NewReader(&br);
  bool serialOK = !serial.err && !drain(*serial.value, &whole) && int64_t(whole.size()) == s.Size();

  // Offsets and lengths from the input's own bytes, so they vary with it.
  uint64_t seed = size;
  for (size_t i = 0; i < std::min<size_t>(size, 64); i++) seed = seed * 131 + data[i];
  std::vector<uint8_t> buf;
  for (int k = 0; k < 6; k++) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    int64_t span = std::max<int64_t>(s.Size(), 1);
    int64_t off = int64_t((seed >> 16) % uint64_t(span + 16));
    size_t n = size_t((seed >> 40) % 70000);
    buf.assign(n, 0);
    xio::IOResult got = s.ReadAt(buf, off);
    if (got.n > n) std::abort();
    if (serialOK) {
      size_t want = off >= s.Size() ? 0 : std::min<size_t>(n, size_t(s.Size() - off));
      if (got.n != want) std::abort();
      if (!std::equal(buf.begin(), buf.begin() + want, whole.begin() + (off >= s.Size() ? 0 : off))) std::abort();
      if (got.err && got.err != xio::ErrEOF) std::abort();
    }
  }
  return 0;
}
