// The entry point: invocation name, options, help, licence and version
// output, log levels, the terminal refusal and the operand loop.
#include "cmd/tampxz/main.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <fcntl.h>
#include <unistd.h>

#include "cmd/tampxz/checkwarn.h"
#include "cmd/tampxz/durability.h"
#include "cmd/tampxz/environment.h"
#include "cmd/tampxz/file.h"
#include "cmd/tampxz/filelist.h"
#include "cmd/tampxz/licenses.h"
#include "cmd/tampxz/modes.h"
#include "cmd/tampxz/options.h"
#include "cmd/tampxz/range.h"
#include "cmd/tampxz/osfile.h"
#include "cmd/tampxz/pipeline.h"
#include "cmd/tampxz/profiler.h"
#include "cmd/tampxz/signals.h"
#include "cmd/tampxz/version.h"
#include "internal/gflag/flag.h"
#include "internal/term/term.h"
#include "internal/xio/fd.h"
#include "internal/xlog/xlog.h"

namespace {

// The last element of a path: trailing slashes dropped, "." for an empty
// path and "/" for one made only of slashes.
std::string baseName(std::string p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Applies what the invocation name implies; unknown names change nothing.
void applyInvocationName(const std::string& cmdName, options& o) {
  if (cmdName == "lzma" || cmdName == "tamplzma") {
    o.format = "lzma";
  } else if (cmdName == "unxz" || cmdName == "untampxz") {
    o.decompress = true;
  } else if (cmdName == "xzcat" || cmdName == "tampxzcat") {
    o.decompress = true;
    o.stdout_ = true;
  } else if (cmdName == "unlzma" || cmdName == "untamplzma") {
    o.format = "lzma";
    o.decompress = true;
  } else if (cmdName == "lzcat" || cmdName == "tamplzcat") {
    o.format = "lzma";
    o.decompress = true;
    o.stdout_ = true;
  }
}

xio::FdFile stdoutFile(1, "/dev/stdout", false);
xio::FdFile stderrFile(2, "/dev/stderr", false);

// One operand; false if it failed. An exception out of its processing (no
// memory for a buffer, a resource the system refused) fails it like any
// other error: the message names it, its temporary file is removed and its
// input stays.
bool runOperand(const std::string& operand, options& o) {
  std::string reason;
  try {
    return !(o.test ? testFile(operand, o) : processFile(operand, o));
  } catch (const std::bad_alloc&) {
    reason = "cannot allocate memory";
  } catch (const std::exception& e) {
    reason = e.what();
  }
  signals::RemoveTemp();
  printErr(userPathError(displayName(operand), xio::Error::New(reason)));
  return false;
}

}  // namespace

int Main(int argc, char** argv) {
  std::string cmdName = baseName(argc > 0 && argv[0] ? argv[0] : "");
  xlog::SetPrefix(cmdName + ": ");
  xlog::SetFlags(0);

  gflag::CommandLine = gflag::NewFlagSet(cmdName, gflag::ExitOnError);
  gflag::Usage = [] {
    (void)usage(&stderrFile);
    std::exit(1);
  };

  options o;
  o.Init();
  applyInvocationName(cmdName, o);
  parseEnvironmentOptions();
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));  // one block, not a series of doublings
  for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
  (void)gflag::CommandLine->Parse(std::move(args));

  if (o.help) {
    (void)usage(&stdoutFile);
    return 0;
  }
  if (o.longHelp) {
    (void)longUsage(&stdoutFile);
    return 0;
  }
  if (o.license) {
    licenses(&stdoutFile);
    return 0;
  }
  if (o.version) {
    if (o.robot) return printRobotVersion(version);
    xlog::Printf("version %s\n", version);
    return 0;
  }

  int32_t flags = xlog::Flags();
  if (o.verbose < 1) {
    flags |= xlog::Lnoprint | xlog::Lnodebug;
  } else if (o.verbose == 1) {
    flags |= xlog::Lnodebug;
  }
  if (o.quiet >= 2) {
    flags |= xlog::Lnopanic | xlog::Lnofatal | xlog::Lnowarn | xlog::Lnoprint | xlog::Lnodebug;
  } else if (o.quiet == 1) {
    flags |= xlog::Lnowarn | xlog::Lnoprint | xlog::Lnodebug;
  }
  xlog::SetFlags(flags);

  if (!o.cpuprofile.empty()) {
    // Created (or truncated) here so that a bad name is reported with the
    // system's reason; the profiler then writes into it.
    int fd = ::open(o.cpuprofile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) xlog::Fatal(xio::ErrnoError("open", o.cpuprofile, errno));
    ::close(fd);
    if (xio::Error err = startProfiler(o.cpuprofile)) xlog::Fatal(err);
  }

  // Testing and listing read compressed data, as decompressing does.
  if (o.test || o.list) o.decompress = true;
  if (xio::Error err = normalizeFormat(o)) {
    stopProfiler();
    xlog::Fatal(err);
  }
  if (xio::Error err = resolveFileOptions(o)) {
    stopProfiler();
    xlog::Fatal(err);
  }
  if (o.infoMemory) {
    stopProfiler();
    return printInfoMemory(o);
  }
  if (xio::Error err = resolveRange(o)) {
    stopProfiler();
    xlog::Fatal(err);
  }

  // The parser's own list, not a copy: with thousands of operands a copy
  // is a few hundred KiB of the run's peak memory.
  static const std::vector<std::string> standardInput{"-"};
  const std::vector<std::string>& given = gflag::CommandLine->Args();
  // --files and --files0 add the names of their list after the command
  // line's; standard input is then never an operand by default.
  std::vector<std::string> withList;
  if (!o.fileList.empty()) {
    withList = given;
    if (o.fileList == "-") {
      for (const std::string& g : given) {
        if (g == "-") {
          stopProfiler();
          xlog::Fatal("standard input cannot be read as data while the file names are read from it");
        }
      }
    }
    if (xio::Error err = readFileList(o.fileList, o.fileListSep, &withList)) {
      stopProfiler();
      xlog::Fatal(err);
    }
  }
  const bool listed = !o.fileList.empty();
  const std::vector<std::string>& operands = listed ? withList : given.empty() ? standardInput : given;
  if (given.empty() && !listed) o.stdout_ = true;

  if (o.list) {
    int status = listFiles(operands, o);
    stopProfiler();
    return status;
  }

  if (o.stdout_ && !o.decompress && !o.force) {
    uintptr_t fd = ::fcntl(1, F_GETFD) == -1 ? ~uintptr_t{0} : 1;
    if (term::IsTerminal(fd)) {
      stopProfiler();
      xlog::Fatal(
          "Compressed data will not be written to a terminal\n"
          "Use -f to force compression. For help type tampxz -h.");
    }
  }

  int exit = 0;
  if (xio::Error err = signals::Start()) {
    stopProfiler();
    xlog::Fatal(err);
  }
  durability::Init(!o.noSync);
  for (const std::string& operand : operands) {
    signals::SetOperand(displayName(operand));
    if (!runOperand(operand, o)) exit = 1;
  }
  signals::SetOperand("");
  // Warnings give status 2 unless something failed, or -Q is given: inputs
  // kept because they changed, data decoded without their checks verified.
  int batches = durability::Flush();
  if (batches == 1) exit = 1;
  if (exit == 0 && (batches == 2 || checkwarn::Any()) && !o.noWarn) exit = 2;
  signals::Stop();
  stopProfiler();
  return exit;
}
