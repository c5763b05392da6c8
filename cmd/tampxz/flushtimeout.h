// --flush-timeout: compressed output that a reader can decode while the
// input is still being written, for logs written through a pipe. When no
// new input arrives for the given time, what was taken so far is flushed
// out of the compressor and the output buffer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/xio/bufio.h"
#include "internal/xio/error.h"
#include "internal/xio/io.h"

namespace xz {
class Writer;
}

class flushTimer : public xio::Writer {
 public:
  // The writer in front of cmp (which must be the serial .xz writer) and of
  // the buffered sink bw it writes to; a flush is due ms milliseconds after
  // the last write. nullptr, with the error, for any other compressor.
  static xio::Result<std::unique_ptr<flushTimer>> New(xio::WriteCloser* cmp, xio::BufferedWriter* bw,
                                                      int32_t ms);
  // Stops the timer; call before the compressor is finished.
  ~flushTimer() override;

  // Writes to the compressor; the error of a flush, if one failed.
  xio::IOResult Write(std::span<const uint8_t> p) override;

 private:
  flushTimer(xz::Writer* cmp, xio::BufferedWriter* bw, int32_t ms) : cmp_(cmp), bw_(bw), ms_(ms) {}
  void run();

  xz::Writer* cmp_;
  xio::BufferedWriter* bw_;
  const int32_t ms_;
  std::mutex mu_;  // guards the compressor, the buffer and the fields below
  std::condition_variable cv_;
  bool dirty_ = false;  // taken since the last flush
  bool stop_ = false;
  std::chrono::steady_clock::time_point last_;
  xio::Error err_;
  std::thread thread_;
};
