// An open file of the pipeline: a descriptor with the name it was opened by.
// Its errors name the file ("name: reason"), the form the command reports.
#pragma once

#include <memory>
#include <string>

#include "internal/xio/error.h"
#include "internal/xio/io.h"

class osFile : public xio::Reader, public xio::Writer {
 public:
  // Takes ownership of fd unless it is a standard descriptor.
  osFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~osFile() override;
  osFile(const osFile&) = delete;
  osFile& operator=(const osFile&) = delete;

  static std::unique_ptr<osFile> Stdin() { return std::make_unique<osFile>(0, "/dev/stdin"); }
  static std::unique_ptr<osFile> Stdout() { return std::make_unique<osFile>(1, "/dev/stdout"); }

  // Reads; the end of the file is xio::ErrEOF.
  xio::IOResult Read(std::span<uint8_t> p) override;
  // Writes everything or reports the error.
  xio::IOResult Write(std::span<const uint8_t> p) override;
  // Flushes the file's data to stable storage.
  xio::Error Sync();
  // Closes the descriptor (standard descriptors stay open).
  xio::Error Close();

  bool isStdin() const { return fd_ == 0; }
  bool isStdout() const { return fd_ == 1; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

 private:
  int fd_;
  std::string name_;
  bool closed_ = false;
};

// The error "name: reason" for the system error number err.
xio::Error sysPathError(const std::string& name, int err);
