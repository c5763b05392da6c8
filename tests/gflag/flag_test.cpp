/*
 * Checks command-line parsing from the outside: option variables are registered on a flag set, a
 * word list goes through Parse, and the test then compares the returned error, the leftover
 * operands, the variables and the text sent to the output buffer. Parsing tests are tables whose
 * rows get a fresh set, so no state passes from one row to the next. Further tests call the value
 * types, the integer parser and the help formatter directly. Paths that end the process run in a
 * child process, so registrations on the shared command-line set stay there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/gflag/flag.h"
#include "internal/xio/xio.h"

namespace gflag {
namespace {

using Args = std::vector<std::string>;

std::string Str(const xio::BytesBuffer& b) {
  auto s = b.Bytes();
  return std::string(s.begin(), s.end());
}

// The command's option table, registered on a fresh set.
struct Opts {
  // The fields have no initializers. The tests read options that were not given, so registration
  // has to store each default.
  bool help, stdout_, decompress, keep;
  std::string format, cpuprofile;
  int32_t quiet, verbose, preset;
  std::unique_ptr<FlagSet> fs = NewFlagSet("t", ContinueOnError);
  xio::BytesBuffer out;

  // The set receives the addresses of this object's fields, so an Opts must stay where it was
  // built for as long as the set is in use.
  Opts() {
    fs->SetOutput(&out);
    fs->BoolVarP(&help, "help", "h", false, "");
    fs->BoolVarP(&stdout_, "stdout", "c", false, "");
    fs->BoolVarP(&decompress, "decompress", "d", false, "");
    fs->StringVarP(&format, "format", "F", "auto", "");
    fs->BoolVarP(&keep, "keep", "k", false, "");
    fs->CounterVarP(&quiet, "quiet", "q", 0, "");
    fs->CounterVarP(&verbose, "verbose", "v", 0, "");
    fs->PresetVar(&preset, 0, 9, 6, "");
    fs->StringVarP(&cpuprofile, "cpuprofile", "", "", "");
  }
};

// In a cluster, arguments are handed out from the following words. "-Fk xz file" gives xz to F,
// and k leaves "file" as an operand because it is no boolean. In "-Fk xz f" the word "f" reads as
// false, so k consumes it and keep ends up false. An unsupported letter does not stop this: "-Fxz
// file" still sets format to "file".
TEST(Parse, EdgeCases) {
  // Rows list only the leading fields that matter. The rest take the initializers below, which
  // equal the defaults registered by Opts.
  struct Case {
    Args args;
    Args operands;  // left after parsing
    std::string err;
    bool keep = false;
    bool stdout_ = false;
    std::string format = "auto";
    int32_t verbose = 0;
    int32_t preset = 6;
  } cases[] = {
      {{"a", "-k", "b"}, {"a", "b"}, "", true},
      {{"--", "-k"}, {"-k"}, ""},
      {{"-"}, {"-"}, ""},
      {{"a", "--", "--keep", "-"}, {"a", "--keep", "-"}, ""},
      {{"-k", "1"}, {}, "", true},
      {{"-k", "0"}, {}, "", false},
      {{"-k", "file"}, {"file"}, "", true},
      {{"-k", "true", "x"}, {"x"}, "", true},
      {{"-k", ""}, {""}, "", true},  // "" is no boolean: it stays as an operand
      {{"-v", "-v"}, {}, "", false, false, "auto", 2},
      {{"-vv"}, {}, "", false, false, "auto", 2},
      {{"-v", "5"}, {}, "", false, false, "auto", 5},
      {{"--verbose=5"}, {}, "", false, false, "auto", 5},
      {{"--verbose=x"}, {}, "parsing \"x\": invalid syntax"},
      {{"-v", "x"}, {"x"}, "", false, false, "auto", 1},
      {{"--verbose", "0x10"}, {}, "", false, false, "auto", 16},
      {{"-F"}, {}, "no argument present"},
      {{"-F", "-d"}, {"-d"}, "no argument present"},
      {{"--format=-d"}, {}, "", false, false, "-d"},
      {{"--format", "lzma", "x"}, {"x"}, "", false, false, "lzma"},
      {{"-F", "", "x"}, {"x"}, "", false, false, ""},
      {{"-Fk", "xz", "file"}, {"file"}, "", true, false, "xz"},
      {{"-Fk", "xz", "f"}, {}, "", false, false, "xz"},
      {{"-Fxz", "file"}, {}, "short option x is unsupported", false, false, "file"},
      {{"--keep=1"}, {}, "", true},
      {{"--keep=yes"}, {}, "parsing \"yes\": invalid syntax"},
      {{"-9"}, {}, "", false, false, "auto", 0, 9},
      {{"-7", "-3"}, {}, "", false, false, "auto", 0, 3},
      {{"-k9c"}, {}, "", true, true, "auto", 0, 9},
      {{"--9"}, {}, "9 is not a long option"},
      {{"--9=1"}, {}, "9 is not a long option"},
      {{"--=x"}, {}, " is not a long option"},
      {{"--help=maybe"}, {}, "parsing \"maybe\": invalid syntax"},
      {{"--stdout", "extra"}, {"extra"}, "", false, true},
      {{"--compress"}, {}, "long option compress is unsupported"},
      {{"-z"}, {}, "short option z is unsupported"},
      {{"-k", "-z", "x"}, {"x"}, "short option z is unsupported", true},
      {{"-\xc3\xa9"}, {}, "short option \xc3\xa9 is unsupported"},
      {{"-\xff"}, {}, "short option \xef\xbf\xbd is unsupported"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "]";
    Opts o;
    xio::Error err = o.fs->Parse(c.args);
    // Parsed() is true after a failed parse too, so it tells that Parse ran and not that it
    // succeeded.
    EXPECT_TRUE(o.fs->Parsed());
    EXPECT_EQ(err.message(), c.err) << what;
    if (!c.err.empty()) {
      // The report: name, error, then the default usage text.
      std::string head = "t: " + c.err + "\nUsage of t:\n  --cpuprofile";
      // Only the start of the report is compared. The usage lines are sorted, and "--cpuprofile"
      // comes first because '-' sorts before digits and letters.
      EXPECT_EQ(Str(o.out).substr(0, head.size()), head) << what;
    } else {
      EXPECT_EQ(Str(o.out), "") << what;
    }
    // Operands and variables are compared for failing rows as well. "-k -z x" reports z, yet keep
    // stays true and "x" is still collected as an operand.
    EXPECT_EQ(o.fs->Args(), c.operands) << what;
    EXPECT_EQ(o.fs->NArg(), c.operands.size()) << what;
    EXPECT_EQ(o.keep, c.keep) << what;
    EXPECT_EQ(o.stdout_, c.stdout_) << what;
    EXPECT_EQ(o.format, c.format) << what;
    EXPECT_EQ(o.verbose, c.verbose) << what;
    EXPECT_EQ(o.preset, c.preset) << what;
  }
}

// With InlineArg, switches and counters take a value only after "="; the
// next word stays an operand even when it reads as a boolean or a number.
TEST(Parse, InlineSwitchesNeverTakeTheNextWord) {
  // Clusters follow the same rule: "-kv 5" turns keep on, counts verbose to 1 and leaves "5"
  // alone. An inline value and a plain switch combine in order, so "--verbose=3 -v" sets 3 and
  // then adds one, giving 4.
  struct Case {
    Args args;
    Args operands;
    std::string err;
    bool keep = false;
    int32_t verbose = 0;
  } cases[] = {
      {{"-k", "1"}, {"1"}, "", true},
      {{"-k", "0", "x"}, {"0", "x"}, "", true},
      {{"--keep", "false"}, {"false"}, "", true},
      {{"-v", "2024"}, {"2024"}, "", false, 1},
      {{"-kv", "5"}, {"5"}, "", true, 1},
      {{"--keep=false", "-k", "t"}, {"t"}, "", true},
      {{"-k", "--keep=false"}, {}, "", false},
      {{"--verbose=3", "-v"}, {}, "", false, 4},
      {{"--verbose=x"}, {}, "parsing \"x\": invalid syntax"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "]";
    bool keep = false;
    int32_t verbose = 0;
    xio::BytesBuffer out;
    FlagSet fs("t", ContinueOnError);
    fs.SetOutput(&out);
    fs.SetSwitchArg(InlineArg);
    fs.BoolVarP(&keep, "keep", "k", false, "");
    fs.CounterVarP(&verbose, "verbose", "v", 0, "");
    EXPECT_EQ(fs.Parse(c.args).message(), c.err) << what;
    EXPECT_EQ(fs.Args(), c.operands) << what;
    EXPECT_EQ(keep, c.keep) << what;
    EXPECT_EQ(verbose, c.verbose) << what;
  }
}

// With AttachedArg the rest of a cluster is the option's argument, and
// without a rest the next word is, as for a required argument. Options of
// other kinds keep their cluster rules.
TEST(Parse, AttachedArgumentsTakeTheRestOfTheCluster) {
  // Letters before the attached option still act as switches, while letters after it belong to its
  // argument. So "-kT0" sets keep and threads "0", but "-T0k" gives threads "0k" and leaves keep
  // false. A following word that starts with a dash is not taken: "-T -k" fails for lack of an
  // argument.
  struct Case {
    Args args;
    Args operands;
    std::string err;
    std::string threads;
    bool keep = false;
    std::string format = "auto";
  } cases[] = {
      {{"-T4", "f"}, {"f"}, "", "4"},
      {{"-T", "4", "f"}, {"f"}, "", "4"},
      {{"-kT0", "f"}, {"f"}, "", "0", true},
      {{"-T0k", "f"}, {"f"}, "", "0k"},
      {{"--threads", "2", "f"}, {"f"}, "", "2"},
      {{"--threads=3"}, {}, "", "3"},
      {{"-T"}, {}, "no argument present", ""},
      {{"-T", "-k"}, {}, "no argument present", ""},
      {{"-Fxz", "f"}, {}, "short option x is unsupported", "", false, "f"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += "[" + a + "]";
    std::string threads, format;
    bool keep = false;
    xio::BytesBuffer out;
    FlagSet fs("t", ContinueOnError);
    fs.SetOutput(&out);
    fs.SetSwitchArg(InlineArg);
    fs.BoolVarP(&keep, "keep", "k", false, "");
    fs.StringVarP(&format, "format", "F", "auto", "");
    fs.VarP(stringValue(&threads, ""), "threads", "T", AttachedArg);
    EXPECT_EQ(fs.Parse(c.args).message(), c.err) << what;
    // Failing rows compare the message alone; operands and variables are left unchecked for them.
    if (!c.err.empty()) continue;
    EXPECT_EQ(fs.Args(), c.operands) << what;
    EXPECT_EQ(threads, c.threads) << what;
    EXPECT_EQ(keep, c.keep) << what;
    EXPECT_EQ(format, c.format) << what;
  }
}

// Presets of two digits are reached as long options, since a single dash starts a cluster: "-12"
// sets 1, then 2, and the last one wins. With the range 1 to 12, "-0" is an unknown short option
// and the default 5 stays.
TEST(Parse, LongNumberedPresetsAndNoArgValues) {
  struct Case {
    Args args;
    std::string err;
    int32_t preset;
  } cases[] = {
      {{"--12"}, "", 12},
      {{"-1"}, "", 1},
      {{"-12"}, "", 2},  // a cluster of -1 and -2
      {{"--12=1"}, "option 12=1 doesn't support argument", 5},
      {{"-0"}, "short option 0 is unsupported", 5},
  };
  for (const Case& c : cases) {
    // Starting at 0, which is outside the range, shows that registration itself stores the default
    // 5.
    int32_t preset = 0;
    xio::BytesBuffer out;
    FlagSet fs("", ContinueOnError);
    fs.SetOutput(&out);
    fs.PresetVar(&preset, 1, 12, 5, "preset");
    EXPECT_EQ(fs.Parse(c.args).message(), c.err) << c.args[0];
    EXPECT_EQ(preset, c.preset) << c.args[0];
    if (!c.err.empty()) {
      // With an empty set name the error line begins with a bare colon and the heading is "Usage:"
      // without "of".
      EXPECT_EQ(Str(out), ": " + c.err + "\nUsage:\n  -1 ... -12  preset\n");
    }
  }
}

// The prefix selects the base: 0x is 16, 0b is 2, and 0o or a plain leading zero is 8. Thus "017"
// is 1 * 8 + 7 = 15, and "08" fails because 8 is no octal digit.
TEST(Values, IntegerSyntax) {
  struct Case {
    const char* text;
    int32_t want;
    const char* err;
  } cases[] = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"+7", 7, ""},
      {"-7", -7, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"-0x8", -8, ""},
      {"0o17", 15, ""},
      {"0O17", 15, ""},
      {"017", 15, ""},
      {"0b101", 5, ""},
      {"0B11", 3, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483647 - 1, ""},
      {"2147483648", 2147483647, "parsing \"2147483648\": value out of range"},
      {"-2147483649", -2147483647 - 1, "parsing \"-2147483649\": value out of range"},
      {"", 0, "parsing \"\": invalid syntax"},
      {"-", 0, "parsing \"-\": invalid syntax"},
      {"0x", 0, "parsing \"0x\": invalid syntax"},
      {"08", 0, "parsing \"08\": invalid syntax"},
      {"0b2", 0, "parsing \"0b2\": invalid syntax"},
      {"1_000", 0, "parsing \"1_000\": invalid syntax"},
      {" 1", 0, "parsing \" 1\": invalid syntax"},
  };
  for (const Case& c : cases) {
    xio::Result<int32_t> r = parseInt(c.text);
    EXPECT_EQ(r.err.message(), c.err) << c.text;
    // The value is defined on failure too: a syntax error gives 0, and an out-of-range number
    // gives the nearest int32_t limit.
    EXPECT_EQ(r.value, c.want) << c.text;
    // intValue keeps its variable on error; presetValue stores the result.
    int32_t iv = 99, pv = 99;
    EXPECT_EQ(intValue(&iv)->Set(c.text).message(), c.err);
    EXPECT_EQ(presetValue(&pv, 3)->Set(c.text).message(), c.err);
    // An empty expected message means success. For "2147483648", iv therefore keeps 99 while pv
    // becomes 2147483647.
    EXPECT_EQ(iv, *c.err ? 99 : c.want) << c.text;
    EXPECT_EQ(pv, c.want) << c.text;
  }
}

TEST(Values, BooleanTexts) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The variable starts at the opposite of the expected result, so a Set that stored nothing
    // would fail the test.
    bool b = false;
    EXPECT_FALSE(boolValue(&b)->Set(t)) << t;
    EXPECT_TRUE(b) << t;
  }
  for (const char* t : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool b = true;
    EXPECT_FALSE(boolValue(&b)->Set(t)) << t;
    EXPECT_FALSE(b) << t;
  }
  for (const char* t : {"", "yes", "tRUE", "2"}) {
    bool b = true;
    EXPECT_EQ(boolValue(&b)->Set(t).message(), "parsing \"" + std::string(t) + "\": invalid syntax");
    EXPECT_FALSE(b) << t;  // a rejected text stores false
  }
}

// Update is the step for an option given without an argument: a boolean turns true, a counter
// grows by one, and strings and presets take the default passed at creation.
TEST(Values, UpdateStringAndGet) {
  bool b = false;
  int32_t n = 4, p = 0;
  std::string s = "x";
  auto bv = boolValue(&b);
  auto nv = intValue(&n);
  auto sv = stringValue(&s, "dflt");
  auto pv = presetValue(&p, 7);
  bv->Update();
  nv->Update();
  sv->Update();
  pv->Update();
  EXPECT_EQ(bv->String(), "true");
  EXPECT_EQ(nv->String(), "5");
  EXPECT_EQ(sv->String(), "dflt");
  EXPECT_EQ(pv->String(), "7");
  EXPECT_EQ(std::get<bool>(bv->Get()), true);
  // Integers come back from Get as int64_t although the variable is an int32_t. Asking std::get
  // for another alternative would throw.
  EXPECT_EQ(std::get<int64_t>(nv->Get()), 5);
  EXPECT_EQ(std::get<std::string>(sv->Get()), "dflt");
  EXPECT_EQ(std::get<int64_t>(pv->Get()), 7);
}

// Shorthands precede the long name, and a default is shown only after a long name, so "ab" with
// default "x" prints no "x".
TEST(Help, LineFlags) {
  EXPECT_EQ(lineFlags("stdout", "c", ""), "-c, --stdout");
  EXPECT_EQ(lineFlags("format", "F", "auto"), "-F, --format=auto");
  EXPECT_EQ(lineFlags("cpuprofile", "", ""), "--cpuprofile");
  EXPECT_EQ(lineFlags("", "ab", "x"), "-a, -b");
  EXPECT_EQ(lineFlags("", "", "x"), "");
}

TEST(Help, WriteLinesSortsAndAligns) {
  xio::BytesBuffer out;
  // The longest flag text, "--cpuprofile", has 12 characters. "-c" is padded by 10 and followed by
  // the two-space gap, which puts every usage text in one column.
  lines ls = {{"-k, --keep", "keep input"}, {"--cpuprofile", "profile"}, {"-c", "to stdout"}};
  xio::Result<int64_t> r = writeLines(&out, ls);
  const std::string want =
      "  --cpuprofile  profile\n"
      "  -c            to stdout\n"
      "  -k, --keep    keep input\n";
  EXPECT_EQ(Str(out), want);
  // The result counts all bytes written, including indent, padding and newlines: 24 + 26 + 27 =
  // 77.
  EXPECT_EQ(r.value, static_cast<int64_t>(want.size()));
  EXPECT_FALSE(r.err);

  xio::BytesBuffer empty;
  EXPECT_EQ(writeLines(&empty, {}).value, 0);
  EXPECT_EQ(empty.Len(), 0u);
}

TEST(Help, PrintDefaultsShowsRegistrationOrderSorted) {
  Opts o;
  o.fs->PrintDefaults();
  // Lines are sorted by byte value, so digits precede upper case and upper case precedes lower
  // case. Padding is written even when the usage text is empty, hence the trailing spaces.
  EXPECT_EQ(Str(o.out),
            "  --cpuprofile       \n"
            "  -0 ... -9          \n"
            "  -F, --format=auto  \n"
            "  -c, --stdout       \n"
            "  -d, --decompress   \n"
            "  -h, --help         \n"
            "  -k, --keep         \n"
            "  -q, --quiet        \n"
            "  -v, --verbose      \n");
}

TEST(Help, OwnUsageReplacesDefault) {
  Opts o;
  int calls = 0;
  // A custom Usage replaces only the usage text; Parse still writes the error line itself.
  o.fs->Usage = [&] { calls++; };
  EXPECT_TRUE(o.fs->Parse({"--nope"}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Str(o.out), "t: long option nope is unsupported\n");
}

// Accepts no bytes and returns an error on every write, to drive PrintDefaults into its failure
// path.
class FailingWriter : public xio::Writer {
 public:
  xio::IOResult Write(std::span<const uint8_t>) override { return {0, xio::Error::New("closed")}; }
};

TEST(FlagSetDeath, ErrorHandlingAndProgrammingErrors) {
  // No output is set here, so the report must reach standard error, which is what the pattern is
  // matched against.
  EXPECT_EXIT(
      {
        FlagSet fs("x", ExitOnError);
        fs.Parse({"-z"});
      },
      testing::ExitedWithCode(2), "^x: short option z is unsupported\nUsage of x:\n$");
  EXPECT_DEATH(
      {
        FlagSet fs("x", PanicOnError);
        fs.Parse({"-z"});
      },
      "panic: short option z is unsupported");
  struct Case {
    std::function<void(FlagSet&)> reg;
    const char* msg;
  } cases[] = {
      {[](FlagSet& fs) {
         // Static variables outlive the lambda, whose return would otherwise leave the set with
         // dangling addresses.
         static bool a, b;
         fs.BoolVarP(&a, "keep", "k", false, "");
         fs.BoolVarP(&b, "keep", "", false, "");
       },
       "x flag redefined: keep"},
      {[](FlagSet& fs) {
         static bool a, b;
         fs.BoolVarP(&a, "keep", "k", false, "");
         // A clash of shorthands is reported under the long name of the later option, "kill".
         fs.BoolVarP(&b, "kill", "k", false, "");
       },
       "x flag redefined: kill"},
      {[](FlagSet& fs) {
         static bool a;
         fs.BoolVarP(&a, "k", "", false, "");
       },
       "x flag has single character name \"k\"; use shorthands"},
      {[](FlagSet& fs) {
         static bool a;
         fs.BoolVarP(&a, "", "", false, "the usage");
       },
       "x no flags for \"the usage\""},
      {[](FlagSet& fs) { fs.Var(intValue(nullptr), "", NoArg); }, "x flag with no name or shorthands"},
      {[](FlagSet& fs) {
         static int32_t p, q;
         fs.PresetVar(&p, 0, 9, 6, "");
         fs.PresetVar(&q, 0, 1, 0, "");
       },
       "x flagset x has already a preset"},
      {[](FlagSet& fs) {
         static bool a;
         static FailingWriter w;
         fs.BoolVarP(&a, "keep", "k", false, "");
         fs.SetOutput(&w);
         fs.PrintDefaults();
       },
       "x writeLines error closed"},
  };
  for (const Case& c : cases) {
    // The set uses ContinueOnError, yet these mistakes still end the process: the mode governs
    // parse errors, not wrong registrations or failed help output.
    EXPECT_DEATH(
        {
          FlagSet fs("x", ContinueOnError);
          c.reg(fs);
        },
        c.msg);
  }
}

TEST(FlagSetDeath, CommandLineUsesTheProgramName) {
  // The free functions work on the shared command-line set. The pattern requires the test program
  // to be called gflag_tests and lets a directory precede it.
  EXPECT_EXIT(
      {
        static bool k;
        BoolVarP(&k, "keep", "k", false, "keep files");
        Parse({"--bad"});
      },
      testing::ExitedWithCode(2),
      "gflag_tests: long option bad is unsupported\nUsage of .*gflag_tests:\n  -k, --keep  keep files\n$");
}

}  // namespace
}  // namespace gflag
