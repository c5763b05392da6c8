// End-to-end tests of the options xz users type: aliases, options from the
// environment, raw streams and LZMA options, and the reading options, with
// the xz command as the peer in both directions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/cli/files.h"

namespace {

namespace fs = std::filesystem;

using clitest::slurp;

// Text that compresses, different all along.
std::string sample(size_t n) {
  std::string s;
  uint32_t x = 2024;
  while (s.size() < n) {
    x = x * 1103515245 + 12345;
    s += "entry " + std::to_string(x % 5000) + " of the options sample, " + std::to_string(x >> 22) + "\n";
  }
  s.resize(n);
  return s;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--) v = v << 8 | uint8_t(s[at + size_t(i)]);
  return v;
}

class Options : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tampxz-options-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    haveXz_ = std::system("xz --version >/dev/null 2>&1") == 0;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs cmd with sh in the test directory, $T the program under test, with
  // the environment variables of the command cleared first.
  Outcome sh(const std::string& cmd) {
    std::string full = "cd '" + dir_ + "' && unset TAMPXZ_DEFAULTS TAMPXZ_OPT && T='" TAMPXZ_SHIPPED "' && { " +
                       cmd + " ; } >.out 2>.err";
    int st = std::system(full.c_str());
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(path(".out"));
    r.err = slurp(path(".err"));
    fs::remove(path(".out"));
    fs::remove(path(".err"));
    return r;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& data) {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  std::string get(const std::string& name) { return slurp(path(name)); }
  void requireXz() {
    if (!haveXz_) GTEST_SKIP() << "the xz command is not installed";
  }

  std::string dir_;
  bool haveXz_ = false;
};

// Each alias does what the option it stands for does, byte for byte.
TEST_F(Options, AliasesActAsTheirOptions) {
  put("in", sample(50000));
  ASSERT_EQ(sh("$T -c in >in.xz").status, 0);
  struct Case {
    const char* alias;
    const char* option;
  } cases[] = {
      {"--fast -c in", "-0 -c in"},
      {"--best -c in", "-9 -c in"},
      {"-9 --fast -c in", "-0 -c in"},
      {"--to-stdout in", "-c in"},
      {"--uncompress -c in.xz", "-d -c in.xz"},
      {"--uncompress --to-stdout in.xz", "-dc in.xz"},
  };
  for (const Case& c : cases) {
    Outcome a = sh(std::string("$T ") + c.alias), b = sh(std::string("$T ") + c.option);
    EXPECT_EQ(a.status, 0) << c.alias << ": " << a.err;
    EXPECT_EQ(a.out, b.out) << c.alias;
    EXPECT_FALSE(a.out.empty()) << c.alias;
  }
  EXPECT_EQ(get("in"), sample(50000));  // -c never deletes
}

uint32_t crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

void putLE32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) s[at + size_t(i)] = char(v >> (8 * i));
}

// -Q keeps warnings from making the status 2 and changes nothing else; -qq
// hides the errors of failed operands too, and the status still says they
// failed.
TEST_F(Options, QuietAndNoWarn) {
  put("in", "data");
  // A stream whose check identifier (2) is reserved: decoded unverified
  // with a warning. It has the 4 check bytes of a CRC-32 stream.
  ASSERT_EQ(sh("$T -c -C crc32 in >c.xz").status, 0);
  std::string f = get("c.xz");
  size_t footer = f.size() - 12;
  f[7] = f[footer + 9] = 2;
  putLE32(f, 8, crc32(f.substr(6, 2)));
  putLE32(f, footer, crc32(f.substr(footer + 4, 6)));
  put("reserved.xz", f);
  struct Case {
    const char* cmd;
    int status;
    bool silent;
  } cases[] = {
      {"$T -Q -c in >/dev/null", 0, true},
      {"$T --no-warn -c missing", 1, false},
      {"$T -Q -c in missing >/dev/null", 1, false},
      {"$T -q -c missing", 1, true},
      {"$T -qq -c missing", 1, true},
      {"$T -qq -F zip in", 1, true},
      {"$T -q -F zip in", 1, false},
      {"$T -dc reserved.xz >/dev/null", 2, false},
      {"$T -dc -Q reserved.xz >/dev/null", 0, false},
      {"$T -dc --no-warn reserved.xz missing >/dev/null", 1, false},
      {"$T -dc -q reserved.xz >/dev/null", 2, true},
      {"$T -dc -qQ reserved.xz >/dev/null", 0, true},
  };
  for (const Case& c : cases) {
    Outcome r = sh(c.cmd);
    EXPECT_EQ(r.status, c.status) << c.cmd;
    EXPECT_EQ(r.err.empty(), c.silent) << c.cmd << ": " << r.err;
  }
}

