// End-to-end tests of the command: the built program run in a temporary
// directory, with its exit status, standard output, standard error and the
// files it leaves checked.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string xzMagic("PASSTHRU-XZ\n", 12);
const std::string lzmaMagic("PASSTHRU-LZM\n", 13);

const char usageText[] =
    "Usage: tampxz [OPTION]... [FILE]...\n"
    "Compress or uncompress FILEs in the .lzma format (by default, compress FILES\n"
    "in place).\n"
    "\n"
    "  -c, --stdout      write to standard output and don't delete input files\n"
    "  -d, --decompress  force decompression\n"
    "  -f, --force       force overwrite of output file and compress links\n"
    "  -F, --format <format>\n"
    "                    Specify the file format to compress or decompress.\n"
    "    auto            Default format for compression is xz. For decompression\n"
    "\t            the file content is used to identify the format.\n"
    "    xz              The xz file format.\n"
    "    lzma, alone     Compress to the .lzma file format.\n"
    "  -h, --help        give this help\n"
    "  -k, --keep        keep (don't delete) input files\n"
    "  -L, --license     display software license\n"
    "  -q, --quiet       suppress all warnings\n"
    "  -v, --verbose     verbose mode\n"
    "  -V, --version     display version string\n"
    "  -z, --compress    force compression\n"
    "  -0 ... -9         compression preset; default is 6\n"
    "  --cpuprofile <file>\n";

struct Result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out, err;
};

