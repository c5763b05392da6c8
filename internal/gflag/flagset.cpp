// Registration and parsing of an option set.
#include <cstdarg>
#include <cstdlib>

#include "internal/gflag/flag.h"
#include "internal/gflag/utf8.h"
#include "internal/xio/bytes.h"
#include "internal/xio/fatal.h"
#include "internal/xio/format.h"

namespace gflag {

// Registers options and parses argument lists against them. The typed registration calls store the
// default, add a help line and end in VarP, which enters one shared Flag into the map formal under
// its long name and under each shorthand. Parse then walks args by index: parseArg removes each
// option it meets and passes any argument to its Value, which writes the caller's variable, while
// operands are stepped over and stay. Options must be registered before Parse, and the variables
// must outlive the set, because the values keep pointers to them.
std::unique_ptr<FlagSet> NewFlagSet(std::string name, ErrorHandling errorHandling) {
  return std::make_unique<FlagSet>(std::move(name), errorHandling);
}

void FlagSet::Init(std::string n, ErrorHandling eh) {
  name = std::move(n);
  errorHandling = eh;
}

void FlagSet::panicf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string msg = xio::Vsprintf(format, ap);
  va_end(ap);
  if (!name.empty()) msg = name + " " + msg;
  std::string text = msg + "\n";
  (void)xio::WriteAll(*Output(), xio::AsBytes(text));
  // Passing the message through "%s" keeps percent signs in it from being read as conversions.
  xio::Panicf("%s", msg.c_str());
}

void FlagSet::addLine(std::string flags, const std::string& usage) {
  if (flags.empty()) panicf("no flags for %s", xio::Quote(usage).c_str());
  lines_.push_back(line{std::move(flags), usage});
}

void FlagSet::BoolVarP(bool* p, const std::string& n, const std::string& shorthands, bool value,
                       const std::string& usage) {
  *p = value;
  // Only a default of true is shown: the empty string makes lineFlags leave out the "=" part.
  addLine(lineFlags(n, shorthands, value ? "true" : ""), usage);
  // switchArg is read now, so a later SetSwitchArg does not change this option.
  VarP(boolValue(p), n, shorthands, switchArg);
}

void FlagSet::CounterVarP(int32_t* p, const std::string& n, const std::string& shorthands,
                          int32_t value, const std::string& usage) {
  *p = value;
  addLine(lineFlags(n, shorthands, ""), usage);
  VarP(intValue(p), n, shorthands, switchArg);
}

void FlagSet::StringVarP(std::string* p, const std::string& n, const std::string& shorthands,
                         const std::string& value, const std::string& usage) {
  *p = value;
  addLine(lineFlags(n, shorthands, value), usage);
  VarP(stringValue(p, value), n, shorthands, RequiredArg);
}

void FlagSet::PresetVar(int32_t* p, int32_t start, int32_t end, int32_t value,
                        const std::string& usage) {
  if (preset) panicf("flagset %s has already a preset", name.c_str());
  *p = value;
  addLine(xio::Sprintf("-%d ... -%d", start, end), usage);
  for (int32_t i = start; i <= end; i++) {
    // Var files one-digit numbers as shorthands, so a family of 1 to 9 is reached as -1 to -9.
    // Each option stores its own number in the same variable, so the last one given wins.
    Var(presetValue(p, i), std::to_string(i), NoArg);
  }
  preset = true;
}

void FlagSet::Var(std::shared_ptr<Value> value, const std::string& n, HasArg hasArg) {
  if (n.size() == 1) {
    VarP(std::move(value), "", n, hasArg);
  } else {
    VarP(std::move(value), n, "", hasArg);
  }
}

void FlagSet::VarP(std::shared_ptr<Value> value, const std::string& n,
                   const std::string& shorthands, HasArg hasArg) {
  if (n.empty() && shorthands.empty()) panicf("flag with no name or shorthands");
  if (n.size() == 1) panicf("flag has single character name %s; use shorthands", xio::Quote(n).c_str());
  auto flag = std::make_shared<Flag>(Flag{n, shorthands, hasArg, std::move(value)});
  if (!n.empty()) setFormal(n, flag);
  for (size_t i = 0; i < shorthands.size();) {
    Rune r = decodeRune(shorthands, i);
    setFormal(encodeRune(r.value), flag);
    i += r.size;
  }
}

void FlagSet::setFormal(const std::string& key, std::shared_ptr<Flag> flag) {
  if (key.empty()) panicf("no support for empty name strings");
  // Long names and shorthands share this map, so a clash of either kind stops here.
  if (formal.count(key)) panicf("flag redefined: %s", flag->Name.c_str());
  formal[key] = std::move(flag);
}

