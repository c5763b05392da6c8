// A byte source and sink over a POSIX file descriptor.
#pragma once

#include <string>

#include "internal/xio/io.h"

namespace xio {

// An error "op name: reason" for the current errno.
Error ErrnoError(const char* op, const std::string& name, int err);

class FdFile : public Reader, public Writer {
 public:
  // Takes ownership of fd when owned is true; Close then closes it.
  FdFile(int fd, std::string name, bool owned) : fd_(fd), name_(std::move(name)), owned_(owned) {}
  ~FdFile() override;
  FdFile(const FdFile&) = delete;
  FdFile& operator=(const FdFile&) = delete;

  // Reads; the end of the file is ErrEOF. Interrupted calls are retried.
  IOResult Read(std::span<uint8_t> p) override;
  // Writes everything or reports the system's error.
  IOResult Write(std::span<const uint8_t> p) override;
  // Closes an owned descriptor; a second call does nothing.
  Error Close();

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

 protected:
  // The error reported for a failed system call op with error number err;
  // "op name: reason" unless a subclass words it otherwise.
  virtual Error SysError(const char* op, int err) const { return ErrnoError(op, name_, err); }

 private:
  int fd_;
  std::string name_;
  bool owned_;
};

}  // namespace xio
