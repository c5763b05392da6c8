// processFile: one operand from input to output.
#include "cmd/tampxz/durability.h"
#include "cmd/tampxz/pipeline.h"
#include "cmd/tampxz/progress.h"
#include "cmd/tampxz/signals.h"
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

std::string displayName(const std::string& path) { return path == "-" ? "(stdin)" : path; }

namespace {
// A codec's error during the copy or while finishing does not say which
// operand it is about; the files' own errors name their file already.
xio::Error named(const xio::Error& err, const std::string& path, const reader& r, const writer& w) {
  if (!err || r.fromFile(err) || w.fromFile(err) || err == errInval) return err;
  return userPathError(displayName(path), err);
}
}  // namespace

xio::Error processFile(const std::string& path, options& o) {
  // An input waiting in the batch for deletion is deleted first, so that it
  // is not read again, under whatever name it is given.
  if (durability::Pending(path)) durability::Flush();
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
  w.value->KeepAttributes(r.value->attributes());
  progressMeter meter(o, displayName(path), inputSize(r.value->file()));
  meteredWriter metered(w.value.get(), &meter, &r.value->file(),
                        o.decompress ? &r.value->file() : &w.value->file());
  xio::Result<int64_t> copied = xio::Copy(metered, *r.value);
  signals::CheckBrokenPipe();
  if (copied.err) {
    meter.done(metered.counts(), false);
    xio::Error e = named(copied.err, path, *r.value, *w.value);
    printErr(e);
    (void)w.value->Close();
    (void)r.value->Close();
    return e;
  }
  w.value->SetSuccess();
  xio::Error closed = w.value->Close();
  signals::CheckBrokenPipe();
  meter.done(metered.counts(), !closed);
  if (closed) {
    xio::Error e = named(closed, path, *r.value, *w.value);
    printErr(e);
    (void)r.value->Close();
    return e;
  }
  if (xio::Error e = r.value->Close()) {
    printErr(e);
    return e;
  }
  if (r.value->keep()) return xio::Error();
  xio::Error e = w.value->DeleteInput(r.value->file());
  printErr(e);
  return e;
}
