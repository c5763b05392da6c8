#include "cmd/tampxz/environment.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/gflag/flag.h"
#include "internal/xio/format.h"
#include "internal/xlog/xlog.h"

namespace {

// Takes everything and keeps nothing: the parser's own report of an error
// would name the program, not the variable.
class discard : public xio::Writer {
 public:
  xio::IOResult Write(std::span<const uint8_t> p) override { return {p.size(), xio::Error()}; }
};

// Words separated by blanks, tabs and line ends; no quoting, as in xz.
std::vector<std::string> words(const char* s) {
  std::vector<std::string> out;
  std::string w;
  for (; *s; s++) {
    if (*s == ' ' || *s == '\t' || *s == '\n') {
      if (!w.empty()) out.push_back(std::move(w));
      w.clear();
    } else {
      w += *s;
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

void parseVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return;
  std::vector<std::string> args = words(value);
  if (args.empty()) return;
  gflag::FlagSet& set = *gflag::CommandLine;
  discard sink;
  const std::string setName = set.Name();
  set.Init(setName, gflag::ContinueOnError);
  set.SetOutput(&sink);
  set.Usage = [] {};
  xio::Error err = set.Parse(std::move(args));
  set.Usage = nullptr;
  set.SetOutput(nullptr);
  set.Init(setName, gflag::ExitOnError);
  if (err) xlog::Fatalf("%s: %s", name, err.c_str());
  if (set.NArg() > 0) {
    xlog::Fatalf("%s: only options are allowed here, not %s", name, xio::Quote(set.Args()[0]).c_str());
  }
}

}  // namespace

void parseEnvironmentOptions() {
  parseVariable("TAMPXZ_DEFAULTS");
  parseVariable("TAMPXZ_OPT");
}
