// processFile: one operand from input to output.
#include "cmd/tampxz/pipeline.h"
#include "internal/xlog/xlog.h"

const xio::Error errBase = xio::Error::New("name has no base part");
const xio::Error errInval = xio::Error::New("invalid value");
const xio::Error errNoRegular = xio::Error::New("no regular file");
const xio::Error errInvalidFormat = xio::Error::New("file format not recognized");
const xio::Error errSameName =
    xio::Error::New("no known suffix, so the output would replace the input");

xio::Error userPathError(const std::string& path, const xio::Error& err) {
  return xio::Error::Wrap(path + ": " + err.message(), err);
}

void printErr(const xio::Error& err) {
  if (!err) return;
  // File errors already name only the path and the reason.
  xlog::Warn(err);
}

xio::Error processFile(const std::string& path, options& o) {
  xio::Result<std::unique_ptr<reader>> r = newReader(path, o);
  if (r.err) {
    printErr(r.err);
    return r.err;
  }
  xio::Result<std::unique_ptr<writer>> w = newWriter(path, r.value->Perm(), o);
  if (w.err) {
    printErr(w.err);
    (void)r.value->Close();
    return w.err;
  }
  std::unique_ptr<quitSignalHandler> quit = signalHandler(*w.value);
  xio::Result<int64_t> copied = xio::Copy(*w.value, *r.value);
  quit->Stop();
  if (copied.err) {
    printErr(copied.err);
    (void)w.value->Close();
    (void)r.value->Close();
    return copied.err;
  }
  w.value->SetSuccess();
  if (xio::Error e = w.value->Close()) {
    printErr(e);
    (void)r.value->Close();
    return e;
  }
  r.value->SetSuccess();
  if (xio::Error e = r.value->Close()) {
    printErr(e);
    return e;
  }
  return xio::Error();
}