// TAMPXZ_DEFAULTS, then TAMPXZ_OPT, then the command line: the later wins.
// The dictionary of a .lzma header tells which preset won.
TEST_F(Options, EnvironmentOptionsAndTheirPrecedence) {
  put("in", sample(20000));
  struct Case {
    const char* defaults;
    const char* opt;
    const char* args;
    uint32_t dict;
  } cases[] = {
      {"", "", "", 8u << 20},
      {"-9", "", "", 64u << 20},
      {"", "-1", "", 1u << 20},
      {"-9", "-1", "", 1u << 20},
      {"-9", "-1", "-3", 4u << 20},
      {"-9 -F xz", "-F lzma", "", 64u << 20},
      {"  -2\t", "", "", 2u << 20},
  };
  for (const Case& c : cases) {
    std::string env = std::string("TAMPXZ_DEFAULTS='") + c.defaults + "' TAMPXZ_OPT='" + c.opt + "' ";
    Outcome r = sh(env + "$T -c -F lzma " + c.args + " in");
    // The format of TAMPXZ_OPT overrides the -F lzma of the command line
    // only where the command line does not give one: here it does.
    ASSERT_EQ(r.status, 0) << env << r.err;
    ASSERT_GE(r.out.size(), 13u);
    EXPECT_EQ(le32(r.out, 1), c.dict) << env << c.args;
  }
  // A default switch applies: the input is kept.
  ASSERT_EQ(sh("TAMPXZ_DEFAULTS=-k $T in").status, 0);
  EXPECT_TRUE(fs::exists(path("in")) && fs::exists(path("in.xz")));

  // Bad values name the variable, change nothing and end with status 1.
  struct Bad {
    const char* env;
    const char* message;
  } bad[] = {
      {"TAMPXZ_DEFAULTS=--bogus", "tampxz: TAMPXZ_DEFAULTS: long option bogus is unsupported\n"},
      {"TAMPXZ_OPT=-y", "tampxz: TAMPXZ_OPT: short option y is unsupported\n"},
      {"TAMPXZ_OPT=--lzma2=lc=9", "tampxz: TAMPXZ_OPT: --lzma2: value of lc must be in the range [0, 4]\n"},
      {"TAMPXZ_OPT=other", "tampxz: TAMPXZ_OPT: only options are allowed here, not \"other\"\n"},
  };
  for (const Bad& b : bad) {
    Outcome r = sh(std::string(b.env) + " $T -k -f in");
    EXPECT_EQ(r.status, 1) << b.env;
    EXPECT_EQ(r.err, b.message) << b.env;
  }
}

// Raw streams both ways with xz: the chain of the command line, LZMA or
// LZMA2 with their options, filters before them.
TEST_F(Options, RawStreamsBothWaysWithXz) {
  requireXz();
  std::string data = sample(120000);
  put("in", data);
  const char* chains[] = {
      "--lzma2",
      "--lzma1",
      "--lzma2=preset=1,dict=64KiB",
      "--lzma1=lc=1,lp=2,pb=0",
      "--lzma1=preset=3e,pb=4",
      "--delta=dist=4 --lzma2=lc=0",
      "--x86 --delta --lzma1=mode=fast,mf=bt4",
      "--lzma2=mode=normal,nice=64,depth=10",
  };
  for (const char* chain : chains) {
    std::string c = chain;
    Outcome ours = sh("$T -c -F raw " + c + " in >ours.raw && xz -dc -F raw " + c + " ours.raw");
    EXPECT_EQ(ours.status, 0) << c << ": " << ours.err;
    EXPECT_TRUE(ours.out == data) << c << ": xz did not read ours back";
    Outcome theirs = sh("xz -c -F raw " + c + " in 2>/dev/null >xz.raw && $T -dc --format=raw " + c + " xz.raw");
    EXPECT_EQ(theirs.status, 0) << c << ": " << theirs.err;
    EXPECT_TRUE(theirs.out == data) << c << ": we did not read xz's back";
  }
  // Files: -S names the target both ways.
  ASSERT_EQ(sh("$T -k -F raw --lzma1 -S .r in && mv in in.orig && $T -d -F raw --lzma1 -S .r in.r").status, 0);
  EXPECT_TRUE(get("in") == data);
}

