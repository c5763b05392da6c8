// The signal task: while an operand is copied, SIGINT and SIGPIPE remove the
// temporary output file and end the process with status 7.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "cmd/tampxz/pipeline.h"
#include "internal/xio/fatal.h"

namespace {

[[noreturn]] void interrupted(const std::string& tmp) {
  // The file is removed without closing it; a failure is ignored.
  if (!tmp.empty()) (void)::unlink(tmp.c_str());
  ::_exit(7);
}

}  // namespace

quitSignalHandler::quitSignalHandler(const writer& w) : tmp_(w.tmpFile()) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGPIPE);
  // Blocked signals wait for the task instead of taking their default
  // action; the task thread inherits the mask.
  if (int e = pthread_sigmask(SIG_BLOCK, &set_, &old_)) xio::Panicf("pthread_sigmask: %d", e);
  sfd_ = ::signalfd(-1, &set_, SFD_CLOEXEC);
  if (sfd_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) xio::Panicf("signal task: errno %d", errno);
  running_ = true;
  task_ = std::thread([sfd = sfd_, stop = stop_[0], tmp = tmp_] {
    struct pollfd fds[2] = {{sfd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      if (fds[0].revents & POLLIN) interrupted(tmp);
      if (fds[1].revents) return;  // the stop notification
    }
  });
}

void quitSignalHandler::Stop() {
  if (!running_) return;
  running_ = false;
  ::close(stop_[1]);
  task_.join();
  ::close(stop_[0]);
  ::close(sfd_);
  // A broken pipe raised by the main thread's own write is pending on that
  // thread, where the task cannot see it: take it here.
  struct timespec zero = {0, 0};
  if (::sigtimedwait(&set_, nullptr, &zero) > 0) interrupted(tmp_);
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

std::unique_ptr<quitSignalHandler> signalHandler(const writer& w) {
  return std::make_unique<quitSignalHandler>(w);
}
