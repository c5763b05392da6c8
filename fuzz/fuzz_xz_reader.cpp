// Fuzzes the xz reader over a buffered source, as the command reads: any
// input must end in output and the end of data, or in an error.
#include <cstddef>
#include <cstdint>

#include "fuzz/drain.h"
#include "internal/xio/bufio.h"
#include "internal/xio/bytes.h"
#include "xz/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The length's parity picks single-stream reading, so the inputs stay
  // plain .xz files.
  bool single = size & 1;
  xio::BytesReader src({data, size});
  xio::BufferedReader br(&src);
  xz::ReaderConfig cfg;
  cfg.DictCap = 4096;
  cfg.SingleStream = single;
  auto r = cfg.NewReader(&br);
  if (r.err) return 0;
  drain(*r.value);
  return 0;
}
