#include "cmd/tampxz/commit.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cmd/tampxz/pipeline.h"
#include "cmd/tampxz/signals.h"

namespace {

// Renames from to to unless to exists (a dangling link included). Where the
// file system cannot rename that way, a new link fails on an existing name
// just as well; the temporary name is then unlinked, which cannot fail where
// the link could be made.
int renameNoReplace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  if (::link(from, to) != 0) return -1;
  (void)::unlink(from);
  return 0;
}

}  // namespace

xio::Result<std::unique_ptr<commit>> commit::Begin(const std::string& target, bool decompress,
                                                   uint32_t perm, bool force) {
  std::unique_ptr<commit> c(new commit);
  c->target_ = target;
  c->decompress_ = decompress;
  c->force_ = force;
  // Before the file exists, so that the batch's sync sees every write-back
  // error of it.
  c->token_ = durability::Begin(dirName(target));
  std::string tmp = tmpName(target, decompress);
  const bool fits = lastElement(tmp).size() <= NAME_MAX;
  // Created and registered for removal in one step, so that an interrupt
  // finds every temporary file this run made, and only those: a file of
  // that name that already existed (another run's) makes the open fail.
  int fd = -1;
  int err = ENAMETOOLONG;
  signals::Locked([&] {
    if (fits) {
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(perm));
      err = errno;
    }
    if (fd < 0 && err == ENAMETOOLONG) {
      std::string shorter = shortTmpTemplate(target, decompress);
      fd = ::mkostemps(shorter.data(), int(tmpSuffix(decompress).size()), O_CLOEXEC);
      err = errno;
      if (fd >= 0) tmp = std::move(shorter);
    }
    if (fd >= 0) signals::SetTemp(tmp);
  });
  if (fd < 0) return {nullptr, sysPathError(tmp, err)};
  c->f_ = std::make_unique<osFile>(fd, tmp);
  c->tmp_ = tmp;
  // Exactly the input's permission bits, whatever the umask took away.
  if (::fchmod(fd, static_cast<mode_t>(perm)) != 0) {
    xio::Error e = sysPathError(tmp, errno);
    (void)c->Abandon();
    return {nullptr, e};
  }
  return {std::move(c), xio::Error()};
}

commit::~commit() { (void)Abandon(); }

xio::Error commit::Install(const fileAttributes& a) {
  // On the temporary file, so that the target never appears without them;
  // output without the input's times is still the right output.
  printErr(applyAttributes(f_->fd(), tmp_, a));
  struct stat st;
  int64_t bytes = ::fstat(f_->fd(), &st) == 0 ? st.st_size : 0;
  // A descriptor of the same open file, for a sync of the output's own: its
  // write-back errors are recorded against it since the file was created.
  int own = ::fcntl(f_->fd(), F_DUPFD_CLOEXEC, 0);
  if (xio::Error e = f_->Close()) {
    if (own >= 0) ::close(own);
    return e;
  }
  int rc = 0;
  int err = 0;
  signals::Locked([&] {
    rc = force_ ? ::rename(tmp_.c_str(), target_.c_str()) : renameNoReplace(tmp_.c_str(), target_.c_str());
    err = errno;
    if (rc == 0) {
      signals::ClearTemp();
      tmp_.clear();
    }
  });
  if (rc != 0) {
    if (own >= 0) ::close(own);
    // The target appeared after it was looked for: another program's file,
    // which stays.
    if (err == EEXIST) {
      err_ = userPathError(target_, xio::Error::New("file exists"));
    } else {
      err_ = xio::Error::New("rename " + tmp_ + " " + target_ + ": " + std::strerror(err));
    }
    return err_;
  }
  installed_ = true;
  err_ = durability::Installed(token_, own, target_, bytes);
  if (own >= 0) ::close(own);
  return err_;
}

xio::Error commit::Abandon() {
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

xio::Error commit::DeleteInput(const osFile& in) {
  if (!installed_ || !in.openStat()) return xio::Error();
  return durability::DeleteInput(in.name(), identityOf(*in.openStat()), decompress_);
}
