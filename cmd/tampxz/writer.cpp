// The output side of an operand.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/tampxz/durability.h"
#include "cmd/tampxz/pipeline.h"

xio::Result<std::unique_ptr<writer>> newWriter(const std::string& path, uint32_t perm, options& o) {
  auto w = std::make_unique<writer>();
  w->name_ = path;
  if (o.stdout_) {
    w->stdout_ = osFile::Stdout();
    w->f_ = w->stdout_.get();
    w->name_.assign(1, '-');  // (assigning the literal trips a false -Wrestrict in GCC 12)
  } else {
    xio::Result<std::string> target = targetName(path, o);
    if (target.err) return {nullptr, target.err};
    // An input of the pending batch is deleted before anything can take its
    // name as a target.
    if (durability::Pending(target.value)) durability::Flush();
    // Any name counts, a dangling link too. A name too long for the system
    // is reported as such, not as an existing file.
    struct stat st;
    const int err = ::lstat(target.value.c_str(), &st) == 0 ? 0 : errno;
    if (err == ENAMETOOLONG) return {nullptr, sysPathError(target.value, err)};
    if (err != ENOENT && !o.force) {
      return {nullptr, userPathError(target.value, xio::Error::New("file exists"))};
    }
    // Without a known suffix the target is the input itself: writing it would
    // replace the input and deleting the input would then delete the output.
    if (target.value == path) return {nullptr, userPathError(path, errSameName)};
    xio::Result<std::unique_ptr<commit>> c = commit::Begin(target.value, o.decompress, perm, o.force);
    if (c.err) return {nullptr, c.err};
    w->commit_ = std::move(c.value);
    w->f_ = &w->commit_->file();
    w->name_ = target.value;
  }
  // Decompressed runs of zeros become holes in a file (not on standard
  // output, which may be a pipe).
  xio::Writer* out = w->f_;
  if (o.decompress && !o.stdout_ && !o.noSparse) {
    w->sparse_ = std::make_unique<sparseWriter>(w->f_);
    out = w->sparse_.get();
  }
  w->bw_ = std::make_unique<xio::BufferedWriter>(out, 4096);
  if (o.decompress) {
    w->sink_ = w->bw_.get();
  } else {
    xio::Result<std::unique_ptr<xio::WriteCloser>> c = newCompressor(w->bw_.get(), o);
    if (c.err) {
      // Nothing was written yet: do not leave an empty temporary file behind.
      (void)w->Close();
      return {nullptr, userPathError(w->name_, c.err)};
    }
    w->cmp_ = std::move(c.value);
    w->sink_ = w->cmp_.get();
    if (o.flushTimeout > 0) {
      xio::Result<std::unique_ptr<flushTimer>> t = flushTimer::New(w->cmp_.get(), w->bw_.get(), o.flushTimeout);
      if (t.err) {
        (void)w->Close();
        return {nullptr, userPathError(w->name_, t.err)};
      }
      w->flusher_ = std::move(t.value);
      w->sink_ = w->flusher_.get();
    }
  }
  return {std::move(w), xio::Error()};
}

xio::Error writer::Close() {
  if (!open_) return errInval;
  open_ = false;
  flusher_.reset();  // no flush from its thread while the output is finished
  if (!success_) return removeTmp();
  xio::Error err = finish();
  if (err) (void)removeTmp();
  return err;
}

// Finishes the compressed stream and the buffer; a file is then committed.
xio::Error writer::finish() {
  if (cmp_) {
    if (xio::Error e = cmp_->Close()) return e;
  }
  if (xio::Error e = bw_->Flush()) return e;
  if (sparse_) {
    if (xio::Error e = sparse_->Finish()) return e;
  }
  if (!commit_) return xio::Error();
  return commit_->Install(attrs_);
}

// Closes and removes the temporary file, if it still exists. On standard
// output what was decoded before a failure still goes out, so that damaged
// input yields everything up to the damage.
xio::Error writer::removeTmp() {
  if (!commit_) return cmp_ ? xio::Error() : bw_->Flush();
  return commit_->Abandon();
}
