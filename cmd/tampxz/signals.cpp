// The signal watcher of the run: a thread reading the watched signals from a
// signalfd, and the state an interrupt cleans up.
#include "cmd/tampxz/signals.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "internal/xio/fatal.h"

namespace signals {
namespace {

constexpr int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

struct watcher {
  std::mutex mu;
  std::string tmp;                   // guarded by mu
  std::function<void()> atInterrupt;  // guarded by mu
  sigset_t set;
  sigset_t old;
  int sfd = -1;
  int stop[2] = {-1, -1};
  std::thread task;
  bool running = false;
};

watcher& w() {
  static watcher* it = new watcher;  // never destroyed: the task may outlive main's statics
  return *it;
}

// With the lock held: removes the temporary file (without closing it; a
// failure is ignored) and runs the registered clean-up.
void cleanUp() {
  watcher& s = w();
  if (!s.tmp.empty()) (void)::unlink(s.tmp.c_str());
  s.tmp.clear();
  if (s.atInterrupt) s.atInterrupt();
}

[[noreturn]] void interrupted() {
  w().mu.lock();  // held until the end, so the main thread changes nothing more
  cleanUp();
  ::_exit(7);
}

bool ignoredAtStart(int sig) {
  struct sigaction sa;
  return ::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN;
}

}  // namespace

void Start() {
  watcher& s = w();
  if (s.running) return;
  // Beyond the file size limit a write then fails with EFBIG, and the
  // pipeline removes the temporary file as on any failure.
  std::signal(SIGXFSZ, SIG_IGN);
  sigemptyset(&s.set);
  for (int sig : watchedSignals) {
    // An ignored signal (nohup, a script's background job) stays ignored: a
    // blocked signal would be queued for the watcher despite SIG_IGN.
    if (!ignoredAtStart(sig)) sigaddset(&s.set, sig);
  }
  if (int e = pthread_sigmask(SIG_BLOCK, &s.set, &s.old)) xio::Panicf("pthread_sigmask: %d", e);
  s.sfd = ::signalfd(-1, &s.set, SFD_CLOEXEC);
  if (s.sfd < 0 || ::pipe2(s.stop, O_CLOEXEC) != 0) xio::Panicf("signal watcher: errno %d", errno);
  s.running = true;
  s.task = std::thread([sfd = s.sfd, stop = s.stop[0]] {
    struct pollfd fds[2] = {{sfd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (fds[0].revents & POLLIN) interrupted();
      if (fds[1].revents) return;  // Stop
    }
  });
}

void Stop() {
  watcher& s = w();
  if (!s.running) return;
  s.running = false;
  ::close(s.stop[1]);
  s.task.join();
  ::close(s.stop[0]);
  ::close(s.sfd);
  pthread_sigmask(SIG_SETMASK, &s.old, nullptr);
}

void Locked(const std::function<void()>& f) {
  std::lock_guard<std::mutex> lock(w().mu);
  f();
}

void SetTemp(const std::string& name) { w().tmp = name; }
void ClearTemp() { w().tmp.clear(); }

void AtInterrupt(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(w().mu);
  w().atInterrupt = std::move(f);
}

void CheckBrokenPipe(bool copying) {
  watcher& s = w();
  if (!s.running || !sigismember(&s.set, SIGPIPE)) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  struct timespec zero = {0, 0};
  if (::sigtimedwait(&pipe, nullptr, &zero) != SIGPIPE) return;
  if (copying) interrupted();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    cleanUp();
  }
  std::signal(SIGPIPE, SIG_DFL);
  ::raise(SIGPIPE);  // pending on this thread until unblocked
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  ::_exit(128 + SIGPIPE);  // not reached
}

}  // namespace signals
