// -t/--test: an operand decompressed and verified, with the data discarded.
#include "cmd/tampxz/modes.h"
#include "cmd/tampxz/pipeline.h"
#include "cmd/tampxz/progress.h"

namespace {

// Accepts and drops everything.
class discard : public xio::Writer {
 public:
  xio::IOResult Write(std::span<const uint8_t> p) override { return {p.size(), xio::Error()}; }
};

}  // namespace

xio::Error testFile(const std::string& path, options& o) {
  // Errors of opening and of the header already name the operand.
  xio::Result<std::unique_ptr<reader>> r = newReader(path, o);
  if (r.err) {
    printErr(r.err);
    return r.err;
  }
  const std::string name = displayName(path);
  progressMeter meter(o, name, inputSize(r.value->file()));
  discard sink;
  meteredWriter metered(&sink, &meter, &r.value->file(), &r.value->file());
  xio::Result<int64_t> copied = xio::Copy(metered, *r.value);
  // Closed without success, so the input is never deleted.
  (void)r.value->Close();
  meter.done(metered.counts(), !copied.err);
  if (copied.err) {
    xio::Error err = userPathError(name, copied.err);
    printErr(err);
    return err;
  }
  return xio::Error();
}
