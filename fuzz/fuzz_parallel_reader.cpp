// Fuzzes the parallel xz reader against the serial one: for any input both
// must deliver the same bytes and end with the same error, also when the
// workers read the blocks' data at offsets, from an input that may claim to
// be longer than it is (a file that shrank after its size was taken).
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/drain.h"
#include "internal/xio/bufio.h"
#include "internal/xio/bytes.h"
#include "tests/xz/memoryinput.h"
#include "xz/parallel_reader.h"
#include "xz/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool single = size & 1;
  xz::ReaderConfig cfg;
  cfg.DictCap = 4096;
  cfg.SingleStream = single;

  std::vector<uint8_t> want;
  xio::Error wantErr;
  {
    xio::BytesReader src({data, size});
    xio::BufferedReader br(&src);
    auto r = cfg.NewReader(&br);
    wantErr = r.err ? r.err : drain(*r.value, &want);
  }
  // The parallel reader over in must give what the serial one gave.
  auto check = [&](xio::ByteReader* in, const char* how) {
    std::vector<uint8_t> got;
    xz::ParallelReaderConfig pc;
    pc.Reader = cfg;
    pc.Workers = 2;
    auto r = pc.NewReader(in);
    xio::Error gotErr = r.err ? r.err : drain(*r.value, &got);
    if (got != want || gotErr.message() != wantErr.message()) {
      std::fprintf(stderr, "%s: %zu bytes, %s; serial: %zu bytes, %s\n", how, got.size(),
                   gotErr.message().c_str(), want.size(), wantErr.message().c_str());
      __builtin_trap();
    }
  };
  {
    xio::BytesReader src({data, size});
    xio::BufferedReader br(&src);
    check(&br, "parallel");
  }
  {
    xz::testing::memoryInput src({data, size}, int64_t(size) + (size & 2 ? 4096 : 0), 1024);
    check(&src, "read at offsets");
  }
  return 0;
}