// Wrong chains and options get messages that name the option; nothing is
// written.
TEST_F(Options, InvalidChainsAreRefused) {
  put("in", "some data");
  struct Case {
    const char* args;
    const char* message;  // a part of the message
  } cases[] = {
      {"--lzma1 -c in", "--lzma1 cannot be used with the .xz format"},
      {"-F lzma --lzma2 -c in", "--lzma2 cannot be used with the .lzma format"},
      {"--lzma2 --x86 -c in", "--lzma2 must come after the other filter options"},
      {"--lzma1 --lzma2 -c -F raw in", "give one of them, once"},
      {"--lzma2=lc=4,lp=1 -c in", "--lzma2: the sum of lc and lp must not exceed 4"},
      {"--lzma2=lc=5 -c in", "--lzma2: value of lc must be in the range [0, 4]"},
      {"--lzma1=pb=5 -F lzma -c in", "--lzma1: value of pb must be in the range [0, 4]"},
      {"--lzma2=dict=1KiB -c in", "--lzma2: value of dict must be in the range [4096, 1610612736]"},
      {"--lzma2=nice=300 -c in", "--lzma2: value of nice must be in the range [2, 273]"},
      {"--lzma2=preset=10 -c in", "--lzma2: preset=10: unsupported preset"},
      {"--lzma2=mode=slow -c in", "--lzma2: mode=slow: mode must be fast or normal"},
      {"--lzma2=mf=hc5 -c in", "--lzma2: mf=hc5: mf must be"},
      {"--lzma2=foo=1 -c in", "--lzma2: foo: unknown option name"},
      {"--lzma2=lc -c in", "--lzma2: lc: options must be name=value pairs"},
      {"--lzma2=depth=x -c in", "--lzma2: depth=x: value is not a non-negative decimal integer"},
      {"-F raw in", "with -F raw, -S .SUF is required"},
      {"-dc -F raw in", "raw data is read only with the chain it was written with"},
      {"-l -F raw --lzma2 in", "-l lists .xz files only"},
  };
  for (const Case& c : cases) {
    Outcome r = sh(std::string("$T ") + c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
  EXPECT_FALSE(fs::exists(path("in.xz")));
  EXPECT_FALSE(fs::exists(path("in.lzma")));
}

// --filters gives the chain in one word: the same bytes as the options one
// by one; its errors name it.
TEST_F(Options, FilterChainString) {
  put("in", sample(60000));
  struct Case {
    const char* chain;
    const char* options;
  } cases[] = {
      {"--filters='x86 lzma2:preset=6e,dict=1MiB'", "--x86 --lzma2=preset=6e,dict=1MiB"},
      {"--filters='delta:dist=2  lzma2=lc=1'", "--delta=dist=2 --lzma2=lc=1"},
      {"--filters=arm64:start=4096", "--arm64=start=4096"},
      {"-F lzma --filters=lzma1:pb=0", "-F lzma --lzma1=pb=0"},
      {"-F raw --filters='sparc lzma1=mode=fast'", "-F raw --sparc --lzma1=mode=fast"},
      {"--x86 --filters=lzma2:lp=1", "--lzma2=lp=1"},  // the chain replaces what came before
  };
  for (const Case& c : cases) {
    Outcome a = sh(std::string("$T -c ") + c.chain + " in"), b = sh(std::string("$T -c ") + c.options + " in");
    EXPECT_EQ(a.status, 0) << c.chain << ": " << a.err;
    EXPECT_FALSE(a.out.empty()) << c.chain;
    EXPECT_TRUE(a.out == b.out) << c.chain;
  }
  struct Bad {
    const char* args;
    const char* message;
  } bad[] = {
      {"--filters='lzma2 x86'", "--filters: LZMA ends the chain; nothing may follow it"},
      {"--filters=bogus", "--filters: "},
      {"--filters=' '", "--filters: the chain is empty"},
      {"--filters=lzma2:lc=9", "--filters: --lzma2: value of lc must be in the range [0, 4]"},
      {"--filters=lzma2 --x86", "--lzma2 must come after the other filter options"},
  };
  for (const Bad& b : bad) {
    Outcome r = sh(std::string("$T -c ") + b.args + " in");
    EXPECT_EQ(r.status, 1) << b.args;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << b.args << ": " << r.err;
  }
}

// The LZMA options reach the files: xz reads them, xz -lvv shows the
// dictionary, and lc, lp and pb are in the properties byte of the first
// LZMA2 chunk or of the .lzma header.
TEST_F(Options, LzmaOptionsReachTheOutput) {
  requireXz();
  std::string data = sample(200000);
  put("in", data);
  struct Case {
    const char* args;
    bool lzma;
    uint32_t dict;
    int lc, lp, pb;
    const char* shown;  // xz -lvv's filter column
  } cases[] = {
      {"--lzma2=dict=1MiB,lc=1,lp=2,pb=0", false, 1u << 20, 1, 2, 0, "--lzma2=dict=1MiB"},
      {"--lzma2=preset=2,pb=4", false, 2u << 20, 3, 0, 4, "--lzma2=dict=2MiB"},
      {"-9 --lzma2=dict=3MiB,lc=0", false, 3u << 20, 0, 0, 2, "--lzma2=dict=3MiB"},
      {"--x86 --lzma2=preset=1e,lp=1,lc=2", false, 1u << 20, 2, 1, 2, "--x86 --lzma2=dict=1MiB"},
      {"--lzma2=mode=fast,mf=bt2,dict=512KiB", false, 512u << 10, 3, 0, 2, "--lzma2=dict=512KiB"},
      {"-F lzma --lzma1=dict=1MiB,lc=0,lp=1,pb=1", true, 1u << 20, 0, 1, 1, nullptr},
      {"-F lzma --lzma1=preset=0,lc=4", true, 256u << 10, 4, 0, 2, nullptr},
      {"-F lzma --lzma1=mode=normal,dict=96KiB", true, 96u << 10, 3, 0, 2, nullptr},
  };
  for (const Case& c : cases) {
    std::string out = c.lzma ? "o.lzma" : "o.xz";
    Outcome r = sh(std::string("$T -c ") + c.args + " in >" + out + " && xz -dc " + out);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out == data) << c.args;
    std::string f = get(out);
    uint8_t props = uint8_t((c.pb * 5 + c.lp) * 9 + c.lc);
    if (c.lzma) {
      EXPECT_EQ(uint8_t(f[0]), props) << c.args;
      EXPECT_EQ(le32(f, 1), c.dict) << c.args;
      continue;
    }
    // Stream header, block header, then the first chunk: control byte, two
    // sizes of two bytes, the properties.
    size_t block = 12, chunk = block + (uint8_t(f[block]) + 1) * 4;
    ASSERT_GT(f.size(), chunk + 6);
    EXPECT_GE(uint8_t(f[chunk]), 0xE0) << c.args;
    EXPECT_EQ(uint8_t(f[chunk + 5]), props) << c.args;
    Outcome l = sh("xz -lvv " + out);
    EXPECT_NE(l.out.find(std::string(c.shown) + "\n"), std::string::npos) << c.args << ": " << l.out;
  }
}

// mode, mf, nice and depth reach the parser: each pair of option lists
// below selects a different parse, so the outputs differ, and xz reads
// every one of them.
TEST_F(Options, ParserOptionsChangeTheParse) {
  requireXz();
  std::string data = sample(300000);
  put("in", data);
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"mode=fast", "mode=normal"},
      {"mode=fast,mf=hc4", "mode=fast,mf=bt4"},
      {"preset=6", "preset=6,mf=bt4"},
      {"mode=normal,nice=16", "mode=normal,nice=273"},
      {"mode=fast,depth=1", "mode=fast,depth=200"},
      {"mode=normal,depth=1", "mode=normal"},
      {"preset=6", "preset=6e"},
  };
  for (const Case& c : cases) {
    std::string outs[2];
    int i = 0;
    for (const char* opts : {c.a, c.b}) {
      Outcome r = sh(std::string("$T -c --lzma2=dict=1MiB,") + opts + " in >p.xz && xz -dc p.xz >p.out");
      ASSERT_EQ(r.status, 0) << opts << ": " << r.err;
      EXPECT_TRUE(get("p.out") == data) << opts;
      outs[i++] = get("p.xz");
    }
    EXPECT_NE(outs[0], outs[1]) << c.a << " and " << c.b << " gave the same bytes";
  }
  // preset=N[e] alone is -N[e] byte for byte.
  for (const char* p : {"0", "6", "3e", "6e"}) {
    std::string preset = p;
    std::string flags = "-" + preset.substr(0, 1) + (preset.size() > 1 ? " -e" : "");
    EXPECT_EQ(sh("$T -c --lzma2=preset=" + preset + " in").out, sh("$T -c " + flags + " in").out) << p;
  }
}

