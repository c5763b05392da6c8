// Durability in batches: an input is deleted only after its output is on
// stable storage, and that holds after any crash. Outputs are renamed into
// place at once; a batch of them is made durable with one sync per file
// system, and only then are their inputs deleted, each only if its name
// still holds the file that was read, unchanged. A batch is flushed when it
// is full, at the end of the run and when an interrupt ends the run.
//
// syncfs reports only the write-back errors recorded after its descriptor
// was opened, so the batch opens its handle on a file system before the
// first of its outputs there is created. Where no handle can be opened (a
// directory without read permission), the output is synced through its own
// descriptor right after its rename.
//
// With syncs off (--no-sync) an input is deleted as soon as its output is in
// place, under the same check.
#pragma once

#include <cstdint>
#include <string>

#include "cmd/tampxz/identity.h"
#include "internal/xio/error.h"

namespace durability {

// Turns the syncs on or off for the run; registers the flush with the
// signal watcher so that an interrupt flushes the pending batch.
void Init(bool sync);
bool Syncing();

// What Begin tells Installed: whether the batch holds a handle on the
// output's file system, opened before the output was created, and which
// batch that was.
struct token {
  bool covered = false;
  uint64_t batch = 0;
};

// Called before an output is created in the directory dir: takes a handle
// on its file system for the pending batch unless the batch has one.
token Begin(const std::string& dir);
// Notes the output name renamed into place; fd is a descriptor of it, open
// since before it was written. An output the batch does not cover (see
// token) is synced through fd at once; its failure is returned. May flush a
// full batch.
xio::Error Installed(const token& t, int fd, const std::string& name, int64_t bytes);
// Deletes input once the outputs installed so far are durable, if its name
// then still holds the file id describes, unchanged; otherwise keeps it
// with a warning. Without syncs this happens at once, and an error of the
// deletion is returned. decompressed says which way the input was read,
// for the warning.
xio::Error DeleteInput(const std::string& input, const fileIdentity& id, bool decompressed);
// True if path names a file that waits in the batch for deletion.
bool Pending(const std::string& path);

// Syncs the pending outputs and deletes their inputs; failures are logged.
// Returns the run's status so far from the batches: 1 if a sync or a
// deletion failed since the run began, else 2 if an input was kept because
// it changed, else 0.
int Flush();

// How the batch reaches the system, replaceable by tests of the ordering:
// opening a directory as the handle on its file system, syncfs on a
// descriptor (the handle, or an output's own), and unlink of an input.
struct fileSystem {
  virtual ~fileSystem() = default;
  virtual int OpenDir(const std::string& path) = 0;
  virtual int Sync(int fd) = 0;
  virtual int Unlink(const std::string& path) = 0;
};
void SetFileSystem(fileSystem* fs);

}  // namespace durability