xio::Error FlagSet::Parse(std::vector<std::string> arguments) {
  parsed = true;
  args = std::move(arguments);
  size_t i = 0;
  // The size is read anew on each pass because args shrinks as options and their arguments are
  // removed.
  while (i < args.size()) {
    xio::Result<size_t> r = parseArg(i);
    if (r.err) {
      std::string text = name + ": " + r.err.message() + "\n";
      (void)xio::WriteAll(*Output(), xio::AsBytes(text));
      usage();
      switch (errorHandling) {
        case ContinueOnError:
          return r.err;
        case ExitOnError:
          std::exit(2);
        case PanicOnError:
          xio::Panicf("%s", r.err.c_str());
      }
      return r.err;
    }
    i = r.value;
  }
  return xio::Error();
}

xio::Result<size_t> FlagSet::parseArg(size_t i) {
  // A copy, because removeArg erases this element while its text is still needed.
  const std::string a = args[i];
  // Operands, empty words and a lone "-" stay in place, so the index moves past them.
  if (a.size() < 2 || a[0] != '-') return {i + 1, xio::Error()};
  if (a[1] == '-') {
    removeArg(i);
    if (a.size() == 2) return {args.size(), xio::Error()};  // "--" ends the options
    std::string rest = a.substr(2);
    // The first "=" splits, so "--format=a=b" passes "a=b" to Set and "--format=" passes an empty
    // string.
    size_t eq = rest.find('=');
    std::string n = rest.substr(0, eq);
    xio::Result<std::shared_ptr<Flag>> f = lookupLongOption(n);
    if (f.err) return {i, f.err};
    // The option is already gone, so the unchanged i names the word that followed it.
    if (eq == std::string::npos) return {i, processExtraFlagArg(*f.value, i)};
    if (f.value->hasArg == NoArg) {
      return {i, xio::Error::Errorf("option %s doesn't support argument", rest.c_str())};
    }
    return {i, f.value->value->Set(rest.substr(eq + 1))};
  }
  removeArg(i);
  for (size_t k = 1; k < a.size();) {
    Rune r = decodeRune(a, k);
    k += r.size;
    xio::Result<std::shared_ptr<Flag>> f = lookupShortOption(r.value);
    if (f.err) return {i, f.err};
    // For "-T4", k is 2 after the T and the size is 3, so Set gets "4"; a bare "-T" goes on to
    // take the next word.
    if (f.value->hasArg == AttachedArg && k < a.size()) return {i, f.value->value->Set(a.substr(k))};
    // Each letter looks at args[i] afresh: in "-ab x y", with arguments required by both, a takes
    // and removes x, then b finds y.
    if (xio::Error e = processExtraFlagArg(*f.value, i)) return {i, e};
  }
  return {i, xio::Error()};
}

xio::Error FlagSet::processExtraFlagArg(const Flag& flag, size_t i) {
  if (flag.hasArg == NoArg || flag.hasArg == InlineArg) {
    flag.value->Update();
    return xio::Error();
  }
  // A word starting with "-" is not taken here, so a negative number for a long option has to be
  // written as "--name=-5".
  if (i < args.size() && (args[i].empty() || args[i][0] != '-')) {
    xio::Error err = flag.value->Set(args[i]);
    if (flag.hasArg == RequiredArg || flag.hasArg == AttachedArg) {
      removeArg(i);
      return err;
    }
    // For an optional argument Set itself is the test. After a boolean "--flag", the word "false"
    // is accepted and removed, while "file" is rejected, stays an operand and leaves the flag
    // true.
    if (!err) {
      removeArg(i);  // it was the option's argument
    } else {
      flag.value->Update();  // not an argument: an operand that stays
    }
    return xio::Error();
  }
  if (flag.hasArg == RequiredArg || flag.hasArg == AttachedArg) {
    return xio::Error::New("no argument present");
  }
  flag.value->Update();
  return xio::Error();
}

xio::Result<std::shared_ptr<Flag>> FlagSet::lookupLongOption(const std::string& n) {
  // One-byte keys in formal are shorthands; this check keeps "--c" from finding "-c".
  if (n.size() < 2) return {nullptr, xio::Error::Errorf("%s is not a long option", n.c_str())};
  auto it = formal.find(n);
  if (it == formal.end()) {
    return {nullptr, xio::Error::Errorf("long option %s is unsupported", n.c_str())};
  }
  if (it->second->Name != n) panicf("got %s flag; want %s flag", it->second->Name.c_str(), n.c_str());
  return {it->second, xio::Error()};
}

xio::Result<std::shared_ptr<Flag>> FlagSet::lookupShortOption(char32_t r) {
  std::string key = encodeRune(r);
  auto it = formal.find(key);
  if (it == formal.end()) {
    return {nullptr, xio::Error::Errorf("short option %s is unsupported", key.c_str())};
  }
  if (it->second->Shorthands.find(key) == std::string::npos) {
    panicf("flag supports shorthands %s; but doesn't contain %s",
           xio::Quote(it->second->Shorthands).c_str(), key.c_str());
  }
  return {it->second, xio::Error()};
}

void FlagSet::removeArg(size_t i) { args.erase(args.begin() + static_cast<std::ptrdiff_t>(i)); }

}  // namespace gflag
