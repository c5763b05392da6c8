// The signal watcher of the run: a thread reading the watched signals from a
// signalfd, and the state an interrupt cleans up.
#include "cmd/tampxz/signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "internal/xlog/xlog.h"

namespace signals {
namespace {

constexpr int watchedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU};

struct watcher {
  std::mutex mu;
  std::string tmp;                                      // guarded by mu
  std::string operand;                                  // guarded by mu
  std::vector<std::pair<Hook, std::function<void()>>> hooks;  // guarded by mu, oldest first
  Hook lastHook = 0;                                    // guarded by mu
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
// failure is ignored) and runs the hooks, newest first.
void cleanUp() {
  watcher& s = w();
  if (!s.tmp.empty()) (void)::unlink(s.tmp.c_str());
  s.tmp.clear();
  for (auto it = s.hooks.rbegin(); it != s.hooks.rend(); ++it) it->second();
}

// Ends the run for sig after cleaning up. The lock is held until the end, so
// the main thread changes nothing more.
[[noreturn]] void interrupted(int sig) {
  watcher& s = w();
  s.mu.lock();
  cleanUp();
  if (sig == SIGXCPU) {
    // Not the user's interrupt: the operand fails for want of CPU time.
    std::string what = "CPU time limit exceeded";
    xlog::Warn(s.operand.empty() ? what : s.operand + ": " + what);
    ::_exit(1);
  }
  ::_exit(7);
}

bool ignoredAtStart(int sig) {
  struct sigaction sa;
  return ::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN;
}

void closeAll(watcher& s) {
  for (int* fd : {&s.sfd, &s.stop[0], &s.stop[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace

xio::Error Start() {
  watcher& s = w();
  if (s.running) return xio::Error();
  // Beyond the file size limit a write then fails with EFBIG, and the
  // pipeline removes the temporary file as on any failure.
  std::signal(SIGXFSZ, SIG_IGN);
  sigemptyset(&s.set);
  for (int sig : watchedSignals) {
    // An ignored signal (nohup, a script's background job) stays ignored: a
    // blocked signal would be queued for the watcher despite SIG_IGN.
    if (!ignoredAtStart(sig)) sigaddset(&s.set, sig);
  }
  if (int e = pthread_sigmask(SIG_BLOCK, &s.set, &s.old)) {
    return xio::Error::New(std::string("cannot watch signals: ") + std::strerror(e));
  }
  auto fail = [&s](int e) {
    closeAll(s);
    pthread_sigmask(SIG_SETMASK, &s.old, nullptr);
    return xio::Error::New(std::string("cannot start the signal watcher: ") + std::strerror(e));
  };
  s.sfd = ::signalfd(-1, &s.set, SFD_CLOEXEC);
  if (s.sfd < 0 || ::pipe2(s.stop, O_CLOEXEC) != 0) return fail(errno);
  try {
    s.task = std::thread([sfd = s.sfd, stop = s.stop[0]] {
      struct pollfd fds[2] = {{sfd, POLLIN, 0}, {stop, POLLIN, 0}};
      for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if (fds[0].revents & POLLIN) {
          struct signalfd_siginfo si;
          ssize_t k = ::read(sfd, &si, sizeof si);
          interrupted(k == ssize_t(sizeof si) ? int(si.ssi_signo) : SIGINT);
        }
        if (fds[1].revents) return;  // Stop
      }
    });
  } catch (const std::system_error& e) {
    return fail(e.code().value());
  }
  s.running = true;
  return xio::Error();
}

void Stop() {
  watcher& s = w();
  if (!s.running) return;
  s.running = false;
  ::close(s.stop[1]);
  s.stop[1] = -1;
  s.task.join();
  closeAll(s);
  // A signal that came after the watcher's last look finds the run's work
  // done: it is dropped, instead of taking its default action once the mask
  // is restored and ending a finished run as if it had been cut short.
  struct timespec zero = {0, 0};
  while (::sigtimedwait(&s.set, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &s.old, nullptr);
}

void Locked(const std::function<void()>& f) {
  std::lock_guard<std::mutex> lock(w().mu);
  f();
}

void SetTemp(const std::string& name) { w().tmp = name; }
void ClearTemp() { w().tmp.clear(); }

void RemoveTemp() {
  std::lock_guard<std::mutex> lock(w().mu);
  if (!w().tmp.empty()) (void)::unlink(w().tmp.c_str());
  w().tmp.clear();
}

void SetOperand(const std::string& name) {
  std::lock_guard<std::mutex> lock(w().mu);
  w().operand = name;
}

Hook AtInterrupt(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(w().mu);
  watcher& s = w();
  s.hooks.emplace_back(++s.lastHook, std::move(f));
  return s.lastHook;
}

void RemoveHook(Hook h) {
  std::lock_guard<std::mutex> lock(w().mu);
  auto& hooks = w().hooks;
  for (auto it = hooks.begin(); it != hooks.end(); ++it) {
    if (it->first == h) {
      hooks.erase(it);
      return;
    }
  }
}

void CheckBrokenPipe() {
  watcher& s = w();
  if (!s.running || !sigismember(&s.set, SIGPIPE)) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  struct timespec zero = {0, 0};
  // Whether the copy or the finishing of the output met it, a broken pipe
  // on the output is an interruption of the operand: the status must not
  // depend on how much of the output the compressor held back until its end
  // (all of it, with threads).
  if (::sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) interrupted(SIGPIPE);
}

}  // namespace signals
