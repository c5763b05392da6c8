// The format registry and the choice of format for reading and writing.
#include <map>

#include "cmd/tampxz/pipeline.h"
#include "internal/xio/fatal.h"
#include "internal/xio/format.h"

namespace {
// Filled by the format entries' static initialisers, hence made on first use.
std::map<std::string, format>& formats() {
  static std::map<std::string, format> m;
  return m;
}
}  // namespace

bool registerFormat(const std::string& name, format f) {
  return formats().emplace(name, std::move(f)).second;
}

xio::Result<const format*> readerFormat(xio::BufferedReader* br, const options& o,
                                        std::string* name) {
  auto& m = formats();
  auto it = m.find(o.format);
  if (it != m.end()) {
    if (!it->second.validHeader(br)) return {nullptr, errInvalidFormat};
    if (name) *name = it->first;
    return {&it->second, xio::Error()};
  }
  if (o.format == "auto") {
    // Each input is detected on its own, so one run can mix formats. The
    // header tests exclude each other, so the order does not matter.
    for (auto& [n, f] : m) {
      if (f.detectable && f.validHeader(br)) {
        if (name) *name = n;
        return {&f, xio::Error()};
      }
    }
    return {nullptr, errInvalidFormat};
  }
  return {nullptr, xio::Error::Errorf("compression format %s not supported", o.format.c_str())};
}

xio::Result<const format*> writerFormat(const options& o) {
  auto& m = formats();
  auto it = m.find(o.format);
  if (it == m.end()) {
    return {nullptr, xio::Error::Errorf("compression format %s not supported",
                                        xio::Quote(o.format).c_str())};
  }
  return {&it->second, xio::Error()};
}

namespace {

// The input as it is, for data in no known format under -dcf.
class passThrough : public xio::Reader {
 public:
  explicit passThrough(xio::BufferedReader* br) : br_(br) {}
  xio::IOResult Read(std::span<uint8_t> p) override { return br_->Read(p); }

 private:
  xio::BufferedReader* br_;
};

}  // namespace

xio::Result<std::unique_ptr<xio::Reader>> newDecompressor(xio::BufferedReader* br, options& o,
                                                          std::string* name) {
  if (!o.decompress) xio::Panicf("no decompressor needed");
  xio::Result<const format*> f = readerFormat(br, o, name);
  // With -dcf, as zcat -f does, data in no format we know is copied to
  // standard output unchanged (testing still refuses it).
  if (f.err == errInvalidFormat && o.format == "auto" && o.stdout_ && o.force && !o.test) {
    return {std::make_unique<passThrough>(br), xio::Error()};
  }
  if (f.err) return {nullptr, f.err};
  return f.value->newDecompressor(br, o);
}

xio::Result<std::unique_ptr<xio::WriteCloser>> newCompressor(xio::BufferedWriter* w, options& o) {
  if (o.decompress) xio::Panicf("no compressor needed");
  xio::Result<const format*> f = writerFormat(o);
  if (f.err) return {nullptr, f.err};
  return f.value->newCompressor(w, o);
}