// -M sets the limits of both directions and of threaded decompression;
// each long option sets one of them, and the later option wins. xz -lvv
// shows the dictionary compression fitted into the limit.
TEST_F(Options, MemoryLimitsPerDirection) {
  requireXz();
  std::string data = sample(3 << 20);
  put("in", data);
  ASSERT_EQ(sh("$T -9 -k in && $T -T1 --block-size=512KiB -c in >blocks.xz").status, 0);
  struct Case {
    const char* args;
    int status;
    const char* dict;  // for compression: what xz -lvv shows
  } cases[] = {
      {"-c -9 --memlimit-compress=20MiB in", 0, "dict=2MiB"},
      {"-c -9 -M 20MiB in", 0, "dict=2MiB"},
      {"-c -9 -M 20MiB --memlimit-compress=0 in", 0, "dict=64MiB"},
      {"-c -9 --memlimit-compress=20MiB -M 0 in", 0, "dict=64MiB"},
      {"-c -9 --memlimit-decompress=1MiB --memlimit-mt-decompress=1MiB in", 0, "dict=64MiB"},
      {"-c -9 --memlimit-compress=20MiB --no-adjust in", 1, nullptr},
      {"-c -3 --memlimit-compress=200MiB --no-adjust in", 0, "dict=4MiB"},
      {"-dc --memlimit-decompress=1MiB in.xz", 1, nullptr},
      {"-dc -M 1MiB in.xz", 1, nullptr},
      {"-dc -M 1MiB --memlimit-decompress=0 in.xz", 0, nullptr},
      {"-dc --memlimit-compress=1MiB in.xz", 0, nullptr},
      {"-dc --memlimit-mt-decompress=1MiB in.xz", 0, nullptr},
      {"-dc --memlimit-decompress=4KiB --memlimit-compress=200MiB in.xz", 1, nullptr},
  };
  for (const Case& c : cases) {
    Outcome r = sh(std::string("$T ") + c.args + " >o" + (c.dict ? " && xz -lvv o" : ""));
    EXPECT_EQ(r.status == 0 ? 0 : 1, c.status) << c.args << ": " << r.err;
    if (c.dict) {
      EXPECT_NE(r.out.find(std::string("--lzma2=") + c.dict + "\n"), std::string::npos) << c.args;
    } else if (c.status == 0) {
      EXPECT_TRUE(get("o") == data) << c.args;
    }
  }
  EXPECT_NE(sh("$T -c -9 --memlimit-compress=20MiB --no-adjust in").err.find("more than the limit of 20 MiB"),
            std::string::npos);
  // Threaded decompression takes its workers from the multi-threading
  // limit; the data stay whole either way.
  Outcome few = sh("$T -dc -v -T4 --memlimit-mt-decompress=1MiB blocks.xz");
  EXPECT_NE(few.err.find("to stay within the memory limit"), std::string::npos) << few.err;
  EXPECT_TRUE(few.out == data);
  Outcome all = sh("$T -dc -v -T4 --memlimit-decompress=1GiB blocks.xz");
  EXPECT_EQ(all.err.find("to stay within the memory limit"), std::string::npos) << all.err;
  EXPECT_TRUE(all.out == data);
}

