// End-to-end tests of how the shipped command reads what other programs
// write and what users point it at: joined and trailing .lzma data,
// unusual .lzma dictionaries, checks it cannot verify, and links, pipes and
// devices under -c, -t and -l and in place.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tampxz-interop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    haveXz_ = std::system("xz --version >/dev/null 2>&1") == 0;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs cmd with bash in the test directory, $T being the program.
  Outcome sh(const std::string& cmd) {
    std::string script = "cd '" + dir_ + "' && export T='" + std::string(TAMPXZ_SHIPPED) + "' && { " + cmd +
                         " ; } >.out 2>.err";
    std::ofstream(path(".script")) << script;
    int st = std::system(("bash '" + path(".script") + "'").c_str());
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = get(".out");
    r.err = get(".err");
    for (const char* f : {".out", ".err", ".script"}) fs::remove(path(f));
    return r;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& data) {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  std::string get(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::set<std::string> files() const {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir_)) s.insert(e.path().filename().string());
    return s;
  }
  void requireXz() {
    if (!haveXz_) GTEST_SKIP() << "the xz command is not installed";
  }

  std::string dir_;
  bool haveXz_ = false;
};

std::string le(uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += char(uint8_t(v >> (8 * i)));
  return s;
}

// Joined .lzma files decode as one; any other bytes after a stream fail the
// operand, which is then kept, with no output file left; -dc delivers what
// came before the error.
TEST_F(Interop, JoinedAndTrailingLzmaData) {
  requireXz();
  ASSERT_EQ(sh("printf 'first\\n' | xz -F lzma >a.lzma && printf 'second\\n' | xz -F lzma >b.lzma").status, 0);
  const std::string a = get("a.lzma"), b = get("b.lzma");
  // a with its size stated as well as its end marker.
  std::string sized = a.substr(0, 5) + le(6, 8) + a.substr(13);
  struct Case {
    const char* name;
    std::string file;
    std::string out;  // what -dc writes
    bool ok;
  } cases[] = {
      {"joined", a + b, "first\nsecond\n", true},
      {"sized then joined", sized + b + sized, "first\nsecond\nfirst\n", true},
      {"junk after", a + b + "junk", "first\nsecond\n", false},
      {"zeros after", a + std::string(13, '\0'), "first\n", false},
      {"junk after a stated size", sized + "\n", "first\n", false},
      {"a header alone after", a + b.substr(0, 13), "first\n", false},
  };
  for (const Case& c : cases) {
    put("t.lzma", c.file);
    Outcome r = sh("$T -dc t.lzma");
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
    r = sh("$T -t t.lzma");
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << c.name << ": -t " << r.err;
    r = sh("$T -d -F lzma t.lzma");
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << c.name << ": in place " << r.err;
    if (c.ok) {
      EXPECT_EQ(get("t"), c.out) << c.name;
      EXPECT_EQ(files(), (std::set<std::string>{"a.lzma", "b.lzma", "t"})) << c.name;
      fs::remove(path("t"));
    } else {
      EXPECT_NE(r.err.find("tampxz: t.lzma: "), std::string::npos) << c.name << ": " << r.err;
      EXPECT_EQ(get("t.lzma"), c.file) << c.name;
      EXPECT_EQ(files(), (std::set<std::string>{"a.lzma", "b.lzma", "t.lzma"})) << c.name;
      fs::remove(path("t.lzma"));
    }
  }
  put("t.lzma", a + "junk");
  EXPECT_EQ(sh("$T -dc t.lzma").err, "tampxz: t.lzma: lzma: unexpected data after stream\n");
}

