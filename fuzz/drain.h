// Reads a source to its end or its first error, with a cap on the output so
// that one input cannot keep a fuzzer busy for minutes.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/xio/io.h"

inline xio::Error drain(xio::Reader& r, std::vector<uint8_t>* out = nullptr,
                        int64_t cap = int64_t{64} << 20) {
  std::vector<uint8_t> buf(16 * 1024);
  int64_t total = 0;
  for (;;) {
    xio::IOResult res = r.Read(buf);
    if (out) out->insert(out->end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(res.n));
    total += static_cast<int64_t>(res.n);
    if (res.err) return res.err == xio::ErrEOF ? xio::Error() : res.err;
    if (total > cap) return xio::Error::New("output cap reached");
  }
}
