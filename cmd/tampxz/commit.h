// The commit of one operand's output file. It holds the rule "an input is
// deleted only when its output is durable and the input's name still holds
// the file that was read": the output is written to a temporary file next
// to the target, renamed into place without replacing any other file
// (unless forced), made durable with its batch, and only then is the input
// deleted, if it is unchanged.
#pragma once

#include <memory>
#include <string>

#include "cmd/tampxz/attributes.h"
#include "cmd/tampxz/durability.h"
#include "cmd/tampxz/osfile.h"
#include "internal/xio/error.h"

class commit {
 public:
  // Creates the temporary file for target, exclusively, with exactly the
  // permission bits perm, and registers it with the signal watcher for
  // removal. Its name is tmpName(target, decompress), or a shorter one in
  // the same directory where that name would be too long. With force,
  // Install may replace an existing target.
  static xio::Result<std::unique_ptr<commit>> Begin(const std::string& target, bool decompress,
                                                    uint32_t perm, bool force);
  ~commit();
  commit(const commit&) = delete;
  commit& operator=(const commit&) = delete;

  // The temporary file, to write the output to.
  osFile& file() { return *f_; }
  // Sets a's times and owner on the temporary file, closes it and renames
  // it to the target. Without force an existing name is never replaced: the
  // error is then "target: file exists". The output becomes durable with
  // its batch (or here, when the batch cannot cover it).
  xio::Error Install(const fileAttributes& a);
  // Closes and removes the temporary file unless it was installed.
  xio::Error Abandon();
  // Hands the input in (read from its open file, which fstat described) to
  // deletion once the installed output is durable; see durability.
  xio::Error DeleteInput(const osFile& in);
  // True if err is an error of the rename or the sync, which names its files.
  bool owns(const xio::Error& err) const { return err && err == err_; }

 private:
  commit() = default;
  std::unique_ptr<osFile> f_;
  std::string tmp_;  // empty once renamed or removed
  std::string target_;
  bool decompress_ = false;
  bool force_ = false;
  bool installed_ = false;
  durability::token token_;
  xio::Error err_;
};
