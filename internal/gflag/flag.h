// Command-line option parser: long options (--name, --name=value, --name
// value), clusters of one-letter options (-abc), options with a required, an
// optional or no argument, counting options, a family of numbered preset
// options writing one variable, and "--" ending option processing. Options and
// operands may be mixed; parsing removes the options and leaves the operands
// in their order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "internal/xio/error.h"
#include "internal/xio/io.h"

namespace gflag {

// What Parse does after reporting an error.
enum ErrorHandling : int32_t {
  ContinueOnError = 0,  // return the error
  ExitOnError = 1,      // end the process with status 2
  PanicOnError = 2,     // stop with a fatal internal error
};

// Whether an option takes an argument.
enum HasArg : int32_t {
  RequiredArg = 0,  // an argument must follow
  NoArg = 1,        // never takes an argument
  OptionalArg = 2,  // the next word is its argument only if Set accepts it
  InlineArg = 3,    // an argument only after "=" (--name=value); a following
                    // word is never taken, so it stays an operand
  AttachedArg = 4,  // required, as RequiredArg; in a cluster the rest of the
                    // cluster is the argument when there is one (-T4 as -T 4)
};

// The variable behind an option.
class Value {
 public:
  virtual ~Value() = default;
  // The current value.
  virtual std::variant<bool, int64_t, std::string> Get() const = 0;
  // Parses s and stores it.
  virtual xio::Error Set(const std::string& s) = 0;
  // The current value as text.
  virtual std::string String() const = 0;
  // The action of the option given without an argument.
  virtual void Update() = 0;
};

// The value kinds. boolValue and intValue write the caller's variable;
// stringValue restores its registration default on Update; presetValue
// stores its own number on Update.
std::unique_ptr<Value> boolValue(bool* p);
std::unique_ptr<Value> intValue(int32_t* p);
std::unique_ptr<Value> stringValue(std::string* p, std::string value);
std::unique_ptr<Value> presetValue(int32_t* p, int32_t preset);

// Boolean and integer text parsing as the values use it. Errors quote the
// text and say "invalid syntax" or "value out of range"; on a range error the
// result is the nearest representable value, on a syntax error 0.
xio::Result<bool> parseBool(const std::string& s);
xio::Result<int32_t> parseInt(const std::string& s);

// One registered option.
struct Flag {
  std::string Name;        // long name, may be empty
  std::string Shorthands;  // one-character names, may be empty
  HasArg hasArg;
  std::shared_ptr<Value> value;
};

// One help line: the option's names as shown, and its description.
struct line {
  std::string flags;
  std::string usage;
};
using lines = std::vector<line>;

// The help-line text of an option: "-c, --stdout", "-F, --format=auto".
std::string lineFlags(const std::string& name, const std::string& shorthands,
                      const std::string& defaultValue);

// Writes the lines sorted by flags, aligned: two blanks, flags padded to the
// widest, two blanks, usage. Returns the bytes written and the first error.
xio::Result<int64_t> writeLines(xio::Writer* w, const lines& ls);

class FlagSet {
 public:
  FlagSet(std::string name, ErrorHandling errorHandling) { Init(std::move(name), errorHandling); }
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Sets the name and the error handling.
  void Init(std::string name, ErrorHandling errorHandling);

  // Registration: each stores the default into *p, adds a help line and
  // registers the option. Registration errors are programming errors and stop
  // the program.
  void BoolVarP(bool* p, const std::string& name, const std::string& shorthands, bool value,
                const std::string& usage);
  void CounterVarP(int32_t* p, const std::string& name, const std::string& shorthands,
                   int32_t value, const std::string& usage);
  void StringVarP(std::string* p, const std::string& name, const std::string& shorthands,
                  const std::string& value, const std::string& usage);
  // The kind of argument BoolVarP and CounterVarP register their options
  // with from now on: OptionalArg (the default) or InlineArg.
  void SetSwitchArg(HasArg hasArg) { switchArg = hasArg; }
  // Options -start ... -end, all writing *p; a set has at most one family.
  void PresetVar(int32_t* p, int32_t start, int32_t end, int32_t value, const std::string& usage);
  // A one-byte name is a shorthand, a longer one a long name.
  void Var(std::shared_ptr<Value> value, const std::string& name, HasArg hasArg);
  void VarP(std::shared_ptr<Value> value, const std::string& name, const std::string& shorthands,
            HasArg hasArg);

  // Parses the arguments (without the program name). Afterwards Args() holds
  // the operands in their order. An error is reported on the output, followed
  // by the usage text, then handled as errorHandling says.
  xio::Error Parse(std::vector<std::string> arguments);

  bool Parsed() const { return parsed; }
  size_t NArg() const { return args.size(); }
  const std::vector<std::string>& Args() const { return args; }
  void SetOutput(xio::Writer* w) { output = w; }
  // Where messages go: the set's output, or standard error.
  xio::Writer* Output();
  const std::string& Name() const { return name; }
  // Every registered long name and shorthand, as looked up (without dashes).
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const auto& [key, flag] : formal) n.push_back(key);
    return n;
  }

  // Writes the help lines to the output.
  void PrintDefaults();

  // This set's own usage printer; empty means the default one.
  std::function<void()> Usage;

 private:
  xio::Result<size_t> parseArg(size_t i);
  xio::Error processExtraFlagArg(const Flag& flag, size_t i);
  xio::Result<std::shared_ptr<Flag>> lookupLongOption(const std::string& name);
  xio::Result<std::shared_ptr<Flag>> lookupShortOption(char32_t r);
  void removeArg(size_t i);
  void setFormal(const std::string& name, std::shared_ptr<Flag> flag);
  void addLine(std::string flags, const std::string& usage);
  void usage();
  void defaultUsage();
  [[noreturn]] void panicf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  std::string name;
  bool parsed = false;
  std::map<std::string, std::shared_ptr<Flag>> actual;  // kept for the record; unused
  std::map<std::string, std::shared_ptr<Flag>> formal;
  gflag::lines lines_;
  std::vector<std::string> args;
  xio::Writer* output = nullptr;  // nullptr means standard error
  ErrorHandling errorHandling = ContinueOnError;
  bool preset = false;
  HasArg switchArg = OptionalArg;
};

// A new option set.
std::unique_ptr<FlagSet> NewFlagSet(std::string name, ErrorHandling errorHandling);

// The default set, named after the program with ExitOnError; replaceable.
extern std::unique_ptr<FlagSet> CommandLine;

// The usage function for CommandLine; the default writes "Usage of <program>:"
// and the help lines to CommandLine's output. Replaceable.
extern std::function<void()> Usage;

// The same operations on CommandLine.
void BoolVarP(bool* p, const std::string& name, const std::string& shorthands, bool value,
              const std::string& usage);
void CounterVarP(int32_t* p, const std::string& name, const std::string& shorthands, int32_t value,
                 const std::string& usage);
void StringVarP(std::string* p, const std::string& name, const std::string& shorthands,
                const std::string& value, const std::string& usage);
void PresetVar(int32_t* p, int32_t start, int32_t end, int32_t value, const std::string& usage);
xio::Error Parse(std::vector<std::string> arguments);
void PrintDefaults();

}  // namespace gflag
