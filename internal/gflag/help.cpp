// Help lines and usage output.
#include <algorithm>
#include <cerrno>

#include "internal/gflag/flag.h"
#include "internal/gflag/utf8.h"
#include "internal/xio/bytes.h"
#include "internal/xio/fatal.h"
#include "internal/xio/fd.h"
#include "internal/xio/format.h"

namespace gflag {

namespace {
// Builds the help text and writes it. lineFlags makes the names column when an option is
// registered, writeLines later sorts and aligns the collected lines, and usage picks the printer
// that Parse runs after an error. Output falls back to one shared writer on descriptor 2 for sets
// without a writer of their own. The default set and its usage function are also defined here,
// with free functions that forward to that set.
xio::Writer* stderrWriter() {
  static xio::FdFile f(2, "/dev/stderr", false);
  return &f;
}
}  // namespace

std::string lineFlags(const std::string& name, const std::string& shorthands,
                      const std::string& defaultValue) {
  std::string s;
  for (size_t i = 0; i < shorthands.size();) {
    Rune r = decodeRune(shorthands, i);
    if (!s.empty()) s += ", ";
    s += "-" + encodeRune(r.value);
    i += r.size;
  }
  if (!name.empty()) {
    if (!s.empty()) s += ", ";
    s += "--" + name;
    // The default is attached to the long name, so an option with only shorthands shows none.
    if (!defaultValue.empty()) s += "=" + defaultValue;
  }
  return s;
}

xio::Result<int64_t> writeLines(xio::Writer* w, const lines& ls) {
  lines sorted = ls;
  // "-" sorts before letters and digits, so lines starting with a long name come before those
  // starting with a shorthand.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const line& a, const line& b) { return a.flags < b.flags; });
  size_t width = 0;
  for (const line& l : sorted) width = std::max(width, l.flags.size());
  // The doubled percent signs survive this first pass: a width of 12 gives a "%-12s" column.
  std::string format = xio::Sprintf("  %%-%ds  %%s\n", static_cast<int>(width));
  int64_t n = 0;
  for (const line& l : sorted) {
    std::string text = xio::Sprintf(format.c_str(), l.flags.c_str(), l.usage.c_str());
    xio::IOResult res = w->Write(xio::AsBytes(text));
    // Added before the error check, so the bytes of a partial write are counted too.
    n += static_cast<int64_t>(res.n);
    if (res.err) return {n, res.err};
  }
  return {n, xio::Error()};
}

xio::Writer* FlagSet::Output() { return output ? output : stderrWriter(); }

void FlagSet::PrintDefaults() {
  xio::Result<int64_t> r = writeLines(Output(), lines_);
  if (r.err) panicf("writeLines error %s", r.err.c_str());
}

void FlagSet::defaultUsage() {
  std::string head = name.empty() ? "Usage:\n" : "Usage of " + name + ":\n";
  (void)xio::WriteAll(*Output(), xio::AsBytes(head));
  PrintDefaults();
}

// The set's own printer wins; the global one serves only the set that CommandLine holds at this
// moment.
void FlagSet::usage() {
  if (Usage) {
    Usage();
  } else if (this == CommandLine.get()) {
    gflag::Usage();
  } else {
    defaultUsage();
  }
}

std::unique_ptr<FlagSet> CommandLine = NewFlagSet(program_invocation_name, ExitOnError);

std::function<void()> Usage = [] {
  std::string head = xio::Sprintf("Usage of %s:\n", program_invocation_name);
  (void)xio::WriteAll(*CommandLine->Output(), xio::AsBytes(head));
  CommandLine->PrintDefaults();
};

// These functions use the set CommandLine holds at the time of the call, so options registered
// before it is replaced do not carry over.
void BoolVarP(bool* p, const std::string& name, const std::string& shorthands, bool value,
              const std::string& usage) {
  CommandLine->BoolVarP(p, name, shorthands, value, usage);
}
void CounterVarP(int32_t* p, const std::string& name, const std::string& shorthands, int32_t value,
                 const std::string& usage) {
  CommandLine->CounterVarP(p, name, shorthands, value, usage);
}
void StringVarP(std::string* p, const std::string& name, const std::string& shorthands,
                const std::string& value, const std::string& usage) {
  CommandLine->StringVarP(p, name, shorthands, value, usage);
}
void PresetVar(int32_t* p, int32_t start, int32_t end, int32_t value, const std::string& usage) {
  CommandLine->PresetVar(p, start, end, value, usage);
}
xio::Error Parse(std::vector<std::string> arguments) { return CommandLine->Parse(std::move(arguments)); }
void PrintDefaults() { CommandLine->PrintDefaults(); }

}  // namespace gflag
