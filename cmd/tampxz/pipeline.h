// The pieces of the file pipeline: the input and output of one operand, the
// names, the format lookup and the signal task.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <signal.h>

#include "cmd/tampxz/file.h"
#include "cmd/tampxz/osfile.h"
#include "cmd/tampxz/options.h"
#include "internal/xio/bufio.h"

// The input side of one operand: the file (or standard input) behind a
// buffered reader, and the decompressor when decompressing.
class reader : public xio::Reader {
 public:
  xio::IOResult Read(std::span<uint8_t> p) override { return src_->Read(p); }
  // Closes the file; with success set and keep not, deletes the input. A
  // second call returns errInval.
  xio::Error Close();
  void SetSuccess() { success_ = true; }
  // The permission bits for the output: the input's read and write bits.
  uint32_t Perm() const;

 private:
  friend xio::Result<std::unique_ptr<reader>> newReader(const std::string& path, options& o);
  std::unique_ptr<osFile> f_;
  bool open_ = true;
  std::unique_ptr<xio::BufferedReader> br_;
  std::unique_ptr<xio::Reader> dec_;
  xio::Reader* src_ = nullptr;
  bool success_ = false;
  bool keep_ = false;
};

// The output side of one operand: a temporary file next to the target (or
// standard output) behind a buffered writer, and the compressor when
// compressing.
class writer : public xio::Writer {
 public:
  xio::IOResult Write(std::span<const uint8_t> p) override { return sink_->Write(p); }
  // With success set: finishes the compressor, flushes, syncs and closes the
  // file and renames it to the target. Without: closes and removes the
  // temporary file. A second call returns errInval.
  xio::Error Close();
  void SetSuccess() { success_ = true; }
  // The temporary file's name, empty when writing to standard output.
  const std::string& tmpFile() const { return tmp_; }

 private:
  friend xio::Result<std::unique_ptr<writer>> newWriter(const std::string& path, uint32_t perm,
                                                        options& o);
  std::unique_ptr<osFile> f_;
  bool open_ = true;
  std::string name_;  // the target, or "-"
  std::string tmp_;
  std::unique_ptr<xio::BufferedWriter> bw_;
  std::unique_ptr<xio::WriteCloser> cmp_;
  xio::Writer* sink_ = nullptr;
  bool success_ = false;
};

xio::Result<std::unique_ptr<reader>> newReader(const std::string& path, options& o);
xio::Result<std::unique_ptr<osFile>> openFile(const std::string& path, const options& o);
xio::Result<std::unique_ptr<writer>> newWriter(const std::string& path, uint32_t perm, options& o);

xio::Result<std::string> targetName(const std::string& path, const options& o);
std::string tmpName(const std::string& path, bool decompress);

// The registry entry to read with (detecting it for "auto", which then
// becomes the detected name) or to write with.
xio::Result<const format*> readerFormat(xio::BufferedReader* br, options& o);
xio::Result<const format*> writerFormat(const options& o);
xio::Result<std::unique_ptr<xio::Reader>> newDecompressor(xio::BufferedReader* br, options& o);
xio::Result<std::unique_ptr<xio::WriteCloser>> newCompressor(xio::BufferedWriter* w, options& o);

// Watches for SIGINT and SIGPIPE while an operand is copied: either removes
// the writer's temporary file and ends the process with status 7. Stop (or
// destruction) ends the watch and restores the signals' default handling.
class quitSignalHandler {
 public:
  explicit quitSignalHandler(const writer& w);
  ~quitSignalHandler() { Stop(); }
  quitSignalHandler(const quitSignalHandler&) = delete;
  quitSignalHandler& operator=(const quitSignalHandler&) = delete;
  void Stop();

 private:
  std::string tmp_;
  sigset_t set_;
  sigset_t old_;
  int sfd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread task_;
  bool running_ = false;
};

std::unique_ptr<quitSignalHandler> signalHandler(const writer& w);

// Logs a failure at the warning level.
void printErr(const xio::Error& err);
