// The run's one signal watcher. While the operands are processed, SIGINT,
// SIGTERM, SIGHUP and SIGPIPE remove the temporary output file that exists at
// that moment, run the registered clean-up hooks, and end the process with
// status 7. SIGXCPU (the soft CPU time limit) cleans up the same way and ends
// the run as a failed operand: a message naming it and status 1. A signal
// that was ignored when the program started stays ignored.
//
// The watcher is one thread for the whole run; the signals are blocked in
// every other thread (threads started later inherit that). Changes to what an
// interrupt must clean up are made under the watcher's lock, so an interrupt
// sees the state either before or after a change, never half of it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/xio/error.h"

namespace signals {

// Starts watching; also makes an exceeded file size limit a write error
// instead of a signal that would leave the temporary file behind. An error
// when the watcher cannot be set up (no thread or descriptor to be had).
xio::Error Start();
// Stops watching and restores the signal mask. A watched signal that came
// after the watcher's last look is dropped: the run's work is done.
void Stop();

// Runs f with the watcher's lock held.
void Locked(const std::function<void()>& f);

// The temporary file an interrupt removes; set and cleared under Locked, in
// the same step that creates, renames or removes the file. Empty for none.
void SetTemp(const std::string& name);
void ClearTemp();
// Removes the temporary file still registered, if any: the clean-up of an
// operand whose processing was cut short by an exception.
void RemoveTemp();

// The operand being processed, as messages name it; empty between operands.
void SetOperand(const std::string& name);

// A registered clean-up hook; 0 is none.
using Hook = uint64_t;

// Adds f to the hooks an interrupt runs (with the lock held) after removing
// the temporary file, before the process ends. Hooks run newest first, so
// that what was set up last (a progress line) is taken down before what it
// sits on (the batch of outputs). Returns the handle for RemoveHook.
Hook AtInterrupt(std::function<void()> f);
// Removes the hook h; none and hooks already removed are ignored.
void RemoveHook(Hook h);

// A broken pipe raised by the calling thread's own write stays pending on that
// thread, where the watcher cannot see it. Called after the copy and after the
// output is finished: a pending one ends the run as an interrupt would.
void CheckBrokenPipe();

}  // namespace signals
