#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "cmd/tampxz/main.h"
#include "cmd/tampxz/signals.h"
#include "internal/xlog/xlog.h"

namespace {

// Descriptors 0, 1 and 2 are made sure to be open (on /dev/null where they
// were closed) before anything else is opened, the static initialisers of
// every component included: a file or the signal watcher's descriptor that
// took one of their numbers would be read as input, written with the output
// or filled with messages. Without /dev/null the run cannot be made safe and
// ends at once.
__attribute__((constructor(101))) void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd, since those below it are open.
    int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got != fd) ::_exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    // Outside any operand (the operands' own failures are caught with them).
    signals::RemoveTemp();
    xlog::Warn("cannot allocate memory");
    return 1;
  }
}
