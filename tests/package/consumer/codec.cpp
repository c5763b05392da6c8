/*
 * Packs a text in memory as .xz and as .lzma, unpacks both and compares the results with the
 * input. One pair of templates serves both formats, as their configs share the same calls. Errors
 * travel as strings, empty for success.
 */
#include "codec.h"

#include <lzma/lzma.h>
#include <xz/xz.h>

#include <internal/xio/bytes.h>

namespace {

template <class Config>
std::string compress(const Config& c, const std::string& text, std::string* out) {
  xio::BytesBuffer buf;
  auto w = c.NewWriter(&buf);
  if (w.err) return w.err.message();
  if (auto r = w.value->Write(xio::AsBytes(text)); r.err) return r.err.message();
  // Closing comes before the copy, so that out also gets what the writer holds back until its end.
  if (xio::Error err = w.value->Close()) return err.message();
  out->assign(buf.Bytes().begin(), buf.Bytes().end());
  return "";
}

template <class Config>
std::string decompress(const Config& c, const std::string& in, std::string* out) {
  xio::BytesReader src(xio::AsBytes(in));
  auto r = c.NewReader(&src);
  if (r.err) return r.err.message();
  uint8_t b[4096];
  for (;;) {
    xio::IOResult k = r.value->Read(b);
    // Append before looking at the error, so bytes that arrive together with ErrEOF are kept.
    out->append(reinterpret_cast<const char*>(b), k.n);
    if (k.err == xio::ErrEOF) return "";
    if (k.err) return k.err.message();
  }
}

}  // namespace

std::string roundTrip(const std::string& text, int preset) {
  auto xc = xz::PresetWriterConfig(preset);
  auto lc = lzma::PresetWriterConfig(preset);
  if (xc.err) return xc.err.message();
  if (lc.err) return lc.err.message();
  std::string x, l, xback, lback;
  if (std::string e = compress(xc.value, text, &x); !e.empty()) return "xz: " + e;
  if (std::string e = compress(lc.value, text, &l); !e.empty()) return "lzma: " + e;
  if (std::string e = decompress(xz::ReaderConfig{}, x, &xback); !e.empty()) return "unxz: " + e;
  if (std::string e = decompress(lzma::ReaderConfig{}, l, &lback); !e.empty()) return "unlzma: " + e;
  if (xback != text || lback != text) return "data differ after the round trip";
  // Equal size fails too, so an empty text can never pass: 0 >= 0.
  if (x.size() >= text.size() || l.size() >= text.size()) return "text did not shrink";
  return "";
}
