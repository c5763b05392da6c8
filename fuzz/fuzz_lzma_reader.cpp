// Fuzzes the .lzma reader: any input must end in output and ErrEOF or in an
// error, without a crash, a hang or a read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/drain.h"

#include "internal/xio/bytes.h"
#include "lzma/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xio::BytesReader src({data, size});
  lzma::ReaderConfig cfg;
  cfg.DictCap = lzma::MinDictCap;  // let the header decide, so large ones are exercised
  auto r = cfg.NewReader(&src);
  if (r.err) return 0;
  drain(*r.value);
  return 0;
}
