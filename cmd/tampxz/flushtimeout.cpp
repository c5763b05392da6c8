/*
 * Forwards writes to an .xz compressor and, once they pause, flushes it from a second thread. One
 * mutex keeps the two apart; a failed flush is stored and returned by later writes.
 */
#include "cmd/tampxz/flushtimeout.h"

#include "xz/writer.h"

xio::Result<std::unique_ptr<flushTimer>> flushTimer::New(xio::WriteCloser* cmp, xio::BufferedWriter* bw,
                                                         int32_t ms) {
  auto* x = dynamic_cast<xz::Writer*>(cmp);
  if (x == nullptr) return {nullptr, xio::Error::New("--flush-timeout works only for .xz output")};
  std::unique_ptr<flushTimer> t(new flushTimer(x, bw, ms));
  try {
    t->thread_ = std::thread([p = t.get()] { p->run(); });
  } catch (const std::system_error& e) {
    return {nullptr, xio::Error::Errorf("--flush-timeout: cannot start its thread: %s", e.what())};
  }
  return {std::move(t), xio::Error()};
}

flushTimer::~flushTimer() {
  {
    // Set under the lock, or the notification could fall between run's check and its wait, and
    // join would hang.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  if (thread_.joinable()) thread_.join();
}

xio::IOResult flushTimer::Write(std::span<const uint8_t> p) {
  std::lock_guard<std::mutex> lock(mu_);
  if (err_) return {0, err_};
  xio::IOResult r = cmp_->Write(p);
  dirty_ = true;
  last_ = std::chrono::steady_clock::now();
  cv_.notify_one();
  return r;
}

// Waits for data, then for ms_ without a write, and flushes; the main
// thread meanwhile waits for input without holding the lock.
void flushTimer::run() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (!dirty_ || err_) {
      cv_.wait(lock);
      continue;
    }
    // With ms_ 500, a write at 0 makes 500 due; another at 300 wakes the thread, which then waits
    // until 800.
    auto due = last_ + std::chrono::milliseconds(ms_);
    if (std::chrono::steady_clock::now() < due) {
      cv_.wait_until(lock, due);
      continue;
    }
    // The compressor goes first, since its flush puts more bytes into bw_.
    err_ = cmp_->Flush();
    if (!err_) err_ = bw_->Flush();
    dirty_ = false;
  }
}
