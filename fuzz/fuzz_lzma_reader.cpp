// Fuzzes the .lzma reader: any input must end in output and ErrEOF or in an
// error, without a crash, a hang or a read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "internal/xio/bytes.h"
#include "lzma/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xio::BytesReader src({data, size});
  lzma::ReaderConfig cfg;
  cfg.DictCap = lzma::MinDictCap;  // let the header decide, so large ones are exercised
  auto r = cfg.NewReader(&src);
  if (r.err) return 0;
  std::vector<uint8_t> buf(16 * 1024);
  // Output is bounded by what the data can expand to; stop early on a long
  // run so one input cannot take minutes.
  int64_t total = 0;
  for (;;) {
    xio::IOResult res = r.value->Read(buf);
    total += static_cast<int64_t>(res.n);
    if (res.err || total > (64 << 20)) break;
  }
  return 0;
}