// Every dictionary field an encoder writes decodes: 1 and 2^31 and more as
// well; other fields are not taken for a .lzma header.
TEST_F(Interop, LzmaDictionaryFields) {
  requireXz();
  ASSERT_EQ(sh("printf 'dictionary\\n' | xz -F lzma >d.lzma").status, 0);
  const std::string d = get("d.lzma");
  struct Case {
    uint32_t dict;
    bool ok;
  } cases[] = {{1, true},           {2, true},           {3, true},          {0x80000000, true},
               {0xC0000000, true},  {0xFFFFFFFF, true},  {0, false},         {5000, false},
               {0x80000001, false}, {0x7FFFFFFF, false}};
  for (const Case& c : cases) {
    put("x.lzma", d.substr(0, 1) + le(c.dict, 4) + d.substr(5));
    Outcome r = sh("$T -dc x.lzma");
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << c.dict << ": " << r.err;
    if (c.ok) {
      EXPECT_EQ(r.out, "dictionary\n") << c.dict;
      // xz agrees.
      EXPECT_EQ(sh("xz -dc x.lzma").status, 0) << c.dict;
    } else {
      EXPECT_EQ(r.err, "tampxz: x.lzma: file format not recognized\n") << c.dict;
    }
  }
  // A 4 GiB - 1 dictionary is refused by -M before it is allocated.
  put("x.lzma", d.substr(0, 1) + le(0xFFFFFFFF, 4) + d.substr(5));
  Outcome r = sh("$T -dc -M 100MiB x.lzma");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("needs a dictionary of 4294967295 bytes"), std::string::npos) << r.err;
}

// Under -c and -t links, named pipes, /dev/stdin and the pipes of <(...)
// are read; -l follows links but refuses pipes; in place, links and pipes
// are refused and nothing changes.
TEST_F(Interop, LinksPipesAndDevices) {
  const std::string data = "links and pipes\n";
  put("f", data);
  ASSERT_EQ(sh("$T -k f && ln -s f.xz link.xz && ln -s f plain && mkfifo pipe").status, 0);
  const std::string feed = "{ cat f.xz >pipe & } && ";
  struct Case {
    const char* name;
    std::string cmd;
    int status;
    std::string out;  // "" to skip the check
  } cases[] = {
      {"-dc link", "$T -dc link.xz", 0, data},
      {"-dc pipe", feed + "$T -dc pipe", 0, data},
      {"-dc <(...)", "$T -dc <(cat f.xz)", 0, data},
      {"-dc /dev/stdin", "cat f.xz | $T -dc /dev/stdin", 0, data},
      {"-dc /dev/fd/0", "$T -dc /dev/fd/0 <f.xz", 0, data},
      {"-t link", "$T -t link.xz", 0, ""},
      {"-t pipe", feed + "$T -t pipe", 0, ""},
      {"-t /dev/stdin", "cat f.xz | $T -t /dev/stdin", 0, ""},
      {"-l link", "$T -l link.xz", 0, ""},
      {"-c link", "$T -c plain | $T -dc", 0, data},
      {"-l pipe", "$T -l pipe", 1, ""},
      {"in place link", "$T -d link.xz", 1, ""},
      {"in place pipe", "$T -d pipe", 1, ""},
      {"in place pipe with -f", "$T -d -f pipe", 1, ""},
      {"in place link to a plain file", "$T plain", 1, ""},
  };
  const std::set<std::string> before = files();
  for (const Case& c : cases) {
    Outcome r = sh("timeout 20 bash -c '" + c.cmd + "'");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out) << c.name;
    }
    if (c.status == 1) {
      EXPECT_NE(r.err.find(": no regular file\n"), std::string::npos) << c.name << ": " << r.err;
    }
    EXPECT_EQ(files(), before) << c.name;
  }
  EXPECT_EQ(get("f"), data);
}