struct RunOpts {
  std::string prog = "tampxz";  // invocation name: a link in the bin directory
  std::string in;               // standard input
  int outFd = -1;               // standard output, if not captured
  mode_t umask = 022;
  RunOpts& Prog(std::string p) { prog = std::move(p); return *this; }
  RunOpts& In(std::string s) { in = std::move(s); return *this; }
  RunOpts& Out(int fd) { outFd = fd; return *this; }
  RunOpts& Umask(mode_t m) { umask = m; return *this; }
};

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class Cli : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tampxz-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    work_ = root_ + "/w";
    bin_ = root_ + "/bin";
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
    program_ = TAMPXZ_PASSTHROUGH;
  }

  void TearDown() override {
    nftw(
        root_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }

  // The program under the invocation name prog.
  std::string link(const std::string& prog) {
    std::string path = bin_ + "/" + prog;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      EXPECT_EQ(symlink(program_.c_str(), path.c_str()), 0);
    }
    return path;
  }

  pid_t spawn(const std::vector<std::string>& args, const RunOpts& o = {}) {
    std::string exe = link(o.prog);
    std::ofstream(root_ + "/stdin", std::ios::binary) << o.in;
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      umask(o.umask);
      int in = open((root_ + "/stdin").c_str(), O_RDONLY);
      int out = o.outFd >= 0 ? o.outFd : open((root_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open((root_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || chdir(work_.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      execv(exe.c_str(), cargv.data());
      _exit(127);
    }
    return pid;
  }

  Result wait(pid_t pid) {
    int st = 0;
    Result r;
    if (waitpid(pid, &st, 0) != pid) return r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(root_ + "/stdout");
    r.err = slurp(root_ + "/stderr");
    return r;
  }

  Result run(const std::vector<std::string>& args, const RunOpts& o = {}) { return wait(spawn(args, o)); }

  std::string path(const std::string& name) { return work_ + "/" + name; }
  void put(const std::string& name, const std::string& data, mode_t mode = 0644) {
    std::ofstream(path(name), std::ios::binary) << data;
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
  }
  std::string get(const std::string& name) { return slurp(path(name)); }
  bool exists(const std::string& name) {
    struct stat st;
    return lstat(path(name).c_str(), &st) == 0;
  }
  mode_t mode(const std::string& name) {
    struct stat st;
    EXPECT_EQ(stat(path(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
  // The names in the work directory, sorted.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    DIR* d = opendir(work_.c_str());
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root_, work_, bin_, program_;
};

using Files = std::vector<std::string>;

TEST_F(Cli, HelpLicenseVersionPrecedence) {
  const std::string usage = usageText;
  struct Case {
    std::vector<std::string> args;
    const char* what;  // "usage", "license" or "version"
  } cases[] = {
      {{"-h"}, "usage"},
      {{"-h", "-L", "-V"}, "usage"},
      {{"-V", "-L", "--help"}, "usage"},
      {{"-h", "-F", "zip"}, "usage"},  // the format is examined later
      {{"-L", "-V"}, "license"},
      {{"--license", "-F", "zip"}, "license"},
      {{"-V"}, "version"},
      {{"-V", "-q", "-q"}, "version"},
      {{"--version", "no-such-file"}, "version"},
  };
  for (const Case& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0];
    std::string what = c.what;
    if (what == "usage") {
      EXPECT_EQ(r.out.substr(0, usage.size()), usage);
      EXPECT_EQ(r.err, "");
    } else if (what == "license") {
      EXPECT_EQ(r.out.rfind("tampxz\n======\n\n", 0), 0u) << r.out.substr(0, 40);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "tampxz: version v0.5.11\n");
    }
  }
  EXPECT_EQ(files(), Files{});
}

TEST_F(Cli, UsageTextShape) {
  Result r = run({"-h"});
  std::vector<std::string> lines;
  std::stringstream s(r.out);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(r.out.back(), '\n');
  for (const std::string& l : lines) {
    EXPECT_TRUE(l.empty() || l.back() != ' ') << "trailing blank: " << l;
    EXPECT_LE(l.size(), 80u) << l;
  }
  // Line 23 describes --cpuprofile from column 21; 24 and 26 are empty.
  EXPECT_EQ(lines[22].substr(0, 20), std::string(20, ' '));
  EXPECT_NE(lines[22][20], ' ');
  EXPECT_NE(lines[22].find("profile"), std::string::npos);
  EXPECT_EQ(lines[23], "");
  EXPECT_EQ(lines[24], "With no file, or when FILE is -, read standard input.");
  EXPECT_EQ(lines[25], "");
  EXPECT_NE(lines[26].find('<'), std::string::npos);
  EXPECT_EQ(lines[26].back(), '.');
  // Shown the same under every invocation name.
  EXPECT_EQ(run({"--help"}, RunOpts().Prog("tamplzcat")).out, r.out);
}

// The long help is the usage text with the added options inserted after its
// option lines, each in the same layout, and the closing notes kept.
TEST_F(Cli, LongHelpExtendsUsage) {
  const std::string usage = run({"-h"}).out;
  Result r = run({"-H"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  size_t notes = usage.find("\nWith no file");
  ASSERT_NE(notes, std::string::npos);
  ASSERT_GT(r.out.size(), usage.size());
  EXPECT_EQ(r.out.substr(0, notes), usage.substr(0, notes));
  EXPECT_EQ(r.out.substr(r.out.size() - (usage.size() - notes)), usage.substr(notes));
  std::string added = r.out.substr(notes, r.out.size() - usage.size());
  EXPECT_NE(added.find("  -H, --long-help   "), std::string::npos) << added;
  std::stringstream s(added);
  for (std::string l; std::getline(s, l);) {
    EXPECT_TRUE(l.rfind("  -", 0) == 0 || l.rfind(std::string(20, ' '), 0) == 0) << l;
    EXPECT_LE(l.size(), 80u) << l;
  }
  EXPECT_EQ(run({"--long-help"}).out, r.out);
}

TEST_F(Cli, LicenseOutput) {
  Result r = run({"-L"});
  ASSERT_EQ(r.status, 0);
  std::string license = slurp(std::string(TAMPXZ_SOURCE_DIR) + "/LICENSE");
  ASSERT_FALSE(license.empty());
  // Title, underline, the program's licence (the LICENSE file), one empty
  // line, the runtime heading with its underline.
  std::string head = "tampxz\n======\n\n" + license + "\n";
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  std::string rest = r.out.substr(head.size());
  size_t nl = rest.find('\n');
  std::string heading = rest.substr(0, nl);
  EXPECT_NE(heading.find("libstdc++"), std::string::npos);
  EXPECT_EQ(rest.substr(nl + 1, heading.size() + 2), std::string(heading.size(), '=') + "\n\n");
  EXPECT_NE(rest.find("GCC Runtime Library Exception"), std::string::npos);
  EXPECT_NE(rest.find("gflag"), std::string::npos);
  EXPECT_NE(rest.find("xlog"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 12), "licenses/>.\n");  // the runtime licence's last line
  EXPECT_EQ(r.out.find("\n\n\n"), std::string::npos);

  // A failed write of the licences is a fatal error.
  int full = open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  r = run({"-L"}, RunOpts().Out(full));
  close(full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: error write /dev/stdout: No space left on device writing licenses template\n");
}

TEST_F(Cli, OptionErrorsPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* msg;
  } cases[] = {
      {{"-z"}, "short option z is unsupported"},
      {{"--compress", "a"}, "long option compress is unsupported"},
      {{"-F"}, "no argument present"},
      {{"-k", "--help=maybe"}, "parsing \"maybe\": invalid syntax"},
      {{"--9"}, "9 is not a long option"},
  };
  for (const Case& c : cases) {
    Result r = run(c.args, RunOpts().Prog("unxz"));
    EXPECT_EQ(r.status, 1) << c.msg;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), std::string("unxz: ") + c.msg + "\n");
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1, 36), std::string(usageText).substr(0, 36));
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Cli, FormatNames) {
  put("a", "data");
  Result r = run({"-F", "zip", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: format \"zip\" unsupported\n");
  EXPECT_EQ(run({"-q", "-q", "-F", "a\tb", "a"}).err, "");
  EXPECT_EQ(run({"-F", "a\"b", "a"}).err, "tampxz: format \"a\\\"b\" unsupported\n");

  struct Case {
    const char* format;
    const char* target;
    const std::string& magic;
  } cases[] = {
      {"auto", "a.xz", xzMagic},
      {"xz", "a.xz", xzMagic},
      {"alone", "a.lzma", lzmaMagic},
      {"lzma", "a.lzma", lzmaMagic},
  };
  for (const Case& c : cases) {
    Result r = run({"-k", "-F", c.format, "a"});
    EXPECT_EQ(r.status, 0) << c.format << r.err;
    EXPECT_EQ(get(c.target), c.magic + "data") << c.format;
    ASSERT_EQ(unlink(path(c.target).c_str()), 0);
  }
}

TEST_F(Cli, CompressDecompressKeepAndStdout) {
  put("a.txt", "hello");
  Result r = run({"a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(files(), (Files{"a.txt.xz"}));
  EXPECT_EQ(get("a.txt.xz"), xzMagic + "hello");

  r = run({"-d", "-k", "a.txt.xz"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files(), (Files{"a.txt", "a.txt.xz"}));
  EXPECT_EQ(get("a.txt"), "hello");

  r = run({"-c", "a.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, xzMagic + "hello");
  r = run({"-dc", "a.txt.xz"});
  EXPECT_EQ(r.out, "hello");
  EXPECT_EQ(files(), (Files{"a.txt", "a.txt.xz"}));

  // Empty input and an empty decompressed result.
  put("e", "");
  EXPECT_EQ(run({"e"}).status, 0);
  EXPECT_EQ(get("e.xz"), xzMagic);
  EXPECT_EQ(run({"-d", "e.xz"}).status, 0);
  EXPECT_EQ(get("e"), "");
  EXPECT_FALSE(exists("e.xz"));
}

TEST_F(Cli, StandardInputAndTheOperandDash) {
  Result r = run({}, RunOpts().In("abc"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, xzMagic + "abc");
  r = run({"-c", "-"}, RunOpts().In("abc"));
  EXPECT_EQ(r.out, xzMagic + "abc");
  r = run({"-d"}, RunOpts().In(lzmaMagic + "xyz"));
  EXPECT_EQ(r.out, "xyz");
  r = run({"-"}, RunOpts().In("abc"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: path name - not supported\n");
  r = run({"-d", "-"}, RunOpts().In(xzMagic));
  EXPECT_EQ(r.err, "tampxz: path name - not supported\n");
  EXPECT_EQ(files(), Files{});
}

TEST_F(Cli, InvocationNames) {
  struct Case {
    const char* prog;
    std::vector<std::string> args;
    int status;
    std::string out;
    Files files;  // afterwards; the inputs are a (text), x.xz and y.lzma
  } cases[] = {
      {"tampxz", {"a"}, 0, "", {"a.xz", "x.xz", "y.lzma"}},
      {"xz", {"a"}, 0, "", {"a.xz", "x.xz", "y.lzma"}},
      {"xzcat.exe", {"a"}, 0, "", {"a.xz", "x.xz", "y.lzma"}},  // compared exactly
      {"tamplzma", {"a"}, 0, "", {"a.lzma", "x.xz", "y.lzma"}},
      {"lzma", {"a"}, 0, "", {"a.lzma", "x.xz", "y.lzma"}},
      {"untampxz", {"x.xz"}, 0, "", {"a", "x", "y.lzma"}},
      {"unxz", {"x.xz"}, 0, "", {"a", "x", "y.lzma"}},
      {"tampxzcat", {"x.xz", "x.xz"}, 0, "XX", {"a", "x.xz", "y.lzma"}},
      {"xzcat", {"x.xz"}, 0, "X", {"a", "x.xz", "y.lzma"}},
      {"untamplzma", {"y.lzma"}, 0, "", {"a", "x.xz", "y"}},
      {"unlzma", {"y.lzma"}, 0, "", {"a", "x.xz", "y"}},
      {"tamplzcat", {"y.lzma"}, 0, "Y", {"a", "x.xz", "y.lzma"}},
      {"lzcat", {"x.xz"}, 1, "", {"a", "x.xz", "y.lzma"}},  // the format is fixed to lzma
      {"lzcat", {"-F", "auto", "x.xz"}, 0, "X", {"a", "x.xz", "y.lzma"}},
      {"tampxzcat", {"-c", "0", "x.xz"}, 0, "", {"a", "x", "y.lzma"}},  // options override
  };
  for (const Case& c : cases) {
    for (const std::string& f : files()) unlink(path(f).c_str());
    put("a", "A");
    put("x.xz", xzMagic + "X");
    put("y.lzma", lzmaMagic + "Y");
    Result r = run(c.args, RunOpts().Prog(c.prog));
    EXPECT_EQ(r.status, c.status) << c.prog << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.prog;
    EXPECT_EQ(files(), c.files) << c.prog;
    if (c.status == 1) {
      EXPECT_EQ(r.err, std::string(c.prog) + ": x.xz: file format not recognized\n");
    }
  }
  // A full path is reduced to its last element.
  put("x.xz", xzMagic + "X");
  std::string exe = link("untampxz");
  EXPECT_EQ(run({"-c", "-d", "x.xz"}, RunOpts().Prog("untampxz")).out, "X");
  EXPECT_EQ(exe.substr(exe.size() - 9), "/untampxz");
}

TEST_F(Cli, TargetNames) {
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* target;  // empty: the operand fails with err
    const char* err;
  } cases[] = {
      {{}, "a.xz", "", "tampxz: a.xz: file has already .xz suffix\n"},
      {{}, "a.txz", "", "tampxz: a.txz: file has already .txz suffix\n"},
      {{"-F", "lzma"}, "a.lzma", "", "tampxz: a.lzma: file has already .lzma suffix\n"},
      {{"-F", "lzma"}, "a.tlz", "", "tampxz: a.tlz: file has already .tlz suffix\n"},
      {{"-F", "lzma"}, "a.txz", "a.txz.lzma", ""},
      {{}, "a.tlz", "a.tlz.xz", ""},
      {{}, "a.XZ", "a.XZ.xz", ""},
      {{"-d"}, "a.xz", "a", ""},
      {{"-d"}, "a.txz", "a.tar", ""},
      {{"-d", "-F", "lzma"}, "b.tlz", "b.tar", ""},
      {{"-d"}, ".xz", "", "tampxz: .xz: name has no base part\n"},
      {{"-d"}, "sub/.txz", "", "tampxz: sub/.txz: name has no base part\n"},
      {{"-d"}, "sub/c.xz", "sub/c", ""},
  };
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  for (const Case& c : cases) {
    std::string in = c.input;
    bool lzma = std::find(c.args.begin(), c.args.end(), "lzma") != c.args.end();
    bool dec = std::find(c.args.begin(), c.args.end(), "-d") != c.args.end();
    std::string data = dec ? (lzma ? lzmaMagic : xzMagic) + "D" : "D";
    put(in, data);
    std::vector<std::string> args = c.args;
    args.push_back(in);
    Result r = run(args);
    if (*c.target) {
      EXPECT_EQ(r.status, 0) << in << r.err;
      EXPECT_FALSE(exists(in)) << in;
      EXPECT_EQ(get(c.target), dec ? "D" : (lzma ? lzmaMagic : xzMagic) + "D") << in;
      unlink(path(c.target).c_str());
    } else {
      EXPECT_EQ(r.status, 1) << in;
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(get(in), data);
      unlink(path(in).c_str());
    }
  }
  EXPECT_EQ(files(), Files{"sub"});
}

TEST_F(Cli, ExistingTargetsAndForce) {
  put("a.xz", xzMagic + "new");
  put("a", "old");
  Result r = run({"-d", "a.xz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: a: file exists\n");
  EXPECT_EQ(get("a"), "old");
  EXPECT_TRUE(exists("a.xz"));

  r = run({"-d", "-f", "a.xz"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get("a"), "new");
  EXPECT_EQ(files(), Files{"a"});

  // A dangling link as target names no file: the output replaces the link.
  put("b", "B");
  ASSERT_EQ(symlink("nowhere", path("b.xz").c_str()), 0);
  EXPECT_EQ(run({"b"}).status, 0);
  EXPECT_EQ(get("b.xz"), xzMagic + "B");
  EXPECT_FALSE(exists("nowhere"));
}

TEST_F(Cli, NoKnownSuffixNeverReplacesTheInput) {
  put("plain", xzMagic + "data");
  Result r = run({"-d", "plain"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: plain: file exists\n");
  for (auto args : {std::vector<std::string>{"-d", "-f", "plain"}, {"-d", "-f", "-k", "plain"}}) {
    r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tampxz: plain: no known suffix, so the output would replace the input\n");
    EXPECT_EQ(files(), Files{"plain"});
    EXPECT_EQ(get("plain"), xzMagic + "data");
  }
  EXPECT_EQ(run({"-d", "-c", "plain"}).out, "data");
}

TEST_F(Cli, LeftoverTemporaryFile) {
  put("a.txt", "A");
  put("a.txt.xz.compress", "leftover");
  for (auto args : {std::vector<std::string>{"a.txt"}, {"-f", "a.txt"}}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tampxz: a.txt.xz.compress: File exists\n");
    EXPECT_EQ(files(), (Files{"a.txt", "a.txt.xz.compress"}));
    EXPECT_EQ(get("a.txt.xz.compress"), "leftover");
  }
  put("b.xz", xzMagic + "B");
  put("b.decompress", "leftover");
  EXPECT_EQ(run({"-d", "b.xz"}).err, "tampxz: b.decompress: File exists\n");
  EXPECT_TRUE(exists("b.xz"));
}

TEST_F(Cli, IrregularOperands) {
  put("file", "F");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", path("link").c_str()), 0);
  ASSERT_EQ(symlink("dir", path("dirlink").c_str()), 0);
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("fifo", path("fifolink").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"dir"}, "tampxz: dir: no regular file\n"},
      {{"-f", "dir"}, "tampxz: dir: no regular file\n"},
      {{"link"}, "tampxz: link: no regular file\n"},
      {{"-f", "dirlink"}, "tampxz: dirlink: no regular file\n"},
      {{"fifo"}, "tampxz: fifo: no regular file\n"},
      {{"-f", "fifolink"}, "tampxz: fifolink: no regular file\n"},  // and no hang on the pipe
      {{"missing"}, "tampxz: missing: No such file or directory\n"},
      {{"-c", "dir"}, "tampxz: dir: no regular file\n"},
  };
  for (const Case& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err);
  }
  const Files all = {"dir", "dirlink", "fifo", "fifolink", "file", "link"};
  EXPECT_EQ(files(), all);

  // With -f a link is followed, and after success the link itself is deleted.
  Result r = run({"-f", "link"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists("link"));
  EXPECT_EQ(get("file"), "F");
  EXPECT_EQ(get("link.xz"), xzMagic + "F");
}

TEST_F(Cli, SpecialPermissionBits) {
  for (mode_t bits : {mode_t{04000}, mode_t{02000}, mode_t{01000}}) {
    put("s", "S", 0644 | bits);
    Result r = run({"s"});
    EXPECT_EQ(r.status, 1) << bits;
    EXPECT_EQ(r.err, "tampxz: s: setuid, setgid and/or sticky bit set\n");
    EXPECT_EQ(files(), Files{"s"});
    r = run({"-f", "s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode("s.xz"), 0644u) << bits;  // the special bits are dropped
    unlink(path("s.xz").c_str());
  }
}

TEST_F(Cli, OutputPermissions) {
  struct Case {
    mode_t in;
    mode_t umask;
    mode_t out;
  } cases[] = {
      {0644, 0, 0644}, {0600, 0, 0600}, {0666, 0, 0666}, {0751, 0, 0640},
      {0777, 0, 0666}, {0666, 022, 0644}, {0400, 0, 0400},
  };
  for (const Case& c : cases) {
    put("p", "P", c.in);
    Result r = run({"p"}, RunOpts().Umask(c.umask));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode("p.xz"), c.out) << std::oct << c.in;
    r = run({"-d", "p.xz"}, RunOpts().Umask(c.umask));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode("p"), c.out & 0666) << std::oct << c.in;
    unlink(path("p").c_str());
  }
}

TEST_F(Cli, FailingOperandsAndQuietness) {
  put("a", "A");
  put("b", "B");
  Result r = run({"a", "missing", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: missing: No such file or directory\n");
  EXPECT_EQ(files(), (Files{"a.xz", "b.xz"}));

  struct Case {
    std::vector<std::string> flags;
    const char* err;
  } cases[] = {
      {{}, "tampxz: missing: No such file or directory\n"},
      {{"-v"}, "tampxz: missing: No such file or directory\n"},
      {{"-q"}, ""},
      {{"-v", "-q"}, ""},
      {{"-q", "-q"}, ""},
      {{"--quiet=0"}, "tampxz: missing: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.flags;
    args.push_back("missing");
    r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err) << (c.flags.empty() ? "" : c.flags[0]);
  }
  // -q -q also hides fatal messages; the status stays 1.
  r = run({"-q", "-q", "-F", "zip", "a.xz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST_F(Cli, FormatDetection) {
  put("x.xz", xzMagic + "X");
  put("y.lzma", lzmaMagic + "Y");
  put("short.xz", xzMagic.substr(0, 11));
  // The first operand fixes the format for the following ones.
  Result r = run({"-dc", "x.xz", "y.lzma", "x.xz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "XX");
  EXPECT_EQ(r.err, "tampxz: y.lzma: file format not recognized\n");
  r = run({"-dc", "short.xz"});
  EXPECT_EQ(r.err, "tampxz: short.xz: file format not recognized\n");
  r = run({"-dc", "-F", "xz", "y.lzma"});
  EXPECT_EQ(r.err, "tampxz: y.lzma: file format not recognized\n");
  EXPECT_EQ(files(), (Files{"short.xz", "x.xz", "y.lzma"}));
}

TEST_F(Cli, CodecFailures) {
  // Corrupt data while copying: no output file, the input stays.
  put("bad.xz", xzMagic + "#bad data");
  Result r = run({"-d", "bad.xz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: passthrough: corrupt data\n");
  EXPECT_EQ(files(), Files{"bad.xz"});

  // A failure while finishing the output leaves the temporary file; the
  // input stays.
  put("f", "#failclose");
  r = run({"f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: passthrough: cannot finish\n");
  EXPECT_EQ(files(), (Files{"bad.xz", "f", "f.xz.compress"}));
}

TEST_F(Cli, TerminalRefusal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal available";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  const std::string refusal =
      "tampxz: Compressed data will not be written to a terminal\n"
      "Use -f to force compression. For help type tampxz -h.\n";
  put("a", "A");
  struct Case {
    std::vector<std::string> args;
    RunOpts o;
    int status;
    std::string err;
  } cases[] = {
      {{}, RunOpts().In("abc").Out(tty), 1, refusal},
      {{"-c", "a"}, RunOpts().Out(tty), 1, refusal},
      {{"-q", "-q"}, RunOpts().In("abc").Out(tty), 1, ""},
      {{"-c", "a"}, RunOpts().Prog("xzcat.exe").Out(tty), 1, "xzcat.exe: Compressed data will not be written to a terminal\n"
                                                       "Use -f to force compression. For help type tampxz -h.\n"},
      {{"-f"}, RunOpts().In("abc").Out(tty), 0, ""},
      {{"-d"}, RunOpts().In(xzMagic).Out(tty), 0, ""},
      {{"-c", "a"}, RunOpts().Prog("tampxzcat").In("").Out(tty), 1, "tampxzcat: a: file format not recognized\n"},
      {{"a"}, RunOpts().Out(tty), 0, ""},  // output into a file: no refusal
  };
  for (const Case& c : cases) {
    Result r = run(c.args, c.o);
    EXPECT_EQ(r.status, c.status) << c.o.prog << " " << r.err;
    EXPECT_EQ(r.err, c.err) << c.o.prog;
  }
  EXPECT_TRUE(exists("a.xz"));
  close(tty);
  close(master);
}

TEST_F(Cli, InterruptedCopyRemovesTheTemporaryFile) {
  // Every compressor write of a "#slow" input takes 20 ms, so 4 MiB keep the
  // copy busy for seconds.
  std::string data = "#slow" + std::string(4 << 20, 'x');
  put("big", data);
  for (int sig : {SIGINT, SIGPIPE}) {
    pid_t pid = spawn({"big"});
    for (int i = 0; i < 500 && !exists("big.xz.compress"); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(exists("big.xz.compress"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(pid, sig), 0);
    Result r = wait(pid);
    EXPECT_EQ(r.status, 7) << sig;
    EXPECT_EQ(files(), Files{"big"}) << sig;
    EXPECT_EQ(get("big").size(), data.size());
  }
}

TEST_F(Cli, BrokenPipeOnStandardOutput) {
  // A pipe that breaks while the data is copied ends the run with status 7.
  // Output that is only flushed after the copy meets the default action of
  // SIGPIPE, as every signal after the copy does.
  struct Case {
    size_t size;
    int status;
  } cases[] = {{1 << 20, 7}, {1, 128 + SIGPIPE}};
  for (const Case& c : cases) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);  // nobody reads
    put("a", std::string(c.size, 'a'));
    Result r = run({"-c", "a"}, RunOpts().Out(p[1]));
    close(p[1]);
    EXPECT_EQ(r.status, c.status) << c.size;
    EXPECT_EQ(files(), Files{"a"});
  }
}

TEST_F(Cli, CpuProfile) {
  put("a", "A");
  Result r = run({"-k", "--cpuprofile", "prof.out", "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists("prof.out"));
  r = run({"--cpuprofile=nodir/prof.out", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: open nodir/prof.out: No such file or directory\n");
}

TEST_F(Cli, WithoutFormats) {
  program_ = TAMPXZ_NOFORMAT;
  put("a.txt", "A");
  put("b.xz", "B");
  Result r = run({"a.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: a.txt.xz: compression format \"xz\" not supported\n");
  r = run({"-d", "b.xz"});
  EXPECT_EQ(r.err, "tampxz: b.xz: file format not recognized\n");
  r = run({"-d", "-F", "lzma", "b.xz"});
  EXPECT_EQ(r.err, "tampxz: b.xz: compression format lzma not supported\n");
  EXPECT_EQ(files(), (Files{"a.txt", "b.xz"}));
}

TEST_F(Cli, ShippedCommandAndItsLinks) {
  const std::string shipped = TAMPXZ_SHIPPED;
  // The build tree has the invocation-name links beside the program.
  bin_ = shipped.substr(0, shipped.rfind('/'));
  for (const char* name : {"untampxz", "tampxzcat", "tamplzma", "untamplzma", "tamplzcat"}) {
    char target[64] = {};
    ASSERT_EQ(readlink((bin_ + "/" + name).c_str(), target, sizeof target - 1), 6) << name;
    EXPECT_STREQ(target, "tampxz");
  }
  std::string text;
  for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i % 97) + "\n";
  put("a", text);
  ASSERT_EQ(run({"-k", "a"}).status, 0);
  ASSERT_EQ(run({"-k", "a"}, RunOpts().Prog("tamplzma")).status, 0);
  EXPECT_EQ(get("a.xz").substr(0, 6), std::string("\xfd" "7zXZ\0", 6));
  EXPECT_EQ(get("a.lzma")[0], '\x5d');
  EXPECT_LT(get("a.xz").size(), text.size() / 4);
  EXPECT_EQ(run({"a.xz"}, RunOpts().Prog("tampxzcat")).out, text);
  EXPECT_EQ(run({"a.lzma"}, RunOpts().Prog("tamplzcat")).out, text);
  // The preset chooses the dictionary capacity, stated in the .lzma header.
  struct Preset {
    std::vector<std::string> args;
    uint32_t dictCap;
  } presets[] = {
      {{}, 8u << 20}, {{"-0"}, 256u << 10}, {{"-9"}, 64u << 20}, {{"-7", "-3"}, 4u << 20}, {{"-4"}, 4u << 20},
  };
  for (const Preset& p : presets) {
    std::vector<std::string> args = p.args;
    args.insert(args.end(), {"-c", "a"});
    std::string out = run(args, RunOpts().Prog("tamplzma")).out;
    ASSERT_GE(out.size(), 13u);
    uint32_t cap = 0;
    for (int i = 4; i >= 1; i--) cap = cap << 8 | static_cast<uint8_t>(out[i]);
    EXPECT_EQ(cap, p.dictCap) << (p.args.empty() ? "default" : p.args[0]);
  }
  // The codecs' debug lines show with -v -v only.
  EXPECT_EQ(run({"-v", "-dc", "a.xz"}).err, "");
  std::string debug = run({"-v", "-v", "-dc", "a.xz"}).err;
  EXPECT_EQ(debug.substr(0, 8), "tampxz: ");
  EXPECT_EQ(run({"-v", "-v", "-q", "-dc", "a.xz"}).err, "");
  ASSERT_EQ(unlink(path("a").c_str()), 0);
  EXPECT_EQ(run({"a.xz"}, RunOpts().Prog("untampxz")).status, 0);
  EXPECT_EQ(get("a"), text);
  ASSERT_EQ(unlink(path("a").c_str()), 0);
  EXPECT_EQ(run({"a.lzma"}, RunOpts().Prog("untamplzma")).status, 0);
  EXPECT_EQ(get("a"), text);
  EXPECT_EQ(files(), Files{"a"});
}

}  // namespace
