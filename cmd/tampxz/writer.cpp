// The output side of an operand.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/tampxz/durability.h"
#include "cmd/tampxz/pipeline.h"
#include "cmd/tampxz/signals.h"


xio::Result<std::unique_ptr<writer>> newWriter(const std::string& path, uint32_t perm, options& o) {
  auto w = std::make_unique<writer>();
  w->name_ = path;
  if (o.stdout_) {
    w->f_ = osFile::Stdout();
    w->name_.assign(1, '-');  // (assigning the literal trips a false -Wrestrict in GCC 12)
  } else {
    xio::Result<std::string> target = targetName(path, o);
    if (target.err) return {nullptr, target.err};
    // An input of the pending batch is deleted before anything can take its
    // name as a target.
    if (durability::Pending(target.value)) durability::Flush();
    struct stat st;
    if ((::stat(target.value.c_str(), &st) == 0 || errno != ENOENT) && !o.force) {
      return {nullptr, userPathError(target.value, xio::Error::New("file exists"))};
    }
    // Without a known suffix the target is the input itself: writing it would
    // replace the input and deleting the input would then delete the output.
    if (target.value == path) return {nullptr, userPathError(path, errSameName)};
    std::string tmp = tmpName(target.value, o.decompress);
    // Created and registered for removal in one step, so that an interrupt
    // finds every temporary file this run made, and only those: a file of
    // that name that already existed (another run's) makes the open fail.
    int fd = -1;
    int err = 0;
    signals::Locked([&] {
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(perm));
      err = errno;
      if (fd >= 0) signals::SetTemp(tmp);
    });
    if (fd < 0) return {nullptr, sysPathError(tmp, err)};
    w->f_ = std::make_unique<osFile>(fd, tmp);
    w->tmp_ = tmp;
    w->name_ = target.value;
    // Exactly the input's read and write bits, whatever the umask took away.
    if (::fchmod(fd, static_cast<mode_t>(perm)) != 0) {
      xio::Error e = sysPathError(tmp, errno);
      (void)w->Close();
      return {nullptr, e};
    }
  }
  w->bw_ = std::make_unique<xio::BufferedWriter>(w->f_.get(), 4096);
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
  }
  return {std::move(w), xio::Error()};
}

xio::Error writer::Close() {
  if (!open_) return errInval;
  open_ = false;
  if (!success_) return removeTmp();
  xio::Error err = finish();
  if (err) (void)removeTmp();
  return err;
}

// Finishes the compressed stream and the buffer; for a file also closes it
// and renames it into place. It reaches stable storage with its batch, before
// its input is deleted.
xio::Error writer::finish() {
  if (cmp_) {
    if (xio::Error e = cmp_->Close()) return e;
  }
  if (xio::Error e = bw_->Flush()) return e;
  if (f_->isStdout()) return xio::Error();
  // On the temporary file, so that the target never appears without them;
  // output without the input's times is still the right output.
  printErr(applyAttributes(f_->fd(), tmp_, attrs_));
  struct stat st;
  int64_t bytes = ::fstat(f_->fd(), &st) == 0 ? st.st_size : 0;
  if (xio::Error e = f_->Close()) return e;
  int rc = 0;
  int err = 0;
  signals::Locked([&] {
    rc = ::rename(tmp_.c_str(), name_.c_str());
    err = errno;
    if (rc == 0) {
      signals::ClearTemp();
      tmp_.clear();
    }
  });
  if (rc != 0) {
    fileErr_ = xio::Error::New("rename " + tmp_ + " " + name_ + ": " + std::strerror(err));
    return fileErr_;
  }
  fileErr_ = durability::Renamed(name_, bytes);
  return fileErr_;
}

// Closes and removes the temporary file, if it still exists. On standard
// output what was decoded before a failure still goes out, so that damaged
// input yields everything up to the damage.
xio::Error writer::removeTmp() {
  if (f_->isStdout()) return cmp_ ? xio::Error() : bw_->Flush();
  if (tmp_.empty()) return xio::Error();
  xio::Error err = f_->Close();
  int rc = 0;
  int uerr = 0;
  signals::Locked([&] {
    rc = ::unlink(tmp_.c_str());
    uerr = errno;
    signals::ClearTemp();
  });
  if (rc != 0 && !err) err = sysPathError(tmp_, uerr);
  tmp_.clear();
  return err;
}