// --files and --files0 take their operands after the command line's, in
// the list's order, odd names included; xz reads every output.
TEST_F(Options, FileListsWithOddNames) {
  requireXz();
  const std::string names[] = {"plain", "with space", "-dash", "new\nline", "tab\there", "star*",
                               "\xff\xfe", "trailing ", "--", "'quote\""};
  std::string list0, contents;
  for (const std::string& n : names) {
    put(n, "content of " + n + "\n");
    list0 += n + '\0';
    contents += "content of " + n + "\n";
  }
  put("first", "the command line's own\n");
  put("list0", list0);
  // In order, into one output: the command line's operand, then the list.
  Outcome r = sh("$T -c first --files0=list0 >all.xz && xz -dc all.xz");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == "the command line's own\n" + contents);
  // Each to its own file, the list from standard input.
  ASSERT_EQ(sh("$T -k --files0 <list0").status, 0);
  for (const std::string& n : names) {
    ASSERT_TRUE(fs::exists(path(n + ".xz"))) << n;
    fs::copy_file(path(n + ".xz"), path("check.xz"), fs::copy_options::overwrite_existing);
    Outcome d = sh("xz -dc check.xz");
    EXPECT_EQ(d.out, "content of " + n + "\n") << n;
    fs::remove(path(n + ".xz"));
  }
  // One name a line; empty lines skipped, the last line may lack its end.
  std::string lines;
  std::string want;
  for (const std::string& n : names) {
    if (n.find('\n') != std::string::npos) continue;
    lines += n + "\n\n";
    want += "content of " + n + "\n";
  }
  lines.pop_back();
  lines.pop_back();
  put("lines", lines);
  r = sh("$T -c --files=lines | xz -dc && $T -c --files <lines | xz -dc");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == want + want);

  struct Bad {
    const char* cmd;
    const char* message;
  } bad[] = {
      {"printf 'plain\\0star*' | $T -c --files0", "the list of file names ends inside a name"},
      {"$T -c --files=missing", "missing: No such file or directory"},
      {"$T -c --files - <lines", "standard input cannot be read as data while the file names are read from it"},
  };
  for (const Bad& b : bad) {
    Outcome e = sh(std::string(b.cmd) + " >out");
    EXPECT_EQ(e.status, 1) << b.cmd;
    EXPECT_NE(e.err.find(b.message), std::string::npos) << b.cmd << ": " << e.err;
    EXPECT_EQ(get("out"), "") << b.cmd;
  }
}

