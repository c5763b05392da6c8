// Round trip: the input is compressed by the xz writer (with or without a
// delta or branch filter before LZMA2) and by the .lzma writer under settings
// chosen from its first bytes, then decompressed by our readers; the result
// must equal the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/drain.h"
#include "internal/xio/bytes.h"
#include "lzma/reader.h"
#include "lzma/writer.h"
#include "xz/filters/filters.h"
#include "xz/reader.h"
#include "xz/writer.h"

namespace {

struct Settings {
  lzma::Properties props;
  int32_t dictCap;
  lzma::MatchAlgorithm matcher;
  int32_t bufSize;
  int64_t blockSize;
  uint8_t check;
  bool stateSize;   // .lzma: state the size in the header
  bool eosMarker;   // .lzma with a stated size: add the marker as well
  size_t chunk;     // size of each Write call
  int filter;       // xz: 0 for LZMA2 alone, else 1 + index into filterNames
  uint32_t param;   // the filter's start offset or delta distance
};

const char* const filterNames[] = {"x86", "arm64", "arm", "armthumb", "powerpc",
                                   "sparc", "ia64", "delta"};

Settings pick(const uint8_t* s) {
  static const uint8_t checks[] = {0x00, 0x01, 0x04, 0x0A};
  Settings st;
  st.props = lzma::Properties{s[0] % 9, (s[0] / 9) % 5, s[1] % 5};
  st.dictCap = 4096 << (s[1] / 5 % 6);
  st.matcher = (s[2] & 128)  ? lzma::MatchAlgorithm::Optimal
               : (s[2] & 1) ? lzma::MatchAlgorithm::BinaryTree
                            : lzma::MatchAlgorithm::HashTable4;
  st.bufSize = (s[2] & 2) ? 273 : 0;
  st.blockSize = (s[2] & 4) ? 1 + s[3] * 37 : 0;
  st.check = checks[(s[2] >> 3) & 3];
  st.stateSize = s[2] & 32;
  st.eosMarker = s[2] & 64;
  st.chunk = 1 + s[3] % 97;
  st.filter = (s[2] & 0x80) ? 1 + (s[0] ^ s[1]) % 8 : 0;
  // A delta distance of 1 to 256; a start offset aligned for every filter.
  st.param = st.filter == 8 ? 1u + s[1] : (s[1] & 1) ? uint32_t(s[0]) << 24 | uint32_t(s[1]) << 4 : 0;
  return st;
}

void writeAll(xio::WriteCloser& w, std::span<const uint8_t> data, size_t chunk) {
  for (size_t i = 0; i < data.size(); i += chunk) {
    auto part = data.subspan(i, std::min(chunk, data.size() - i));
    if (!xio::WriteAll(w, part).ok()) std::abort();
  }
  if (w.Close()) std::abort();
}

void expectSame(const std::vector<uint8_t>& got, std::span<const uint8_t> want) {
  if (got.size() != want.size() || !std::equal(got.begin(), got.end(), want.begin())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  Settings st = pick(data);
  std::span<const uint8_t> payload(data + 4, size - 4);

  {
    xz::WriterConfig cfg;
    // LZMA2 limits lc + lp to 4.
    lzma::Properties p = st.props;
    if (p.LC + p.LP > 4) p.LP = 0, p.LC = std::min(p.LC, 4);
    cfg.Properties = p;
    cfg.DictCap = st.dictCap;
    cfg.Matcher = st.matcher;
    cfg.BufSize = st.bufSize;
    cfg.BlockSize = st.blockSize;
    cfg.CheckSum = st.check;
    cfg.NoCheckSum = st.check == 0;
    if (st.filter != 0) {
      std::string name = filterNames[st.filter - 1];
      std::string opts = (name == "delta" ? "dist=" : "start=") + std::to_string(st.param);
      auto f = xz::filters::ParseFilter(name, opts);
      if (f.err) std::abort();
      cfg.Filters = {f.value};
    }
    xio::BytesBuffer packed;
    auto w = cfg.NewWriter(&packed);
    if (w.err) std::abort();
    writeAll(*w.value, payload, st.chunk);
    xio::BytesReader src(packed.Bytes());
    auto r = xz::ReaderConfig{}.NewReader(&src);
    if (r.err) std::abort();
    std::vector<uint8_t> out;
    if (drain(*r.value, &out, INT64_MAX)) std::abort();
    expectSame(out, payload);
  }
  {
    lzma::WriterConfig cfg;
    cfg.Properties = st.props;
    cfg.DictCap = st.dictCap;
    cfg.Matcher = st.matcher;
    cfg.BufSize = st.bufSize;
    if (st.stateSize && !payload.empty()) {
      cfg.SizeInHeader = true;
      cfg.Size = static_cast<int64_t>(payload.size());
      cfg.EOSMarker = st.eosMarker;
    }
    xio::BytesBuffer packed;
    auto w = cfg.NewWriter(&packed);
    if (w.err) std::abort();
    writeAll(*w.value, payload, st.chunk);
    xio::BytesReader src(packed.Bytes());
    auto r = lzma::ReaderConfig{}.NewReader(&src);
    if (r.err) std::abort();
    std::vector<uint8_t> out;
    if (drain(*r.value, &out, INT64_MAX)) std::abort();
    expectSame(out, payload);
  }
  return 0;
}
