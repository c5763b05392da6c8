// An open file of the pipeline: a descriptor with the name it was opened by.
// Its errors name the file ("name: reason"), the form the command reports.
#pragma once

#include <memory>
#include <string>

#include "internal/xio/error.h"
#include "internal/xio/io.h"

class osFile : public xio::Reader, public xio::Writer {
 public:
  // Takes ownership of fd.
  osFile(int fd, std::string name) : osFile(fd, std::move(name), -1) {}
  ~osFile() override;
  osFile(const osFile&) = delete;
  osFile& operator=(const osFile&) = delete;

  // The process's standard input and output; Close leaves them open.
  static std::unique_ptr<osFile> Stdin() { return std::unique_ptr<osFile>(new osFile(0, "/dev/stdin", 0)); }
  static std::unique_ptr<osFile> Stdout() { return std::unique_ptr<osFile>(new osFile(1, "/dev/stdout", 1)); }

  // Reads; the end of the file is xio::ErrEOF.
  xio::IOResult Read(std::span<uint8_t> p) override;
  // Writes everything or reports the error.
  xio::IOResult Write(std::span<const uint8_t> p) override;
  // Flushes the file's data to stable storage.
  xio::Error Sync();
  // Closes the descriptor (standard descriptors stay open).
  xio::Error Close();

  // Decided by how the file was made, not by the descriptor's number: a file
  // opened while a standard descriptor was closed may reuse that number.
  bool isStdin() const { return std_ == 0; }
  bool isStdout() const { return std_ == 1; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

 private:
  osFile(int fd, std::string name, int std) : fd_(fd), name_(std::move(name)), std_(std) {}
  int fd_;
  std::string name_;
  int std_;  // 0 or 1 for the standard descriptor it is, else -1
  bool closed_ = false;
};

// The error "name: reason" for the system error number err.
xio::Error sysPathError(const std::string& name, int err);
