// The pieces of the file pipeline: the input and output of one operand, the
// names and the format lookup.
#pragma once

#include <memory>
#include <string>

#include "cmd/tampxz/attributes.h"
#include "cmd/tampxz/commit.h"
#include "cmd/tampxz/file.h"
#include "cmd/tampxz/flushtimeout.h"
#include "cmd/tampxz/osfile.h"
#include "cmd/tampxz/sparse.h"
#include "cmd/tampxz/options.h"
#include "internal/xio/bufio.h"

// The input side of one operand: the file (or standard input) behind a
// buffered reader, and the decompressor when decompressing.
class fileInput;

class reader : public xio::Reader, public xio::WriterTo {
 public:
  xio::IOResult Read(std::span<uint8_t> p) override { return src_->Read(p); }
  // The source's own WriteTo if it has one (the threaded decompressor writes
  // its blocks from their buffers), else the copy loop.
  xio::Result<int64_t> WriteTo(xio::Writer& w) override { return xio::Copy(w, *src_); }
  // Closes the file. A second call returns errInval. The input is deleted,
  // unless kept, by the output's commit (writer::DeleteInput).
  xio::Error Close();
  // True if the input stays whatever happens (-k, -c).
  bool keep() const { return keep_; }
  // The permission bits for the output: the input's read, write and execute
  // bits for user, group and other, without setuid, setgid and sticky.
  uint32_t Perm() const;
  // The name of the format the input was detected as, empty when compressing.
  const std::string& formatName() const { return format_; }
  // True if err is the input file's own error, which names the file already.
  bool fromFile(const xio::Error& err) const;
  // The open input file.
  const osFile& file() const { return *f_; }
  // Its times and owner as they were when it was opened.
  const fileAttributes& attributes() const { return attrs_; }

 private:
  friend xio::Result<std::unique_ptr<reader>> newReader(const std::string& path, options& o);
  std::unique_ptr<osFile> f_;
  bool open_ = true;
  std::unique_ptr<xio::BufferedReader> br_;
  fileInput* in_ = nullptr;  // br_, when it also reads at offsets
  std::unique_ptr<xio::Reader> dec_;
  xio::Reader* src_ = nullptr;
  bool keep_ = false;
  std::string format_;
  fileAttributes attrs_;
};

// The output side of one operand: a temporary file next to the target (or
// standard output) behind a buffered writer, and the compressor when
// compressing.
class writer : public xio::Writer {
 public:
  xio::IOResult Write(std::span<const uint8_t> p) override { return sink_->Write(p); }
  // With success set: finishes the compressor, flushes, and commits the
  // file (see commit: closed and renamed to the target without replacing
  // another file unless forced). Without, or when any of that fails: closes
  // and removes the temporary file. A second call returns errInval.
  xio::Error Close();
  void SetSuccess() { success_ = true; }
  // After a successful Close: hands the input, read from in, to deletion
  // once this output is durable and only if in's name still holds the file
  // that was read. Nothing for standard output.
  xio::Error DeleteInput(const osFile& in) { return commit_ ? commit_->DeleteInput(in) : xio::Error(); }
  // True if err is the output file's own error, which names the file already.
  bool fromFile(const xio::Error& err) const {
    return f_ && (err == f_->lastError() || (commit_ && commit_->owns(err)));
  }
  // The open output file (or standard output).
  const osFile& file() const { return *f_; }
  // Times and owner for the output file, set on the temporary file before it
  // is renamed into place.
  void KeepAttributes(const fileAttributes& a) { attrs_ = a; }

 private:
  friend xio::Result<std::unique_ptr<writer>> newWriter(const std::string& path, uint32_t perm,
                                                        options& o);
  std::unique_ptr<osFile> stdout_;   // standard output, or
  std::unique_ptr<commit> commit_;  // the temporary file and its way into place
  osFile* f_ = nullptr;             // the one of them written to
  bool open_ = true;
  std::string name_;  // the target, or "-"
  std::unique_ptr<sparseWriter> sparse_;  // between bw_ and f_ when decompressing to a file
  std::unique_ptr<flushTimer> flusher_;   // in front of cmp_ with --flush-timeout
  std::unique_ptr<xio::BufferedWriter> bw_;
  std::unique_ptr<xio::WriteCloser> cmp_;
  xio::Writer* sink_ = nullptr;
  bool success_ = false;
  fileAttributes attrs_;

  xio::Error finish();
  xio::Error removeTmp();
};

xio::Result<std::unique_ptr<reader>> newReader(const std::string& path, options& o);
xio::Result<std::unique_ptr<osFile>> openFile(const std::string& path, const options& o);
xio::Result<std::unique_ptr<writer>> newWriter(const std::string& path, uint32_t perm, options& o);

xio::Result<std::string> targetName(const std::string& path, const options& o);
// The temporary name of the output for target: target followed by
// tmpSuffix(decompress).
std::string tmpName(const std::string& path, bool decompress);
std::string tmpSuffix(bool decompress);
// A template for mkostemps where tmpName(target) would be longer than a name
// may be: the target's name cut short, six characters to fill in and the
// suffix, in the target's directory.
std::string shortTmpTemplate(const std::string& target, bool decompress);
// The directory part of path ("." for none) and its last element.
std::string dirName(const std::string& path);
std::string lastElement(const std::string& path);

// The registry entry to read with (detected afresh for each input with
// "auto"; its name goes to *name) or to write with.
xio::Result<const format*> readerFormat(xio::BufferedReader* br, const options& o,
                                        std::string* name = nullptr);
xio::Result<const format*> writerFormat(const options& o);
xio::Result<std::unique_ptr<xio::Reader>> newDecompressor(xio::BufferedReader* br, options& o,
                                                          std::string* name = nullptr);
xio::Result<std::unique_ptr<xio::WriteCloser>> newCompressor(xio::BufferedWriter* w, options& o);

// Logs a failure at the warning level.
void printErr(const xio::Error& err);

// How messages name an operand: standard input is "(stdin)".
std::string displayName(const std::string& path);