// --block-list cuts the blocks where xz cuts them for the same options,
// and the output is the same for every -T.
TEST_F(Options, BlockListAgainstXz) {
  requireXz();
  put("in", sample(200000));
  // Each block's uncompressed offset and size, as xz --robot -lv lists them.
  auto blocks = [&](const std::string& file) {
    Outcome r = sh("xz --robot -lv " + file);
    std::string out;
    std::stringstream lines(r.out);
    for (std::string l; std::getline(lines, l);) {
      if (l.rfind("block\t", 0) != 0) continue;
      std::stringstream f(l);
      std::string field[8];
      for (std::string& x : field) std::getline(f, x, '\t');
      out += field[5] + "+" + field[7] + " ";
    }
    return out;
  };
  const char* lists[] = {
      "--block-list=10KiB,20KiB",
      "--block-list=10KiB,0",
      "--block-list=1000,3000,5000",
      "--block-list=64KiB --block-size=24KiB",
      "--block-size=30000 --block-list=100000,1000",
      "--block-list=1MiB",
      "--block-list=0",
  };
  for (const char* l : lists) {
    std::string opts = l;
    ASSERT_EQ(sh("xz -T1 " + opts + " -c in >xz.xz").status, 0) << opts;
    std::string want = blocks("xz.xz");
    std::string first;
    for (const char* t : {"-T1", "-T2", "-T4"}) {
      Outcome r = sh(std::string("$T ") + t + " " + opts + " -c in >ours.xz && xz -dc ours.xz >back");
      ASSERT_EQ(r.status, 0) << opts << " " << t << ": " << r.err;
      EXPECT_TRUE(get("back") == get("in")) << opts << " " << t;
      EXPECT_EQ(blocks("ours.xz"), want) << opts << " " << t;
      if (first.empty()) first = get("ours.xz");
      EXPECT_TRUE(get("ours.xz") == first) << opts << ": " << t << " differs from -T1";
    }
  }
  for (const char* bad : {"--block-list=0,1KiB", "--block-list=1x", "--block-list=", "--block-list=1,,2"}) {
    Outcome r = sh(std::string("$T -c ") + bad + " in");
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find("--block-list: "), std::string::npos) << bad << ": " << r.err;
  }
}

