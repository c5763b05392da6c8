// What -v reports about an operand: a progress line on a terminal while it
// is copied, and a summary line after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cmd/tampxz/options.h"
#include "cmd/tampxz/osfile.h"
#include "internal/xio/io.h"

// The byte counts of an operand so far.
struct ioCounts {
  int64_t inFile = 0;        // read from the input file (compressed data when decompressing)
  int64_t compressed = 0;    // of the compressed side
  int64_t uncompressed = 0;  // of the uncompressed side
};

// The size of f if it is a regular file, else -1.
int64_t inputSize(const osFile& f);

class progressMeter {
 public:
  // name is the operand as shown; inSize the input's size, -1 if unknown.
  // Summary and progress lines follow the options (-v, -q) and, for the
  // progress line, whether standard error is a terminal.
  progressMeter(const options& o, std::string name, int64_t inSize);
  progressMeter(const progressMeter&) = delete;
  progressMeter& operator=(const progressMeter&) = delete;
  ~progressMeter() { done(); }

  // Called after each block: redraws the progress line when about half a
  // second has passed since the last time. Otherwise it only reads the clock.
  void tick(const ioCounts& c) {
    if (live_) redraw(c);
  }
  // Erases the progress line; with success, logs the summary line.
  void done(const ioCounts& c, bool success);

 private:
  void redraw(const ioCounts& c);
  // Erases the progress line and stops drawing; idempotent.
  void done();
  // With the signal watcher's lock held (an interrupt erases the line too).
  void eraseLocked();
  double elapsed() const;

  std::string name_;
  int64_t inSize_;
  bool decompress_;
  bool live_;  // progress lines wanted
  using clock = std::chrono::steady_clock;
  clock::time_point start_, next_;
  size_t shown_ = 0;  // length of the progress line on the screen; under the signal lock
  uint64_t hook_ = 0;  // the signal watcher's hook that erases the line
};

// A sink in front of an operand's writer that counts the uncompressed bytes
// the copy hands it and lets the meter redraw after each block. The input
// file's count is the position in the input; the compressed side is the
// input file when decompressing and the output file when compressing.
class meteredWriter : public xio::Writer {
 public:
  meteredWriter(xio::Writer* w, progressMeter* m, const osFile* in, const osFile* compressed)
      : w_(w), m_(m), in_(in), compressed_(compressed) {}
  xio::IOResult Write(std::span<const uint8_t> p) override {
    xio::IOResult r = w_->Write(p);
    uncompressed_ += int64_t(r.n);
    m_->tick(counts());
    return r;
  }
  ioCounts counts() const { return {in_->moved(), compressed_->moved(), uncompressed_}; }

 private:
  xio::Writer* w_;
  progressMeter* m_;
  const osFile* in_;
  const osFile* compressed_;
  int64_t uncompressed_ = 0;
};
