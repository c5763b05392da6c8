/*
 * Asks isatty about a descriptor, answering false for values no int can hold.
 */
#include <climits>
#include <unistd.h>

#include "internal/term/term.h"

namespace term {

bool IsTerminal(uintptr_t fd) {
  if (fd > static_cast<uintptr_t>(INT_MAX)) return false;
  return ::isatty(static_cast<int>(fd)) == 1;
}

}  // namespace term