// -l, -lv and -lvv, plain and with --robot, print what xz prints, byte for
// byte, for files of every
// kind xz lists: ours and xz's, one block and many, several streams with
// padding and mixed checks, filters before LZMA2, empty and tiny files
// (ratio "---"), sizes on both sides of the unit switch at 10000, a check
// identifier xz knows only by number, and the totals of all together.
TEST_F(Interop, ListLayoutsEqualXz) {
  requireXz();
  std::string text;
  for (int i = 0; text.size() < 300000; i++) text += "line " + std::to_string(i * 7919 % 10007) + " of the list\n";
  put("text", text);
  put("pad8", std::string(8, '\0'));
  const std::string make =
      "$T -k -c text >ours.xz && $T -c -C sha256 text >sha.xz && $T -c -C none text >none.xz"
      " && $T -c -T4 --block-size=70000 -C crc32 text >mt.xz"
      " && head -c 9999 /dev/urandom | xz -0 >b9999.xz && head -c 10000 /dev/urandom | xz -0 -C crc32 >b10000.xz"
      " && head -c 10189 /dev/zero | xz >z10189.xz && printf x | xz >one.xz && printf '' | xz >empty.xz"
      " && xz -T1 -c --block-size=50000 --delta=dist=3 --lzma2=dict=64KiB text >delta.xz"
      " && xz -T1 -c --x86 --lzma2=dict=1536KiB text >x86.xz"
      " && cat ours.xz pad8 one.xz none.xz pad8 pad8 empty.xz sha.xz >cat.xz";
  ASSERT_EQ(sh(make).status, 0);
  std::vector<std::string> names = {"ours.xz", "sha.xz", "none.xz", "mt.xz", "b9999.xz", "b10000.xz", "z10189.xz",
                                    "one.xz", "empty.xz", "delta.xz", "x86.xz", "cat.xz"};
  const char* shared = std::getenv("TAMPXZ_SHARED_DIR");
  std::string conformance = shared ? std::string(shared) + "/conformance/" : "";
  for (const char* f : {"unsupported-check.xz", "good-1-arm64-lzma2-2.xz", "good-1-block_header-1.xz"}) {
    if (!conformance.empty() && fs::exists(conformance + f)) {
      fs::copy_file(conformance + f, path(f));
      names.push_back(f);
    }
  }
  if (names.size() < 15) std::printf("(the conformance files are not at hand: listed without them)\n");
  std::string all;
  for (const std::string& n : names) all += " " + n;
  names.push_back(all);  // the totals of several files
  for (const char* mode : {"-l", "-lv", "-lvv", "--robot -l", "--robot -lv", "--robot -lvv"}) {
    for (const std::string& n : names) {
      Outcome want = sh(std::string("xz ") + mode + " " + n);
      ASSERT_EQ(want.status, 0) << mode << " " << n << ": " << want.err;
      Outcome got = sh(std::string("$T ") + mode + " " + n);
      EXPECT_EQ(got.status, 0) << mode << " " << n << ": " << got.err;
      EXPECT_EQ(got.out, want.out) << mode << " " << n;
    }
  }
}

// --info-memory shows the machine as xz sees it and the limit of -M; with
// --robot as xz's line. --robot -V numbers the version as xz does.
TEST_F(Interop, InfoMemoryAndRobotVersion) {
  requireXz();
  Outcome peer = sh("xz --robot --info-memory");
  ASSERT_EQ(peer.status, 0);
  std::istringstream pf(peer.out);
  std::string ram, skip, threads;
  pf >> ram >> skip >> skip >> skip >> skip >> threads;
  struct Case {
    std::string args;
    std::string limit;  // in bytes, "0" for none
    std::string text;   // as the human layout shows it
  } cases[] = {
      {"", "0", "Disabled"},
      {"-M 100MiB", "104857600", "100 MiB (104857600 B)"},
      {"-M 1000000", "1000000", "1 MiB (1000000 B)"},
  };
  for (const Case& c : cases) {
    Outcome r = sh("$T --robot --info-memory " + c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(r.out, ram + "\t" + c.limit + "\t" + c.limit + "\t" + c.limit + "\t" + c.limit + "\t" + threads + "\n")
        << c.args;
    r = sh("$T --info-memory " + c.args);
    EXPECT_EQ(r.status, 0) << c.args;
    Outcome human = sh("xz --info-memory");
    // The hardware lines are xz's.
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")), human.out.substr(0, human.out.find("\n\n"))) << c.args;
    for (const char* line : {"  Compression:                      ", "  Decompression:                    ",
                             "  Multi-threaded decompression:     ", "  Default for -T0:                  "}) {
      EXPECT_NE(r.out.find(line + c.text + "\n"), std::string::npos) << c.args << "\n" << r.out;
    }
  }
  Outcome v = sh("$T -V");
  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(v.err.c_str(), "tampxz: version v%u.%u.%u", &major, &minor, &patch), 3) << v.err;
  const std::string n = std::to_string(major * 10000000ul + minor * 10000ul + patch * 10ul + 2);
  v = sh("$T --robot -V");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "TAMPXZ_VERSION=" + n + "\nLIBTAMPXZ_VERSION=" + n + "\n");
}

}  // namespace
