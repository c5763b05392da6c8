// Durability in batches: an input is deleted only after its output is on
// stable storage, and that holds after any crash. Outputs are renamed into
// place at once; a batch of them is made durable with one sync per file
// system, and only then are their inputs deleted. A batch is flushed when it
// is full, at the end of the run and when an interrupt ends the run.
//
// With syncs off (--no-sync) an input is deleted as soon as its output is in
// place.
#pragma once

#include <string>

#include "internal/xio/error.h"

namespace durability {

// Turns the syncs on or off for the run; registers the flush with the
// signal watcher so that an interrupt flushes the pending batch.
void Init(bool sync);
bool Syncing();

// Notes an output renamed into place; its file system is synced with the
// batch. May flush a full batch.
xio::Error Renamed(const std::string& target, int64_t bytes);
// Deletes input once the outputs renamed so far are durable (at once
// without syncs; then its error is returned).
xio::Error DeleteInput(const std::string& input);
// True if path waits in the batch for deletion.
bool Pending(const std::string& path);

// Syncs the pending outputs and deletes their inputs; failures are logged.
// Returns false if any failed since the run began.
bool Flush();

// How the batch reaches the system, replaceable by tests of the ordering:
// syncfs on a descriptor of the file system, and unlink of an input.
struct fileSystem {
  virtual ~fileSystem() = default;
  virtual int Sync(int fd) = 0;
  virtual int Unlink(const std::string& path) = 0;
};
void SetFileSystem(fileSystem* fs);

}  // namespace durability
