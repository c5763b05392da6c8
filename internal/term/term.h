// Whether a standard handle is an interactive terminal.
#pragma once

#include <cstdint>

namespace term {

// True exactly when the descriptor fd refers to a terminal. A value that is
// no open descriptor (such as all bits set) is no terminal.
bool IsTerminal(uintptr_t fd);

}  // namespace term
