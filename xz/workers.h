// A set of worker threads that run submitted jobs, for the parallel writer
// and reader. Threads are started as the jobs need them, up to a limit, so a
// small input costs one thread however many were allowed. Workers take no
// asynchronous signals but SIGPROF, with which a CPU profiler samples the
// threads that do the work; the others stay with the threads of the program
// that created them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/xio/error.h"

namespace xz {

// The number of cores this process may run on (at least 1).
int32_t availableCores();

// The most workers a pool runs: twice the available cores (more only share
// the same cores and hold more memory), and never more than 16384.
int32_t maxWorkers();

// The error of a job that could not get the memory it needed.
extern const xio::Error errNoMemory;

class workerPool {
 public:
  // Runs jobs on at most n threads (n >= 1, and at most maxWorkers()).
  // A thread is started when a job is submitted and every thread started
  // so far is busy. When a thread cannot be started, the pool goes on with
  // those it has (and says so once, at the warning level); when it has
  // none, it runs each job in the submitting thread.
  explicit workerPool(int32_t n);
  // Drops the jobs not yet started, waits for the running ones and joins the
  // threads.
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  // Queues job; some worker runs it soon. Called by one thread, the pool's
  // owner.
  void Submit(std::function<void()> job);
  // Queues job before every job not yet started. For short jobs: it starts
  // no thread of its own (without any thread it runs at once, here).
  void SubmitFirst(std::function<void()> job);
  // Runs the jobs still queued, then joins the threads; the pool takes no
  // more jobs.
  void Finish();

  // The threads started so far.
  int32_t Threads() const { return int32_t(threads_.size()); }

 private:
  void add(std::function<void()> job, bool first);
  // Starts one more thread; false if the system refused it.
  bool startThread();
  void run();

  int32_t max_;
  bool refused_ = false;  // a thread could not be started: start no more
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  int32_t idle_ = 0;  // threads waiting for a job
  bool stop_ = false;
  bool finish_ = false;  // stop once the queue is empty
  std::vector<std::thread> threads_;  // touched by the owner only
};

}  // namespace xz
