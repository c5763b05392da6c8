// An open file of the pipeline: a descriptor with the name it was opened by.
// Its errors name the file ("name: reason"), the form the command reports.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "internal/xio/error.h"
#include "internal/xio/fd.h"
#include "xz/streams.h"

class osFile : public xio::FdFile {
 public:
  // Takes ownership of fd.
  osFile(int fd, std::string name) : osFile(fd, std::move(name), -1) {}
  osFile(const osFile&) = delete;
  osFile& operator=(const osFile&) = delete;

  // The process's standard input and output; Close leaves them open.
  static std::unique_ptr<osFile> Stdin() { return std::unique_ptr<osFile>(new osFile(0, "/dev/stdin", 0)); }
  static std::unique_ptr<osFile> Stdout() { return std::unique_ptr<osFile>(new osFile(1, "/dev/stdout", 1)); }

  // Reads and writes, counting the bytes moved (for -v).
  xio::IOResult Read(std::span<uint8_t> p) override {
    xio::IOResult r = xio::FdFile::Read(p);
    moved_ += int64_t(r.n);
    return r;
  }
  xio::IOResult Write(std::span<const uint8_t> p) override {
    xio::IOResult r = xio::FdFile::Write(p);
    moved_ += int64_t(r.n);
    return r;
  }
  // The bytes read or written so far.
  int64_t moved() const { return moved_; }
  // Counts n bytes passed over without reading them as read.
  void countMoved(int64_t n) { moved_ += n; }

  // Flushes the file's data to stable storage.
  xio::Error Sync();

  // Decided by how the file was made, not by the descriptor's number: a file
  // opened while a standard descriptor was closed may reuse that number.
  bool isStdin() const { return std_ == 0; }
  bool isStdout() const { return std_ == 1; }

  // What fstat said of the file when it was opened (not known for the
  // standard descriptors): its mode, size, times and owner, taken once
  // instead of asking again for each of them.
  const std::optional<struct stat>& openStat() const { return stat_; }
  void setOpenStat(const struct stat& st) { stat_ = st; }

  // The last error this file reported; errors are compared by identity, so
  // a caller can tell the file's own errors (which name it) from others.
  const xio::Error& lastError() const { return lastErr_; }

 protected:
  xio::Error SysError(const char* op, int err) const override;

 private:
  osFile(int fd, std::string name, int std) : xio::FdFile(fd, std::move(name), std < 0), std_(std) {}
  int std_;  // 0 or 1 for the standard descriptor it is, else -1
  mutable xio::Error lastErr_;
  int64_t moved_ = 0;
  std::optional<struct stat> stat_;
};

// The error "name: reason" for the system error number err.
xio::Error sysPathError(const std::string& name, int err);

// Reads an open file at offsets (pread), for the layout of .xz files.
class fdReaderAt : public xz::ReaderAt {
 public:
  explicit fdReaderAt(const osFile& f) : f_(f) {}
  xio::IOResult ReadAt(std::span<uint8_t> p, int64_t off) override;

 private:
  const osFile& f_;
};
