#include "xz/workers.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include "internal/xlog/xlog.h"

namespace xz {

const xio::Error errNoMemory = xio::Error::New("cannot allocate memory");

int32_t availableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? int32_t(n) : 1;
}

int32_t maxWorkers() {
  constexpr int32_t limit = 16384;
  return std::min(limit, 2 * availableCores());
}

workerPool::workerPool(int32_t n) : max_(std::clamp(n, 1, maxWorkers())) {}

workerPool::~workerPool() {
  if (threads_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool workerPool::startThread() {
  // The threads inherit the creator's signal mask: block everything but
  // SIGPROF while they are made, so that a signal meant for the program (an
  // interrupt, a broken pipe) is never delivered to a worker, while a
  // profiler's samples still land where the time is spent.
  sigset_t mask, old;
  sigfillset(&mask);
  sigdelset(&mask, SIGPROF);
  pthread_sigmask(SIG_BLOCK, &mask, &old);
  bool ok = true;
  try {
    threads_.emplace_back([this] { run(); });
  } catch (const std::system_error& e) {
    ok = false;
    refused_ = true;
    if (threads_.empty()) {
      xlog::Warn(std::string("cannot start a thread (") + std::strerror(e.code().value()) +
                 "): using one thread");
    } else {
      size_t n = threads_.size();
      xlog::Warn(std::string("cannot start more than ") + std::to_string(n) + (n == 1 ? " thread (" : " threads (") +
                 std::strerror(e.code().value()) + "): going on with " + (n == 1 ? "it" : "them"));
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void workerPool::add(std::function<void()> job, bool first) {
  bool more;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (first) {
      jobs_.push_front(std::move(job));
    } else {
      jobs_.push_back(std::move(job));
    }
    more = size_t(idle_) < jobs_.size();
  }
  // A job put first is short (the reader frees blocks so): it waits for a
  // thread there is rather than make one.
  if (more && !first && !refused_ && int32_t(threads_.size()) < max_) startThread();
  if (!threads_.empty()) {
    cv_.notify_one();
    return;
  }
  // No worker at all: the job runs here, in order with the others.
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (jobs_.empty()) return;
      next = std::move(jobs_.front());
      jobs_.pop_front();
    }
    next();
  }
}

void workerPool::Submit(std::function<void()> job) { add(std::move(job), false); }

void workerPool::SubmitFirst(std::function<void()> job) { add(std::move(job), true); }

void workerPool::Finish() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    finish_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void workerPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      idle_++;
      cv_.wait(lock, [this] { return stop_ || finish_ || !jobs_.empty(); });
      idle_--;
      if (stop_ || jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace xz
