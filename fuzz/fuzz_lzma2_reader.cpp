// Fuzzes the LZMA2 reader on raw chunk sequences.
#include <cstddef>
#include <cstdint>

#include "fuzz/drain.h"
#include "internal/xio/bufio.h"
#include "internal/xio/bytes.h"
#include "lzma/reader2.h"

// Decodes the input through a buffered source with a 4096-byte dictionary until drain returns; a
// reader that cannot be set up ends the run with 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xio::BytesReader src({data, size});
  xio::BufferedReader br(&src);
  lzma::Reader2Config cfg;
  cfg.DictCap = 4096;
  auto r = cfg.NewReader2(&br);
  if (r.err) return 0;
  drain(*r.value);
  return 0;
}
