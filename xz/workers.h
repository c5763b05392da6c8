// A fixed set of worker threads that run submitted jobs, for the parallel
// writer and reader. Workers take no asynchronous signals: those stay with
// the threads of the program that created them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace xz {

// The number of cores this process may run on (at least 1).
int32_t availableCores();

class workerPool {
 public:
  // Starts n threads (n >= 1).
  explicit workerPool(int32_t n);
  // Drops the jobs not yet started, waits for the running ones and joins the
  // threads.
  ~workerPool();
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  // Queues job; some worker runs it soon.
  void Submit(std::function<void()> job);
  // Queues job before every job not yet started.
  void SubmitFirst(std::function<void()> job);
  // Runs the jobs still queued, then joins the threads; the pool takes no
  // more jobs.
  void Finish();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool stop_ = false;
  bool finish_ = false;  // stop once the queue is empty
  std::vector<std::thread> threads_;
};

}  // namespace xz