// --flush-timeout through a pipe: a reader (Python's lzma, decoding as the
// bytes come) sees the first line before the writer sends the second, which
// it sends only once the first was seen (or after 20 s, when the test
// fails). The whole output is a sound .xz file.
TEST_F(Options, FlushTimeoutThroughAPipe) {
  if (std::system("python3 -c 'import lzma' 2>/dev/null") != 0) GTEST_SKIP() << "python3 with lzma is not installed";
  requireXz();
  put("reader.py",
      "import lzma, os, sys\n"
      "d = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)\n"
      "out = b''\n"
      "with open('all.xz', 'wb') as raw:\n"
      "    while True:\n"
      "        b = os.read(0, 65536)\n"
      "        if not b:\n"
      "            break\n"
      "        raw.write(b)\n"
      "        out += d.decompress(b)\n"
      "        if b'first\\n' in out and not os.path.exists('seen'):\n"
      "            open('seen', 'w').close()\n"
      "sys.stdout.write(out.decode())\n");
  // The writer of the log: the second line only once the first was read.
  const std::string writer =
      "( exec 3>fifo; printf 'first\\n' >&3; i=0;"
      " while [ ! -e seen ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done;"
      " [ -e seen ] && echo seen >status; printf 'second\\n' >&3 ) & ";
  for (const char* opts : {"--flush-timeout=50", "--flush-timeout=20 -T4", "--flush-timeout=50 --block-size=1MiB",
                           "--flush-timeout=50 -e -C sha256"}) {
    fs::remove(path("seen"));
    fs::remove(path("status"));
    ASSERT_EQ(sh("rm -f fifo && mkfifo fifo").status, 0);
    Outcome r = sh(writer + "$T -c " + opts + " <fifo | python3 reader.py; wait");
    EXPECT_EQ(r.status, 0) << opts << ": " << r.err;
    EXPECT_EQ(r.out, "first\nsecond\n") << opts;
    EXPECT_EQ(get("status"), "seen\n") << opts << ": the first line was not readable before the second came";
    EXPECT_EQ(sh("xz -t all.xz").status, 0) << opts;
  }
  put("in", "x");
  struct Bad {
    const char* args;
    const char* message;
  } bad[] = {
      {"--flush-timeout=50 -F lzma -c in", "--flush-timeout works only for .xz output"},
      {"--flush-timeout=50 --block-list=1KiB -c in", "--flush-timeout cannot be combined with --block-list"},
      {"--flush-timeout=soon -c in", "--flush-timeout: invalid time \"soon\""},
  };
  for (const Bad& b : bad) {
    Outcome e = sh(std::string("$T ") + b.args);
    EXPECT_EQ(e.status, 1) << b.args;
    EXPECT_NE(e.err.find(b.message), std::string::npos) << b.args << ": " << e.err;
  }
}

// --single-stream stops after the first stream, whatever follows; the
// output equals xz's.
TEST_F(Options, SingleStream) {
  requireXz();
  put("a", sample(30000));
  put("b", "the second stream\n");
  ASSERT_EQ(sh("$T -c a >a.xz && $T -c b >b.xz && cat a.xz b.xz >ab.xz && cat a.xz b >junk.xz").status, 0);
  for (const char* file : {"ab.xz", "junk.xz", "a.xz"}) {
    for (const char* threads : {"-T1", "-T2"}) {
      std::string args = std::string(" -dc --single-stream ") + threads + " " + file;
      Outcome ours = sh("$T" + args), theirs = sh("xz" + args);
      EXPECT_EQ(ours.status, 0) << args << ": " << ours.err;
      EXPECT_EQ(theirs.status, 0) << args;
      EXPECT_TRUE(ours.out == get("a")) << args;
      EXPECT_TRUE(ours.out == theirs.out) << args;
    }
  }
  EXPECT_EQ(sh("$T -dc ab.xz").out, get("a") + get("b"));
  EXPECT_EQ(sh("$T -dc junk.xz").status, 1);
}

