// The buffered input of an operand that is a regular file (or standard input
// redirected from one). The threaded xz decompressor also reads it at
// offsets: its workers read their blocks' data themselves, side by side.
#pragma once

#include <mutex>

#include "cmd/tampxz/osfile.h"
#include "internal/xio/bufio.h"
#include "xz/parallel_reader.h"

class fileInput : public xio::BufferedReader, public xz::PositionalInput {
 public:
  // f must be a regular file of size bytes; it outlives this object.
  fileInput(osFile* f, size_t bufSize, int64_t size) : xio::BufferedReader(f, bufSize), f_(f), size_(size) {}

  int64_t Offset() override;
  int64_t Size() override { return size_; }
  // Skipped bytes count as read, for -v.
  xio::Error Skip(int64_t n) override;
  xio::IOResult ReadAt(std::span<uint8_t> p, int64_t off) override;

  // True if err is an error ReadAt reported, which names the file already.
  bool ownError(const xio::Error& err);

 private:
  osFile* f_;
  int64_t size_;
  std::mutex mu_;
  xio::Error readAtErr_;  // the last error of ReadAt
};
