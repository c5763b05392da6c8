// The run's one signal watcher. While the operands are processed, SIGINT,
// SIGTERM, SIGHUP and SIGPIPE remove the temporary output file that exists at
// that moment, run the registered clean-up, and end the process with status
// 7. A signal that was ignored when the program started stays ignored.
//
// The watcher is one thread for the whole run; the signals are blocked in
// every other thread (threads started later inherit that). Changes to what an
// interrupt must clean up are made under the watcher's lock, so an interrupt
// sees the state either before or after a change, never half of it.
#pragma once

#include <functional>
#include <string>

namespace signals {

// Starts watching; also makes an exceeded file size limit a write error
// instead of a signal that would leave the temporary file behind.
void Start();
// Stops watching and restores the signal mask.
void Stop();

// Runs f with the watcher's lock held.
void Locked(const std::function<void()>& f);

// The temporary file an interrupt removes; set and cleared under Locked, in
// the same step that creates, renames or removes the file. Empty for none.
void SetTemp(const std::string& name);
void ClearTemp();

// Clean-up an interrupt runs (with the lock held) after removing the
// temporary file, before the process ends.
void AtInterrupt(std::function<void()> f);

// A broken pipe raised by the calling thread's own write stays pending on that
// thread, where the watcher cannot see it. While copying it counts as an
// interrupt (status 7); afterwards the signal takes its default action.
void CheckBrokenPipe(bool copying);

}  // namespace signals