// --ignore-check decodes blocks whose check is wrong, but a damaged header
// is still refused.
TEST_F(Options, IgnoreCheck) {
  requireXz();
  std::string data = sample(40000);
  put("in", data);
  for (const char* check : {"crc32", "crc64", "sha256"}) {
    ASSERT_EQ(sh(std::string("$T -c -C ") + check + " in >c.xz").status, 0);
    std::string f = get("c.xz");
    // The index ends 12 bytes before the end; its size is in the footer.
    uint32_t backward = (le32(f, f.size() - 8) + 1) * 4;
    size_t lastCheckByte = f.size() - 12 - backward - 1;
    std::string bad = f;
    bad[lastCheckByte] ^= 1;
    put("bad.xz", bad);
    std::string badHeader = f;
    badHeader[12 + 2] ^= 0x10;  // inside the block header, under its CRC-32
    put("hdr.xz", badHeader);
    for (const char* threads : {"-T1", "-T2"}) {
      std::string t = std::string(" ") + threads;
      EXPECT_EQ(sh("$T -dc" + t + " bad.xz >/dev/null").status, 1) << check;
      EXPECT_EQ(sh("xz -dc bad.xz >/dev/null").status, 1) << check;
      Outcome r = sh("$T -dc --ignore-check" + t + " bad.xz");
      EXPECT_EQ(r.status, 0) << check << ": " << r.err;
      EXPECT_TRUE(r.out == data) << check;
      EXPECT_TRUE(sh("xz -dc --ignore-check bad.xz").out == data) << check;
      Outcome h = sh("$T -dc --ignore-check" + t + " hdr.xz >/dev/null");
      EXPECT_EQ(h.status, 1) << check;
      EXPECT_NE(h.err.find("header"), std::string::npos) << check << ": " << h.err;
    }
  }
}

// -dcf copies data in no known format as it is, between decompressed
// operands, as xz -dcf does; without -f it is refused; testing refuses it.
TEST_F(Options, DecompressForcedPassesOtherDataThrough) {
  requireXz();
  put("plain", "not compressed at all\n");
  put("short", "x");
  put("empty", "");
  put("a", sample(5000));
  ASSERT_EQ(sh("$T -k a && $T -c -F lzma a >a.lzma").status, 0);
  for (const char* files : {"plain", "a.xz plain a.lzma", "short", "empty", "plain a.xz empty short"}) {
    std::string f = files;
    Outcome ours = sh("$T -dcf " + f), theirs = sh("xz -dcf " + f);
    EXPECT_EQ(ours.status, 0) << f << ": " << ours.err;
    EXPECT_TRUE(ours.out == theirs.out) << f;
  }
  EXPECT_EQ(sh("cat plain | $T -dcf").out, get("plain"));
  EXPECT_EQ(sh("$T -dc plain").status, 1);
  EXPECT_EQ(sh("$T -tf plain").status, 1);
  EXPECT_EQ(sh("$T -dcf -F xz plain").status, 1);  // a named format is not bypassed
}

// Decompressed files get holes for their runs of zeros (measured by the
// blocks the file takes), with --no-sparse none, and standard output is
// written as data; the contents are the same in every case.
TEST_F(Options, SparseOutput) {
  std::string data = "head" + std::string(3 << 20, '\0') + "middle" + std::string(1 << 20, '\0') +
                     std::string(5000, 'x') + std::string(200000, '\0');
  put("z", data);
  ASSERT_EQ(sh("$T -k z && cp z.xz z2.xz && cp z.xz z3.xz").status, 0);
  fs::remove(path("z"));
  struct Case {
    const char* cmd;
    const char* out;
    bool holes;
  } cases[] = {
      {"$T -d z.xz", "z", true},
      {"$T -d -T2 z2.xz", "z2", true},
      {"$T -d --no-sparse z3.xz", "z3", false},
      {"$T -dc keep.xz >stdout", "stdout", false},
  };
  ASSERT_EQ(sh("cp z.xz keep.xz").status, 0);
  for (const Case& c : cases) {
    ASSERT_EQ(sh(c.cmd).status, 0) << c.cmd;
    EXPECT_TRUE(get(c.out) == data) << c.cmd;
    struct stat st;
    ASSERT_EQ(stat(path(c.out).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, int64_t(data.size()));
    int64_t used = int64_t(st.st_blocks) * 512;
    if (c.holes) {
      EXPECT_LT(used, 1 << 20) << c.cmd << ": " << used << " bytes on disk";
    } else {
      EXPECT_GE(used, int64_t(data.size()) - 4096) << c.cmd;
    }
  }
}

}  // namespace
