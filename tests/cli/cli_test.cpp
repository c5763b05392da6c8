// End-to-end tests of the command: the built program run in a temporary
// directory, with its exit status, standard output, standard error and the
// files it leaves checked.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/resource.h>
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

#include "tests/cli/files.h"

namespace {

// The passthrough build puts one of these marks before the data and leaves the data as it is, so
// an expected output can be written as mark plus text. The explicit lengths, 12 and 13, count the
// closing newline; a file must hold the whole mark to be recognized.
const std::string xzMagic("PASSTHRU-XZ\n", 12);
const std::string lzmaMagic("PASSTHRU-LZM\n", 13);

// The first 22 lines of the help, compared as a prefix of the output. The five lines after them
// are checked for their shape in UsageTextShape.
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

// What a finished run left behind. A status of -1 means that the child could not be waited for; a
// run killed by SIGPIPE, signal 13, shows as 141.
struct Result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out, err;
};

struct RunOpts {
  std::string prog = "tampxz";  // invocation name: a link in the bin directory
  std::string in;               // standard input
  int outFd = -1;               // standard output, if not captured
  int errFd = -1;               // standard error, if not captured
  std::vector<int> closed;      // standard descriptors closed when the program starts
  mode_t umask = 022;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  std::vector<int> ignored;  // signals ignored when the program starts
  std::vector<std::pair<std::string, std::string>> env;
  RunOpts& Env(std::string k, std::string v) { env.emplace_back(std::move(k), std::move(v)); return *this; }
  RunOpts& Prog(std::string p) { prog = std::move(p); return *this; }
  RunOpts& FileSizeLimit(rlim_t n) { fileSizeLimit = n; return *this; }
  RunOpts& Ignore(int sig) { ignored.push_back(sig); return *this; }
  RunOpts& In(std::string s) { in = std::move(s); return *this; }
  RunOpts& Out(int fd) { outFd = fd; return *this; }
  RunOpts& Err(int fd) { errFd = fd; return *this; }
  RunOpts& Close(std::vector<int> fds) { closed = std::move(fds); return *this; }
  RunOpts& Umask(mode_t m) { umask = m; return *this; }
  uid_t user = 0;  // run as this user and group (when running as root); 0: unchanged
  RunOpts& User(uid_t u) { user = u; return *this; }
};

using clitest::slurp;

class Cli : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/tampxz-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    work_ = root_ + "/w";
    bin_ = root_ + "/bin";
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
    // A test that wants another build sets program_ before its first run, because link makes the
    // symbolic link once per name and then reuses it.
    program_ = TAMPXZ_PASSTHROUGH;
  }

  void TearDown() override {
    // FTW_DEPTH visits the entries of a directory before the directory, which remove needs since
    // it deletes empty directories only. FTW_PHYS keeps the walk from following links, so the
    // links in bin are removed and the programs behind them stay.
    nftw(
        root_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
  }

  // The program under the invocation name prog.
  std::string link(const std::string& prog) {
    std::string path = bin_ + "/" + prog;
    struct stat st;
    // lstat looks at the link itself and not at its target. When bin_ names the directory of the
    // shipped program, a name already present there is used as it is.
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
      struct rlimit lim = {o.fileSizeLimit, o.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
      for (int sig : o.ignored) signal(sig, SIG_IGN);
      for (const auto& [k, v] : o.env) setenv(k.c_str(), v.c_str(), 1);
      int in = open((root_ + "/stdin").c_str(), O_RDONLY);
      int out = o.outFd >= 0 ? o.outFd : open((root_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open((root_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o.errFd >= 0) err = o.errFd;
      if (in < 0 || out < 0 || err < 0 || chdir(work_.c_str()) != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (o.user != 0 && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(o.user) != 0 || setuid(o.user) != 0)) {
        _exit(126);
      }
      for (int fd : o.closed) close(fd);
      execv(exe.c_str(), cargv.data());
      _exit(127);
    }
    return pid;
  }

  // Waits for a child of spawn and reads the captures. With Out(fd) the child does not open the
  // stdout file, so out then holds what an earlier run of the same test captured, or nothing; such
  // tests check the status and err instead.
  Result wait(pid_t pid) {
    int st = 0;
    Result r;
    if (waitpid(pid, &st, 0) != pid) return r;
    // Status 128 plus the signal number is the shell's convention, so one number tells an exit
    // from a kill.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(root_ + "/stdout");
    r.err = slurp(root_ + "/stderr");
    return r;
  }

  Result run(const std::vector<std::string>& args, const RunOpts& o = {}) { return wait(spawn(args, o)); }

  // wait, but a run still going after the given seconds is killed and gets
  // the status -2: a hang fails the test instead of stopping it.
  Result waitWithin(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; i++) {
      int st = 0;
      pid_t got = waitpid(pid, &st, WNOHANG);
      if (got == pid) {
        Result r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = slurp(root_ + "/stdout");
        r.err = slurp(root_ + "/stderr");
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    Result r = wait(pid);
    r.status = -2;
    return r;
  }

  std::string path(const std::string& name) { return work_ + "/" + name; }
  void put(const std::string& name, const std::string& data, mode_t mode = 0644) {
    std::ofstream(path(name), std::ios::binary) << data;
    // The mode is set after writing: the test's own umask would take bits from a mode given at
    // creation, and a write can clear the setuid and setgid bits.
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
  }
  std::string get(const std::string& name) { return slurp(path(name)); }
  bool exists(const std::string& name) {
    struct stat st;
    // lstat makes a dangling link count as existing, which the tests on links rely on.
    return lstat(path(name).c_str(), &st) == 0;
  }
  mode_t mode(const std::string& name) {
    struct stat st;
    EXPECT_EQ(stat(path(name).c_str(), &st), 0) << name;
    // The mask keeps the setuid, setgid and sticky bits along with the permissions, so a test sees
    // when one of them was carried over.
    return st.st_mode & 07777;
  }
  // The names in the work directory, sorted.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    DIR* d = opendir(work_.c_str());
    while (struct dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // Hidden names stay in the list, so an unexpected leftover of any name makes a comparison
      // fail.
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string root_, work_, bin_, program_;
};

using Files = std::vector<std::string>;

// Help wins over the licence and the licence over the version, in whatever order the options come,
// and each of them ends the run before a format or an operand is looked at. Help and licence go to
// standard output, the version to standard error.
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
      // Just the start is compared, since the help goes on after the fixed text.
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
  // None of these runs may create a file.
  EXPECT_EQ(files(), Files{});
}

// Checks the layout of the whole help, including the lines that usageText does not hold: the
// number of lines, the width, and where the closing notes stand.
TEST_F(Cli, UsageTextShape) {
  Result r = run({"-h"});
  std::vector<std::string> lines;
  std::stringstream s(r.out);
  for (std::string l; std::getline(s, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 27u);
  // getline drops the newline of each line and gives the same lines with or without the last one,
  // so the final newline is checked on the raw output.
  EXPECT_EQ(r.out.back(), '\n');
  for (const std::string& l : lines) {
    EXPECT_TRUE(l.empty() || l.back() != ' ') << "trailing blank: " << l;
    EXPECT_LE(l.size(), 80u) << l;
  }
  // Line 23 describes --cpuprofile from column 21; 24 and 26 are empty.
  EXPECT_EQ(lines[22].substr(0, 20), std::string(20, ' '));
  // Index 20 is column 21: the description has to start right there, neither earlier nor later.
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
  // The match starts at the newline of the empty line before the notes. What precedes it therefore
  // ends with a complete option line, and the notes part begins with the empty line.
  size_t notes = usage.find("\nWith no file");
  ASSERT_NE(notes, std::string::npos);
  ASSERT_GT(r.out.size(), usage.size());
  EXPECT_EQ(r.out.substr(0, notes), usage.substr(0, notes));
  // The long help must end with the same notes. They are usage.size() - notes bytes long, so the
  // comparison starts that far from its end.
  EXPECT_EQ(r.out.substr(r.out.size() - (usage.size() - notes)), usage.substr(notes));
  // Both ends agree, so the difference in length is the length of the inserted text, which starts
  // at notes. With 1500 bytes of usage and 2300 of long help it would be the 800 bytes from there
  // on.
  std::string added = r.out.substr(notes, r.out.size() - usage.size());
  EXPECT_NE(added.find("  -H, --long-help   "), std::string::npos) << added;
  std::stringstream s(added);
  for (std::string l; std::getline(s, l);) {
    // A line either begins an option or continues a description, indented to the column where
    // descriptions start.
    EXPECT_TRUE(l.rfind("  -", 0) == 0 || l.rfind(std::string(20, ' '), 0) == 0) << l;
    EXPECT_LE(l.size(), 80u) << l;
  }
  EXPECT_EQ(run({"--long-help"}).out, r.out);
}

// The output is taken apart from the front: the program's own licence must match the LICENSE file
// byte for byte, and the text after it is checked by its heading, by some names it must contain
// and by its ending.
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
  // The underline is as long as the heading; the two extra bytes are its newline and the empty
  // line that follows.
  EXPECT_EQ(rest.substr(nl + 1, heading.size() + 2), std::string(heading.size(), '=') + "\n\n");
  EXPECT_NE(rest.find("GCC Runtime Library Exception"), std::string::npos);
  EXPECT_NE(rest.find("gflag"), std::string::npos);
  EXPECT_NE(rest.find("xlog"), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 12), "licenses/>.\n");  // the runtime licence's last line
  // Three newlines in a row would mean two empty lines together, as when a part with its own
  // trailing empty line is joined to another.
  EXPECT_EQ(r.out.find("\n\n\n"), std::string::npos);

  // A failed write of the licences is a fatal error.
  int full = open("/dev/full", O_WRONLY);
  // A write to /dev/full fails with "No space left on device", which gives a reliable failure
  // without filling a disk.
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  r = run({"-L"}, RunOpts().Out(full));
  close(full);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: error write /dev/stdout: No space left on device writing licenses template\n");
}

// A bad option prints one line with the reason and then the usage, both on standard error, and
// exits with 1. The runs use the name unxz to show that the message carries the invocation name.
TEST_F(Cli, OptionErrorsPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* msg;
  } cases[] = {
      {{"-y"}, "short option y is unsupported"},
      {{"--no-such", "a"}, "long option no-such is unsupported"},
      {{"--keep=2"}, "parsing \"2\": invalid syntax"},
      {{"-F"}, "no argument present"},
      {{"-k", "--help=maybe"}, "parsing \"maybe\": invalid syntax"},
      {{"--9"}, "9 is not a long option"},
  };
  for (const Case& c : cases) {
    Result r = run(c.args, RunOpts().Prog("unxz"));
    EXPECT_EQ(r.status, 1) << c.msg;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), std::string("unxz: ") + c.msg + "\n");
    // 36 characters are the first usage line with its newline. It names tampxz although the
    // program was started as unxz.
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1, 36), std::string(usageText).substr(0, 36));
    EXPECT_EQ(r.out, "");
  }
}

// An unknown format ends the run with its name in quotes, and a quote inside the name is escaped.
// The known names are then checked by the suffix and the mark they produce; auto compresses to xz.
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
    // -k leaves the input in place for the next format.
    Result r = run({"-k", "-F", c.format, "a"});
    EXPECT_EQ(r.status, 0) << c.format << r.err;
    EXPECT_EQ(get(c.target), c.magic + "data") << c.format;
    // The target has to go, because auto and xz write the same name and the second run would stop
    // at an existing file.
    ASSERT_EQ(unlink(path(c.target).c_str()), 0);
  }
}

// Follows one file through compression and back. Without -k the input is gone after success; with
// -k or -c it stays, and -c creates no file at all.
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
  // An empty input still gives a valid file: the mark with no data after it. Decompressing that
  // must create an empty file and not skip the output.
  EXPECT_EQ(get("e.xz"), xzMagic);
  EXPECT_EQ(run({"-d", "e.xz"}).status, 0);
  EXPECT_EQ(get("e"), "");
  EXPECT_FALSE(exists("e.xz"));
}

// Without operands the program reads standard input and writes standard output. A lone dash is
// accepted together with -c; without it the dash is refused like a file name that cannot be used,
// both when compressing and when decompressing.
TEST_F(Cli, StandardInputAndTheOperandDash) {
  Result r = run({}, RunOpts().In("abc"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, xzMagic + "abc");
  r = run({"-c", "-"}, RunOpts().In("abc"));
  EXPECT_EQ(r.out, xzMagic + "abc");
  // No format is named here, so the content has to identify the .lzma data.
  r = run({"-d"}, RunOpts().In(lzmaMagic + "xyz"));
  EXPECT_EQ(r.out, "xyz");
  r = run({"-"}, RunOpts().In("abc"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: path name - not supported\n");
  r = run({"-d", "-"}, RunOpts().In(xzMagic));
  EXPECT_EQ(r.err, "tampxz: path name - not supported\n");
  EXPECT_EQ(files(), Files{});
}

// The invocation name sets the starting values for direction, format and output, and options given
// on the command line change them afterwards. Each case states the files expected at the end,
// which shows both the target's name and whether the input was deleted.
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
      {"tampxzcat", {"--stdout=0", "x.xz"}, 0, "", {"a", "x", "y.lzma"}},  // options override
      {"tampxzcat", {"-z", "a"}, 0, xzMagic + "A", {"a", "x.xz", "y.lzma"}},
  };
  for (const Case& c : cases) {
    // Each case starts from the same three inputs, so what the case before left is removed first.
    for (const std::string& f : files()) unlink(path(f).c_str());
    put("a", "A");
    put("x.xz", xzMagic + "X");
    put("y.lzma", lzmaMagic + "Y");
    Result r = run(c.args, RunOpts().Prog(c.prog));
    EXPECT_EQ(r.status, c.status) << c.prog << " " << r.err;
    EXPECT_EQ(r.out, c.out) << c.prog;
    EXPECT_EQ(files(), c.files) << c.prog;
    if (c.status == 1) {
      // lzcat on .xz data is the one failing case, and its message begins with the invocation
      // name.
      EXPECT_EQ(r.err, std::string(c.prog) + ": x.xz: file format not recognized\n");
    }
  }
  // A full path is reduced to its last element.
  put("x.xz", xzMagic + "X");
  std::string exe = link("untampxz");
  EXPECT_EQ(run({"-c", "-d", "x.xz"}, RunOpts().Prog("untampxz")).out, "X");
  // Confirms that the run above was started through a full path.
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
    // Direction and format are read from the arguments, so that the input and the expected output
    // can be built from them.
    bool lzma = std::find(c.args.begin(), c.args.end(), "lzma") != c.args.end();
    bool dec = std::find(c.args.begin(), c.args.end(), "-d") != c.args.end();
    std::string data = dec ? (lzma ? lzmaMagic : xzMagic) + "D" : "D";
    put(in, data);
    std::vector<std::string> args = c.args;
    args.push_back(in);
    Result r = run(args);
    // An empty target marks a case that must fail and leave its input unchanged.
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
  // Inputs and targets were removed along the way, so any other name here is a leftover.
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

  // A dangling link as target is an existing name: only -f replaces the
  // link (and creates nothing where it points).
  put("b", "B");
  ASSERT_EQ(symlink("nowhere", path("b.xz").c_str()), 0);
  r = run({"b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: b.xz: file exists\n");
  EXPECT_EQ(run({"-f", "b"}).status, 0);
  EXPECT_EQ(get("b.xz"), xzMagic + "B");
  EXPECT_FALSE(exists("nowhere"));
}

// Without a known suffix the output gets the input's own name. Without -f this is caught as an
// existing target; with -f it needs a refusal of its own, since forcing would destroy the input,
// and -k does not lift it.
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
  // With -c there is no target name, so the missing suffix does not matter.
  EXPECT_EQ(run({"-d", "-c", "plain"}).out, "data");
}

// Output is first written to the target's name plus .compress or .decompress. A file already there
// may belong to another run, so it is left alone, and -f does not change that.
TEST_F(Cli, LeftoverTemporaryFile) {
  put("a.txt", "A");
  put("a.txt.xz.compress", "leftover");
  for (auto args : {std::vector<std::string>{"a.txt"}, {"-f", "a.txt"}}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 1);
    // The capital F shows the system's error text, from creating the file; the program's own check
    // of the target says "file exists".
    EXPECT_EQ(r.err, "tampxz: a.txt.xz.compress: File exists\n");
    EXPECT_EQ(files(), (Files{"a.txt", "a.txt.xz.compress"}));
    EXPECT_EQ(get("a.txt.xz.compress"), "leftover");
  }
  put("b.xz", xzMagic + "B");
  put("b.decompress", "leftover");
  EXPECT_EQ(run({"-d", "b.xz"}).err, "tampxz: b.decompress: File exists\n");
  EXPECT_TRUE(exists("b.xz"));
}

// Operands have to be regular files. -f allows a link, provided that it leads to a regular file;
// directories and pipes are refused with it too, and also under -c.
TEST_F(Cli, IrregularOperands) {
  put("file", "F");
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  ASSERT_EQ(symlink("file", path("link").c_str()), 0);
  ASSERT_EQ(symlink("dir", path("dirlink").c_str()), 0);
  // Opening a pipe for reading waits for a writer, so the program has to look at the file type
  // before it opens the operand.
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
  // Checked once after the whole table: no refused operand was deleted and none left an output.
  EXPECT_EQ(files(), all);

  // With -f a link is followed, and after success the link itself is deleted.
  Result r = run({"-f", "link"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(exists("link"));
  EXPECT_EQ(get("file"), "F");
  // The output is named after the link and lies beside it, not after the file it leads to.
  EXPECT_EQ(get("link.xz"), xzMagic + "F");
}

// Replacing such a file would lose the special bits, so the program refuses unless -f is given.
// Each of the three bits is tried alone, as 0644 plus the bit.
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
    // The input was deleted by the successful run; removing the output as well lets the next round
    // start from an empty directory.
    unlink(path("s.xz").c_str());
  }
}

// The output has exactly the input's read, write and execute bits for
// user, group and other, and never a setuid, setgid or sticky bit.
TEST_F(Cli, OutputPermissions) {
  struct Case {
    mode_t in;
    mode_t umask;
    mode_t out;
  } cases[] = {
      {0644, 0, 0644}, {0600, 0, 0600}, {0666, 0, 0666}, {0751, 0, 0751},
      {0777, 0, 0777}, {0400, 0, 0400}, {0755, 022, 0755}, {0700, 077, 0700}, {0510, 0, 0510},
      // The umask takes nothing away: the bits are set after creation.
      {0666, 022, 0666}, {0644, 077, 0644}, {0660, 077, 0660}, {0666, 077, 0666}, {0606, 0, 0606},
      // Special bits (accepted with -f) are dropped.
      {04755, 0, 0755}, {02750, 0, 0750}, {01777, 0, 0777}, {06711, 0, 0711},
  };
  for (const Case& c : cases) {
    put("p", "P", c.in);
    Result r = run({"-f", "p"}, RunOpts().Umask(c.umask));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode("p.xz"), c.out) << std::oct << c.in;
    r = run({"-d", "p.xz"}, RunOpts().Umask(c.umask));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode("p"), c.out) << std::oct << c.in;
    unlink(path("p").c_str());
  }
}

// A failing operand does not stop the ones after it, but the final status is 1. One -q hides the
// messages of failing operands and -v does not bring them back.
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

// With "auto" each operand is detected on its own; a format named with -F or
// by the invocation name applies to every operand. The target is named from
// the suffix the name has, whatever the data turned out to be.
TEST_F(Cli, FormatDetectionPerOperand) {
  // Some inputs carry the suffix of one format and the data of the other, which shows that
  // detection follows the content while the target's name follows the suffix. For example t.txz
  // with .lzma data becomes t.tar.
  struct Case {
    const char* prog;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    Files files;  // afterwards; the inputs are x.xz, y.lzma, w.xz (.lzma data), v.lzma (.xz data), t.txz (.lzma data)
  } cases[] = {
      {"tampxz", {"-dc", "x.xz", "y.lzma", "x.xz"}, 0, "XYX", "", {}},
      {"tampxz", {"-dc", "y.lzma", "x.xz"}, 0, "YX", "", {}},
      {"tampxz", {"-dc", "-F", "xz", "x.xz", "y.lzma", "x.xz"}, 1, "XX",
       "tampxz: y.lzma: file format not recognized\n", {}},
      {"tamplzcat", {"x.xz", "y.lzma"}, 1, "Y", "tamplzcat: x.xz: file format not recognized\n", {}},
      {"tampxz", {"-dc", "short.xz", "x.xz"}, 1, "X", "tampxz: short.xz: file format not recognized\n", {}},
      {"tampxz", {"-d", "w.xz", "v.lzma", "t.txz"}, 0, "", "", {"short.xz", "t.tar", "v", "w", "x.xz", "y.lzma"}},
      {"tampxz", {"-d", "-F", "lzma", "w.xz"}, 0, "", "", {"short.xz", "t.txz", "v.lzma", "w", "x.xz", "y.lzma"}},
      {"untampxz", {"-k", "w.xz", "y.lzma"}, 0, "", "",
       {"short.xz", "t.txz", "v.lzma", "w", "w.xz", "x.xz", "y", "y.lzma"}},
  };
  for (const Case& c : cases) {
    for (const std::string& f : files()) unlink(path(f).c_str());
    put("x.xz", xzMagic + "X");
    put("y.lzma", lzmaMagic + "Y");
    put("w.xz", lzmaMagic + "W");
    put("v.lzma", xzMagic + "V");
    put("t.txz", lzmaMagic + "T");
    // One byte short of the 12-byte mark, so it must not be recognized although each byte it has
    // is right.
    put("short.xz", xzMagic.substr(0, 11));
    Result r = run(c.args, RunOpts().Prog(c.prog));
    // The parentheses make the literal join the std::string first; two plain character pointers
    // cannot be added.
    std::string what = c.prog + (" " + c.args.back());
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    // An empty list means that the case checks the streams alone.
    if (!c.files.empty()) {
      EXPECT_EQ(files(), c.files) << what;
    }
  }
  for (const std::string& f : files()) unlink(path(f).c_str());
  put("w.xz", lzmaMagic + "W");
  EXPECT_EQ(run({"-d", "w.xz"}).status, 0);
  EXPECT_EQ(files(), Files{"w"});
  EXPECT_EQ(get("w"), "W");
}

// Errors of the codecs, during the copy or while finishing, name the operand;
// errors of the files name their file as before.
TEST_F(Cli, CodecErrorsNameTheOperand) {
  // The first table column is run with the second as standard input. Errors of data without a file
  // name are reported under (stdin), with the dash as well as without operands.
  struct Case {
    std::vector<std::string> args;
    std::string in;  // standard input
    std::string err;
  } cases[] = {
      {{"-d", "bad.xz"}, "", "tampxz: bad.xz: passthrough: corrupt data\n"},
      {{"-dc", "x.xz", "bad.xz", "sub/bad.lzma"}, "",
       "tampxz: bad.xz: passthrough: corrupt data\ntampxz: sub/bad.lzma: passthrough: corrupt data\n"},
      {{"-d"}, xzMagic + "#bad", "tampxz: (stdin): passthrough: corrupt data\n"},
      {{"-dc", "-"}, lzmaMagic + "#bad", "tampxz: (stdin): passthrough: corrupt data\n"},
      {{"-d"}, "short", "tampxz: (stdin): file format not recognized\n"},
      {{"fail"}, "", "tampxz: fail: passthrough: cannot finish\n"},
      {{"-c"}, "#failclose", "tampxz: (stdin): passthrough: cannot finish\n"},
      {{"-d", "dir.xz"}, "", "tampxz: dir.xz: no regular file\n"},
  };
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("dir.xz").c_str(), 0755), 0);
  // The passthrough codec fails on data that begins with #bad when it decompresses, and while
  // finishing when compressed data begins with #failclose, so both moments can be tested.
  put("bad.xz", xzMagic + "#bad data");
  put("sub/bad.lzma", lzmaMagic + "#bad data");
  put("x.xz", xzMagic + "X");
  put("fail", "#failclose");
  for (const Case& c : cases) {
    Result r = run(c.args, RunOpts().In(c.in));
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // No output or temporary file stayed behind, and the failed inputs are still there.
  EXPECT_EQ(files(), (Files{"bad.xz", "dir.xz", "fail", "sub", "x.xz"}));
}

// A separate word after a switch or a counter is an operand, whatever it
// reads as; values go after "=".
TEST_F(Cli, WordsAfterOptionsAreOperands) {
  // Each option is combined with each of the names below, so an option that swallowed the
  // following word would leave the program without its operand and the checks would fail.
  struct Option {
    std::vector<std::string> args;
    bool toStdout;  // the data goes to standard output
    bool kept;      // the input stays
  } options[] = {
      {{"-c"}, true, true},         {{"--stdout"}, true, true},    {{"-k"}, false, true},
      {{"--keep"}, false, true},    {{"-f"}, false, false},        {{"--force"}, false, false},
      {{"-v"}, false, false},       {{"--verbose"}, false, false}, {{"-q"}, false, false},
      {{"--quiet"}, false, false},  {{"-z"}, false, false},        {{"--compress"}, false, false},
      {{"-kv"}, false, true},       {{"-9"}, false, false},
      {{"--keep=false", "-c"}, true, true},
      {{"--stdout=false", "--keep=true"}, false, true},
      {{"--verbose=3", "-q"}, false, false},
      // Options added beyond the usage text: switches, filters whose options
      // go after "=", and values attached to a one-letter option.
      {{"-e"}, false, false},       {{"--no-sync"}, false, false}, {{"--delta"}, false, false},
      {{"--x86"}, false, false},    {{"--delta=dist=2", "-c"}, true, true},
      {{"-cT2"}, true, true},       {{"-T", "2", "-k"}, false, true},
      {{"-Ccrc32", "-c"}, true, true},
  };
  for (const Option& opt : options) {
    // These words look like numbers, truth values or filter options, the ones a parser would most
    // easily take for the value of the option before them.
    for (const char* name : {"1", "0", "true", "f", "2024", "dist=2", "start=16"}) {
      for (const std::string& f : files()) unlink(path(f).c_str());
      put(name, "data");
      std::vector<std::string> args = opt.args;
      args.push_back(name);
      Result r = run(args);
      std::string what = opt.args[0] + " " + name;
      EXPECT_EQ(r.status, 0) << what << r.err;
      if (opt.toStdout) {
        // With -c the input is kept in each case, so the directory holds that one file and nothing
        // else. An explicit --keep=false does not change this.
        EXPECT_EQ(r.out, xzMagic + "data") << what;
        EXPECT_EQ(files(), Files{name}) << what;
      } else {
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(get(std::string(name) + ".xz"), xzMagic + "data") << what;
        // Distinguishes a plain option, after which the input is deleted, from the forms of -k.
        EXPECT_EQ(exists(name), opt.kept) << what;
      }
    }
  }
}

// -z forces compression, also under a decompressing name; of -z and -d the
// later one wins.
TEST_F(Cli, CompressOption) {
  struct Case {
    const char* prog;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"tampxz", {"-c", "-z", "a"}, xzMagic + "A"},
      {"tampxz", {"-c", "-d", "-z", "a"}, xzMagic + "A"},
      {"tampxz", {"-c", "-z", "-d", "a.xz"}, "A"},
      {"tampxz", {"-cdz", "a"}, xzMagic + "A"},
      {"tampxz", {"-czd", "a.xz"}, "A"},
      {"tampxz", {"-c", "--compress", "a"}, xzMagic + "A"},
      {"tampxz", {"-c", "--compress=false", "a.xz"}, "A"},
      {"tampxz", {"-c", "--decompress", "--compress=true", "a"}, xzMagic + "A"},
      {"untampxz", {"-c", "-z", "a"}, xzMagic + "A"},
      {"tampxzcat", {"-z", "a"}, xzMagic + "A"},
      {"untamplzma", {"-c", "--compress", "a"}, lzmaMagic + "A"},
  };
  // Both inputs stay for the whole table, as each case writes to standard output.
  put("a", "A");
  put("a.xz", xzMagic + "A");
  for (const Case& c : cases) {
    Result r = run(c.args, RunOpts().Prog(c.prog));
    EXPECT_EQ(r.status, 0) << c.prog << " " << c.args[1] << r.err;
    EXPECT_EQ(r.out, c.out) << c.prog << " " << c.args[1];
  }
  // -f is needed because a.xz from above is still there. Under the name unxz the -z has to win, or
  // the program would try to decompress a.
  EXPECT_EQ(run({"-f", "-z", "a"}, RunOpts().Prog("unxz")).status, 0);
  EXPECT_EQ(get("a.xz"), xzMagic + "A");
  EXPECT_EQ(files(), Files{"a.xz"});
}

// Every failure while finishing the output removes the temporary file and
// keeps the input, so the next run is not blocked.
TEST_F(Cli, FailuresWhileFinishingLeaveNoTemporaryFile) {
  // 64 KiB, four times the limit of 16 KiB set below, so the limit is hit in both directions.
  const std::string big(64 << 10, 'b');
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string data;
    RunOpts o;
    std::string err;  // its start
  } cases[] = {
      {"compressor", {"in"}, "#failclose", {}, "tampxz: in: passthrough: cannot finish"},
      {"rename onto a directory", {"-f", "in"}, "data", {}, "tampxz: rename in.xz.compress in.xz: Is a directory"},
      {"file size limit", {"in"}, big, RunOpts().FileSizeLimit(16 << 10), "tampxz: in.xz.compress: File too large"},
      {"file size limit, decompressing", {"-d", "in.xz"}, xzMagic + big, RunOpts().FileSizeLimit(16 << 10),
       "tampxz: in.decompress: File too large"},
  };
  for (const Case& c : cases) {
    // remove also deletes an empty directory, such as the in.xz that the rename case leaves
    // behind; unlink would fail on it.
    for (const std::string& f : files()) ::remove(path(f).c_str());
    std::string input = c.args.back();
    put(input, c.data);
    if (std::string(c.what) == "rename onto a directory") {
      // A directory in the target's place lets the writing succeed and makes the final rename
      // fail, even with -f.
      ASSERT_EQ(mkdir(path("in.xz").c_str(), 0755), 0);
    }
    Result r = run(c.args, c.o);
    EXPECT_EQ(r.status, 1) << c.what;
    // Each expected text gives the start of the message, here without its closing newline.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.what;
    EXPECT_EQ(get(input), c.data) << c.what;
    for (const std::string& f : files()) {
      bool temporary = f.find(".compress") != std::string::npos || f.find(".decompress") != std::string::npos;
      EXPECT_FALSE(temporary) << c.what << ": " << f;
    }
  }

  // A full file system at the last flush.
  std::string mnt = path("small");
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  // Mounting needs privileges that a test run often lacks; the table above has been checked by
  // then, and just the rest is skipped.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "full file system: cannot mount a small tmpfs here (" << strerror(errno) << ")";
  }
  // 48 KiB of input on a 64 KiB file system leave at most 16 KiB, so the equally long output
  // cannot fit.
  std::string data(48 << 10, 'x');
  put("small/a", data);
  Result r = run({"small/a"});
  std::vector<std::string> left;
  // files() looks at the work directory itself, so the mounted directory is listed here by hand.
  // The loop ends at once when it cannot be opened.
  for (DIR* d = opendir(mnt.c_str()); d;) {
    struct dirent* e = readdir(d);
    if (!e) { closedir(d); break; }
    if (e->d_name[0] != '.') left.push_back(e->d_name);
  }
  // Everything needed is read before the file system is unmounted, and the checks come after it,
  // so that a failed check cannot leave a mount that keeps TearDown from removing the directory.
  std::string kept = get("small/a");
  umount(mnt.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: small/a.xz.compress: No space left on device\n");
  EXPECT_EQ(left, Files{"a"});
  EXPECT_EQ(kept, data);
}

// SIGINT, SIGTERM and SIGHUP, during the copy or while the compressor
// finishes, remove the temporary file, keep the input and end with status 7;
// a signal ignored at start stays ignored.
TEST_F(Cli, SignalsDuringCopyAndFinish) {
  // The first cases end in status 7; the ones that ignore their signal must run to the end and
  // give the complete output. Those to be interrupted have 1 MiB of slow data, the one that must
  // finish has 64 KiB to keep the test short.
  struct Case {
    int sig;
    std::string data;  // "#slow": a long copy; "#slowclose": a long finish
    std::vector<std::string> args;
    RunOpts o;
    int status;
  } cases[] = {
      {SIGINT, "#slowclose", {"in"}, {}, 7},
      {SIGTERM, "#slowclose", {"in"}, {}, 7},
      {SIGHUP, "#slowclose", {"in"}, {}, 7},
      {SIGPIPE, "#slowclose", {"in"}, {}, 7},
      {SIGTERM, "#slow" + std::string(1 << 20, 's'), {"in"}, {}, 7},
      {SIGHUP, "#slow" + std::string(1 << 20, 's'), {"in"}, {}, 7},
      {SIGINT, "#slowclose", {"-c", "in"}, {}, 7},
      {SIGINT, "#slowclose", {"in"}, RunOpts().Ignore(SIGINT), 0},
      {SIGHUP, "#slowclose", {"in"}, RunOpts().Ignore(SIGHUP), 0},
      {SIGTERM, "#slow" + std::string(64 << 10, 's'), {"in"}, RunOpts().Ignore(SIGTERM), 0},
  };
  for (const Case& c : cases) {
    for (const std::string& f : files()) unlink(path(f).c_str());
    put("in", c.data);
    bool toStdout = c.args[0] == "-c";
    pid_t pid = spawn(c.args, c.o);
    if (toStdout) {
      // With -c no temporary file appears that could be waited for, so a fixed pause has to do.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else {
      // Polls for at most 500 times 10 ms, about 5 seconds. The temporary file shows that the
      // program has reached the copy.
      for (int i = 0; i < 500 && !exists("in.xz.compress"); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(exists("in.xz.compress")) << c.sig;
      // Gives a #slowclose run time to get from the short copy into the long finish, so that the
      // signal meets that phase.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(kill(pid, c.sig), 0);
    Result r = wait(pid);
    std::string what = std::to_string(c.sig) + " " + c.data.substr(0, 10);
    EXPECT_EQ(r.status, c.status) << what;
    // Exactly one file may remain: the output after a completed run, the input after an
    // interrupted one. A leftover temporary file would make the lists differ.
    EXPECT_EQ(files(), c.status == 0 ? Files{"in.xz"} : Files{"in"}) << what;
    if (c.status == 0) {
      EXPECT_EQ(get("in.xz"), xzMagic + c.data) << what;
    } else {
      EXPECT_EQ(get("in"), c.data) << what;
    }
  }
}

// The durability seam's log (see format_passthrough.cpp): each line "open"
// with the names in a directory opened as a handle, "sync" with the names in
// the synced directory, "sync-own" with the name of an output synced through
// its own descriptor, or "unlink" with a name.
struct FsLog {
  // One entry per sync, each holding the names that were in the directory at that moment.
  std::vector<std::vector<std::string>> syncs;
  std::vector<std::string> unlinks;
  // Every deleted input had its output in place at a sync made before the
  // deletion, and that sync's handle was opened before the output existed.
  bool ok = true;
};

FsLog readFsLog(const std::string& text, const std::string& suffix, std::string* bad) {
  FsLog log;
  struct sync {
    std::vector<std::string> names;
    const std::vector<std::string>* opened;  // the names at the handle's opening, null for an output's own
  };
  std::vector<sync> syncs;
  std::vector<std::vector<std::string>> opens;
  opens.reserve(1024);  // kept in place: syncs point into it
  auto has = [](const std::vector<std::string>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) {
    std::stringstream words(line);
    std::string verb;
    words >> verb;
    std::vector<std::string> names;
    for (std::string w; words >> w;) names.push_back(w);
    if (verb == "open" && names != std::vector<std::string>{"failed"}) {
      opens.push_back(names);
    } else if (verb == "sync" || verb == "sync-own") {
      syncs.push_back({names, verb == "sync-own" || opens.empty() ? nullptr : &opens.back()});
      log.syncs.push_back(names);
    } else if (verb == "unlink") {
      const std::string& name = names.at(0);
      log.unlinks.push_back(name);
      std::string out = name.substr(name.rfind('/') + 1);
      out = suffix.empty() ? out.substr(0, out.size() - 3) : out + suffix;
      auto first = std::find_if(syncs.begin(), syncs.end(), [&](const sync& y) { return has(y.names, out); });
      if (first == syncs.end()) {
        log.ok = false;
        *bad += name + " deleted before a sync of " + out + "; ";
        continue;
      }
      if (first->opened && has(*first->opened, out)) {
        log.ok = false;
        *bad += "the handle that synced " + out + " was opened after it existed; ";
      }
      if (first->opened) {
        for (const std::string& n : *first->opened) {
          std::string what = "a temporary file " + n + " existed at an opening; ";
          if (n.find("compress") != std::string::npos && bad->find(what) == std::string::npos) *bad += what;
        }
      }
    }
  }
  if (bad->find("temporary") != std::string::npos) log.ok = false;
  return log;
}

// An input is deleted only after a sync that covers its output, made
// through a handle opened before the output was created; one sync per
// batch, or one per output where no handle can be opened; --no-sync, -k and
// -c change what is synced and deleted. A failed sync keeps the inputs and
// says so.
TEST_F(Cli, OutputsAreDurableBeforeInputsAreDeleted) {
  const std::pair<std::string, std::string> failSync{"TAMPXZ_TEST_FAIL_SYNC", "1"};
  const std::pair<std::string, std::string> failOpen{"TAMPXZ_TEST_FAIL_OPENDIR", "1"};
  struct Case {
    const char* what;
    int files;
    std::vector<std::string> args;
    bool decompress;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    size_t syncs;
    size_t unlinks;
    bool inputsKept;
    std::string err;  // its first line
  } cases[] = {
      {"in place", 5, {}, false, {}, 0, 1, 5, false, ""},
      {"two batches", 600, {}, false, {}, 0, 2, 600, false, ""},
      {"decompressing", 5, {"-d"}, true, {}, 0, 1, 5, false, ""},
      {"keep", 5, {"-k"}, false, {}, 0, 1, 0, true, ""},
      {"no sync", 5, {"--no-sync"}, false, {}, 0, 0, 5, false, ""},
      {"standard output", 5, {"-c"}, false, {}, 0, 0, 0, true, ""},
      {"failing sync", 5, {}, false, {failSync}, 1, 1, 0, true,
       "tampxz: .: sync failed (Input/output error); the outputs may not be durable, so their inputs were kept"},
      {"directory cannot be opened", 5, {}, false, {failOpen}, 0, 5, 5, false, ""},
      {"directory cannot be opened, decompressing", 5, {"-d"}, true, {failOpen}, 0, 5, 5, false, ""},
      {"directory cannot be opened, failing sync", 5, {}, false, {failOpen, failSync}, 1, 5, 0, true,
       "tampxz: f1000.xz: sync failed (Input/output error); the output may not be durable, so its input was kept"},
  };
  for (const Case& c : cases) {
    for (const std::string& f : files()) unlink(path(f).c_str());
    std::vector<std::string> args = c.args;
    for (int i = 0; i < c.files; i++) {
      std::string name = "f" + std::to_string(1000 + i);
      put(c.decompress ? name + ".xz" : name, c.decompress ? xzMagic + name : name);
      args.push_back(c.decompress ? name + ".xz" : name);
    }
    std::string logPath = root_ + "/fs.log";
    unlink(logPath.c_str());
    RunOpts o = RunOpts().Env("TAMPXZ_TEST_FS_LOG", logPath);
    for (const auto& [k, v] : c.env) o.Env(k, v);
    Result r = run(args, o);
    EXPECT_EQ(r.status, c.status) << c.what << r.err;
    std::string bad;
    FsLog log = readFsLog(slurp(logPath), c.decompress ? "" : ".xz", &bad);
    // Without syncs nothing orders the deletions.
    if (c.syncs > 0) {
      EXPECT_TRUE(log.ok) << c.what << ": " << bad;
    }
    EXPECT_EQ(log.syncs.size(), c.syncs) << c.what;
    EXPECT_EQ(log.unlinks.size(), c.unlinks) << c.what;
    std::string first = c.decompress ? "f1000.xz" : "f1000";
    EXPECT_EQ(exists(first), c.inputsKept) << c.what;
    if (c.args.empty() || c.args[0] != "-c") {
      EXPECT_TRUE(exists(c.decompress ? "f1000" : "f1000.xz")) << c.what;
    }
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err) << c.what;
  }

  // A real directory without read permission (for an ordinary user; root
  // may read any directory, so a test run as root runs the command as
  // nobody): its outputs are synced one by one, and their inputs go.
  const uid_t nobody = 65534;
  for (const std::string& f : files()) unlink(path(f).c_str());
  ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
  put("d/a", "A");
  put("d/b", "B");
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
    for (const char* f : {"d", "d/a", "d/b"}) ASSERT_EQ(chown(path(f).c_str(), nobody, nobody), 0);
  }
  ASSERT_EQ(chmod(path("d").c_str(), 0333), 0);
  Result r = run({"d/a", "d/b"}, RunOpts().User(nobody));
  ASSERT_EQ(chmod(path("d").c_str(), 0755), 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists("d/a"));
  EXPECT_FALSE(exists("d/b"));
  EXPECT_EQ(get("d/a.xz"), xzMagic + "A");
  EXPECT_EQ(get("d/b.xz"), xzMagic + "B");
}

// With -v and standard error on a terminal, the progress line of an input
// whose size is known shows how far it is, the speed, the time so far and
// the time left: "NAME:  42.0 %  1.6 MiB -> 1.6 MiB  1.000  1.2 MiB/s  0:01
// 0:02 left". The time left is the time so far scaled by the part of the
// input still unread. (From a pipe, with no size, the percentage and the
// time left are left out: Modes.ProgressLineOnATerminal.)
TEST_F(Cli, ProgressLineShowsTheTimeLeft) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal available";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  // 32 writes of 20 ms to the compressor for each MiB: about 2 s in all.
  const std::string slow = "#slow" + std::string(3 << 20, 's');
  struct Case {
    std::vector<std::string> args;
    RunOpts o;
  } cases[] = {
      {{"-v", "-k", "slow"}, RunOpts().Err(tty)},
      {{"-v", "-c"}, RunOpts().In(slow).Err(tty).Out(open("/dev/null", O_WRONLY))},
  };
  put("slow", slow);
  for (const Case& c : cases) {
    const std::string name = c.args.back() == "slow" ? "slow" : "(stdin)";
    Result r = run(c.args, c.o);
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.o.outFd >= 0) close(c.o.outFd);
    std::string screen;
    char buf[4096];
    for (struct pollfd p = {master, POLLIN, 0}; poll(&p, 1, 200) > 0;) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, size_t(n));
    }
    std::vector<std::string> lines;
    std::stringstream pieces(screen);
    for (std::string piece; std::getline(pieces, piece, '\r');) {
      if (piece.rfind(name + ": ", 0) == 0 && piece.find(" -> ") != std::string::npos) lines.push_back(piece);
    }
    ASSERT_GE(lines.size(), 2u) << name << ": " << screen;
    for (const std::string& l : lines) {
      double pct = -1;
      int em = -1, es = -1, lm = -1, ls = -1;
      char unit[8] = {};
      // percentage, sizes and ratio, then speed, time so far, time left
      int got = std::sscanf(l.c_str() + name.size() + 1, " %lf %% %*s %*s -> %*s %*s %*s %*f %7s %d:%d %d:%d left", &pct,
                            unit, &em, &es, &lm, &ls);
      ASSERT_EQ(got, 6) << l;
      EXPECT_GT(pct, 0) << l;
      EXPECT_LT(pct, 100.1) << l;
      EXPECT_EQ(std::string(unit).substr(std::string(unit).size() - 4), "iB/s") << l;
      // The estimate is the unread part at the speed so far, and the run
      // takes about 2 s: time so far plus time left (each rounded down)
      // comes to a second or more, and to no more than a loaded machine
      // could stretch it to.
      const int total = em * 60 + es + lm * 60 + ls;
      EXPECT_GE(total, 1) << l;
      EXPECT_LE(total, 10) << l;
    }
  }
  close(tty);
  close(master);
}

// An interrupt in the middle of a batch makes the outputs finished so far
// durable and deletes their inputs; the operand being copied keeps its input
// and leaves no temporary file. A progress line (-v with standard error on a
// terminal) is erased as well, and must not take the batch's clean-up away.
TEST_F(Cli, InterruptFlushesThePendingBatch) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  int tty = -1;
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
    tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  struct Case {
    int sig;
    bool progress;  // -v on a terminal
  } cases[] = {
      {SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGTERM, true}, {SIGINT, true},
  };
  bool noTerminal = false;
  for (const Case& c : cases) {
    if (c.progress && tty < 0) {
      noTerminal = true;
      continue;
    }
    for (const std::string& f : files()) unlink(path(f).c_str());
    put("a", "A");
    put("b", "B");
    put("c", "C");
    // 32 writes of 20 ms to the compressor for each MiB.
    std::string slow = "#slow" + std::string(c.progress ? 4 << 20 : 1 << 20, 's');
    put("slow", slow);
    std::string logPath = root_ + "/fs.log";
    unlink(logPath.c_str());
    RunOpts o = RunOpts().Env("TAMPXZ_TEST_FS_LOG", logPath);
    std::vector<std::string> args = {"a", "b", "c", "slow"};
    if (c.progress) {
      o.Err(tty);
      args.insert(args.begin(), "-v");
    }
    pid_t pid = spawn(args, o);
    for (int i = 0; i < 500 && !exists("slow.xz.compress"); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string what = std::to_string(c.sig) + (c.progress ? " -v" : "");
    ASSERT_TRUE(exists("slow.xz.compress")) << what;
    // Long enough for a progress line to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.progress ? 800 : 100));
    ASSERT_EQ(kill(pid, c.sig), 0);
    Result r = wait(pid);
    EXPECT_EQ(r.status, 7) << what;
    EXPECT_EQ(files(), (Files{"a.xz", "b.xz", "c.xz", "slow"})) << what;
    EXPECT_TRUE(get("slow") == slow) << what;
    std::string bad;
    FsLog log = readFsLog(slurp(logPath), ".xz", &bad);
    EXPECT_TRUE(log.ok) << bad;
    EXPECT_EQ(log.syncs.size(), 1u) << what;
    EXPECT_EQ(log.unlinks, (Files{"a", "b", "c"})) << what;
    if (c.progress) {
      // The line showed, and the interrupt erased it last.
      std::string screen;
      char buf[4096];
      fcntl(master, F_SETFL, O_NONBLOCK);
      for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) screen.append(buf, size_t(n));
      EXPECT_NE(screen.find("slow:"), std::string::npos) << screen;
      size_t erase = screen.find_last_of('\r', screen.size() - 2);
      EXPECT_TRUE(screen.size() > 2 && screen.back() == '\r' && erase != std::string::npos &&
                  screen.find_first_not_of(' ', erase + 1) == screen.size() - 1)
          << screen;
    }
  }
  if (tty >= 0) close(tty);
  if (master >= 0) close(master);
  if (noTerminal) GTEST_SKIP() << "no pseudo-terminal: the cases with a progress line were not run";
}

// Standard descriptors closed when the program starts are opened on
// /dev/null before anything else, so that neither an input nor the signal
// watcher takes their numbers: no hang reading standard input, no output
// into another file, and interrupts still work after the first message.
TEST_F(Cli, ClosedStandardDescriptors) {
  put("a", "A");
  struct Case {
    std::vector<int> closed;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{0}, {"-dc"}, 1, "", "tampxz: (stdin): file format not recognized\n"},
      {{0}, {"-d"}, 1, "", "tampxz: (stdin): file format not recognized\n"},
      {{0}, {"-c"}, 0, xzMagic, ""},
      {{1}, {"-c", "a"}, 0, "", ""},
      {{1}, {"-dc", "-"}, 1, "", "tampxz: (stdin): file format not recognized\n"},
      {{2}, {"-k", "a", "missing"}, 1, "", ""},
      {{0, 1, 2}, {"-c", "a"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    std::string what = std::to_string(c.closed.size()) + " closed from " + std::to_string(c.closed[0]) +
                       ", " + c.args[0];
    Result r = waitWithin(spawn(c.args, RunOpts().Close(c.closed)), 20);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
    EXPECT_EQ(get("a"), "A") << what;
  }
  EXPECT_EQ(files(), (Files{"a", "a.xz"}));

  // All three closed: a message to standard error (the missing operand)
  // must not silence the interrupt that follows.
  std::string slow = "#slow" + std::string(1 << 20, 's');
  put("slow", slow);
  for (int sig : {SIGTERM, SIGINT}) {
    pid_t pid = spawn({"missing", "slow"}, RunOpts().Close({0, 1, 2}));
    for (int i = 0; i < 500 && !exists("slow.xz.compress"); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(exists("slow.xz.compress")) << sig;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(pid, sig), 0);
    Result r = waitWithin(pid, 20);
    EXPECT_EQ(r.status, 7) << sig;
    EXPECT_EQ(files(), (Files{"a", "a.xz", "slow"})) << sig;
    EXPECT_TRUE(get("slow") == slow) << sig;
  }
}

// What happens to a file while an operand is being copied, in the tests of
// the commit: the name is made to hold another file, or the file grows or
// is rewritten in place.
enum class change { replace, append, rewrite, create, createLink };

void applyChange(change c, const std::string& p) {
  switch (c) {
    case change::replace: {
      std::string tmp = p + ".new";
      std::ofstream(tmp, std::ios::binary) << "NEW";
      ASSERT_EQ(rename(tmp.c_str(), p.c_str()), 0);
      break;
    }
    case change::append: {
      std::ofstream(p, std::ios::binary | std::ios::app) << "MORE";
      break;
    }
    case change::rewrite: {  // the same size, a byte changed in place
      int fd = open(p.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, "#", 1, 0), 1);
      close(fd);
      break;
    }
    case change::create: {  // another program's exclusive create
      int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "OTHER", 5), 5);
      close(fd);
      break;
    }
    case change::createLink:
      ASSERT_EQ(symlink("nowhere", p.c_str()), 0);
      break;
  }
}

// An input is deleted only if its name still holds the file that was read,
// unchanged: replaced, appended to or rewritten while the run goes on
// (before its batch is flushed, or while it is being copied itself), it is
// kept with a warning, and the run ends with status 2.
TEST_F(Cli, ChangedInputsAreKept) {
  const std::string slow = "#slow" + std::string(2 << 20, 's');
  struct Case {
    const char* what;
    std::vector<std::string> args;  // the last operand is the slow one
    std::string changed;            // the operand changed while the slow one is copied
    change how;
  } cases[] = {
      {"replaced, in the batch", {"a", "slow"}, "a", change::replace},
      {"appended to, in the batch", {"a", "slow"}, "a", change::append},
      {"rewritten in place, in the batch", {"a", "slow"}, "a", change::rewrite},
      {"appended to while copied", {"slow"}, "slow", change::append},
      {"replaced while copied, without syncs", {"--no-sync", "slow"}, "slow", change::replace},
      {"replaced, decompressing", {"-d", "a.xz", "slow.xz"}, "a.xz", change::replace},
  };
  for (const Case& c : cases) {
    for (const std::string& f : files()) unlink(path(f).c_str());
    const bool decompress = c.args[0] == "-d";
    const std::string pre = decompress ? xzMagic : "";
    put(decompress ? "a.xz" : "a", pre + "A-data");
    put(decompress ? "slow.xz" : "slow", pre + slow);
    const std::string before = get(c.changed);
    pid_t pid = spawn(c.args);
    const std::string temp = decompress ? "slow.decompress" : "slow.xz.compress";
    for (int i = 0; i < 500 && !exists(temp); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(exists(temp)) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    applyChange(c.how, path(c.changed));
    const std::string after = get(c.changed);
    Result r = wait(pid);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, "tampxz: " + c.changed + ": file changed while being " +
                         (decompress ? "decompressed" : "compressed") + "; not removed\n")
        << c.what;
    EXPECT_TRUE(get(c.changed) == after) << c.what;
    // The output holds what was read: the data before the change (or, for
    // an append while copying, perhaps the appended bytes too).
    std::string out = decompress ? c.changed.substr(0, c.changed.size() - 3) : c.changed + ".xz";
    std::string expected = decompress ? before.substr(xzMagic.size()) : xzMagic + before;
    EXPECT_TRUE(get(out).substr(0, expected.size()) == expected) << c.what;
    for (const std::string& f : files()) {
      EXPECT_EQ(f.find("compress"), std::string::npos) << c.what << ": " << f;
    }
    // The unchanged operand is deleted as usual.
    if (c.changed != "slow" && c.changed != "slow.xz") {
      EXPECT_FALSE(exists(decompress ? "slow.xz" : "slow")) << c.what;
    }
  }
}

// Operands are compared as files, not as names: one file named two ways is
// one file, whose pending deletion happens before its name is used again.
TEST_F(Cli, OneFileNamedTwoWays) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::pair<std::string, std::string>> left;  // name, content
  } cases[] = {
      {"decompressed onto the name of an earlier input", {"-df", "a.xz", "./a.xz.xz"}, 0, "",
       {{"a", "A"}, {"a.xz", xzMagic + "A2"}}},
      {"the same, the other way round", {"-df", "./a.xz", "a.xz.xz"}, 0, "",
       {{"a", "A"}, {"a.xz", xzMagic + "A2"}}},
      {"compressed twice", {"a", "./a"}, 1, "tampxz: ./a: No such file or directory\n",
       {{"a.xz", xzMagic + "plain"}, {"a.xz.xz", xzMagic + xzMagic + "A2"}}},
      {"through a link", {"-f", "a", "l"}, 1, "tampxz: l: No such file or directory\n",
       {{"a.xz", xzMagic + "plain"}, {"a.xz.xz", xzMagic + xzMagic + "A2"}}},
  };
  for (const Case& c : cases) {
    for (const std::string& f : files()) unlink(path(f).c_str());
    put("a", "plain");
    put("a.xz", xzMagic + "A");
    put("a.xz.xz", xzMagic + xzMagic + "A2");
    ASSERT_EQ(symlink("a", path("l").c_str()), 0);
    if (c.args[0] != "-df") unlink(path("a.xz").c_str());
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    for (const auto& [name, content] : c.left) {
      EXPECT_TRUE(exists(name)) << c.what << ": " << name;
      if (exists(name)) {
        EXPECT_EQ(get(name), content) << c.what << ": " << name;
      }
    }
  }
}

// Without -f a target is never replaced: not a dangling link, and not a
// file another program creates while the operand is copied. The operand
// then fails as with a target that existed from the start, removes its
// temporary file and keeps its input; with -f the target is replaced.
TEST_F(Cli, TargetsThatAppearAreNotReplaced) {
  const std::string slow = "#slow" + std::string(1 << 20, 's');
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool linkAtStart;  // a dangling link as target before the run
    bool appears;      // the target is made while the input is copied
    change how;
    int status;
  } cases[] = {
      {"dangling link", {"in"}, true, false, change::create, 1},
      {"dangling link, forced", {"-f", "in"}, true, false, change::create, 0},
      {"created while compressing", {"-k", "in"}, false, true, change::create, 1},
      {"link made while compressing", {"-k", "in"}, false, true, change::createLink, 1},
      {"created while decompressing", {"-d", "-k", "in.xz"}, false, true, change::create, 1},
      {"created while compressing, forced", {"-f", "-k", "in"}, false, true, change::create, 0},
  };
  for (const Case& c : cases) {
    for (const std::string& f : files()) unlink(path(f).c_str());
    const bool decompress = c.args[0] == "-d";
    const std::string input = c.args.back();
    const std::string target = decompress ? "in" : "in.xz";
    const std::string data = decompress ? xzMagic + slow : slow;
    put(input, data);
    if (c.linkAtStart) {
      ASSERT_EQ(symlink("nowhere", path(target).c_str()), 0);
    }
    pid_t pid = spawn(c.args);
    if (c.appears) {
      const std::string temp = target + (decompress ? ".decompress" : ".compress");
      for (int i = 0; i < 500 && !exists(temp); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(exists(temp)) << c.what;
      applyChange(c.how, path(target));
    }
    Result r = wait(pid);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    const bool kept = c.status != 0 || std::find(c.args.begin(), c.args.end(), "-k") != c.args.end();
    if (kept) {
      EXPECT_TRUE(get(input) == data) << c.what;
    }
    EXPECT_EQ(files(), kept ? (Files{"in", "in.xz"}) : Files{target}) << c.what;
    struct stat st;
    ASSERT_EQ(lstat(path(target).c_str(), &st), 0) << c.what;
    if (c.status == 0) {
      EXPECT_TRUE(get(target) == (decompress ? slow : xzMagic + slow)) << c.what;
      continue;
    }
    EXPECT_EQ(r.err, "tampxz: " + target + ": file exists\n") << c.what;
    if (c.linkAtStart || c.how == change::createLink) {
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what;
    } else {
      EXPECT_EQ(get(target), "OTHER") << c.what;
    }
  }
}

// Names up to the system's limit work: where the temporary name would be
// too long, a shorter one in the same directory is used (and removed on an
// interrupt); where it fits, it is the target's name with its suffix.
TEST_F(Cli, LongNames) {
  const std::string slow = "#slow" + std::string(1 << 20, 's');
  struct Case {
    size_t length;  // of the operand's name
    bool decompress;
    bool interrupt;  // a slow copy, interrupted once its temporary file is seen
  } cases[] = {
      {240, false, false}, {243, false, false}, {244, false, false}, {250, false, false},
      {252, false, false}, {243, true, false},  {253, true, false},  {255, true, false},
      {243, false, true},  {244, false, true},  {253, true, true},
  };
  for (const Case& c : cases) {
    for (const std::string& f : files()) unlink(path(f).c_str());
    const std::string what = std::to_string(c.length) + (c.decompress ? " -d" : "") + (c.interrupt ? " interrupted" : "");
    const std::string input = std::string(c.length - (c.decompress ? 3 : 0), 'n') + (c.decompress ? ".xz" : "");
    const std::string target = c.decompress ? input.substr(0, input.size() - 3) : input + ".xz";
    const std::string data = c.interrupt ? slow : "long";
    put(input, c.decompress ? xzMagic + data : data);
    std::vector<std::string> args = {c.decompress ? "-d" : "-z", input};
    if (!c.interrupt) {
      Result r = run(args);
      EXPECT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(files(), Files{target}) << what;
      EXPECT_EQ(get(target), c.decompress ? data : xzMagic + data) << what;
      continue;
    }
    pid_t pid = spawn(args);
    std::string temp;
    for (int i = 0; i < 500 && temp.empty(); i++) {
      for (const std::string& f : files()) {
        if (f != input) temp = f;
      }
      if (temp.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(temp.empty()) << what;
    const std::string suffix = c.decompress ? ".decompress" : ".compress";
    EXPECT_LE(temp.size(), 255u) << what;
    EXPECT_EQ(temp.substr(temp.size() - suffix.size()), suffix) << what;
    if (target.size() + suffix.size() <= 255) {
      EXPECT_EQ(temp, target + suffix) << what;
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    Result r = wait(pid);
    EXPECT_EQ(r.status, 7) << what;
    EXPECT_EQ(files(), Files{input}) << what;
  }

  // A target too long to be a name is reported as such, not as existing.
  for (const std::string& f : files()) unlink(path(f).c_str());
  const std::string input(253, 'n');
  put(input, "long");
  Result r = run({input});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: " + input + ".xz: File name too long\n");
  EXPECT_EQ(files(), Files{input});
}

// One run over many operands reuses the codecs' memory from one operand to
// the next; every output is byte for byte the one a run of its own writes.
TEST_F(Cli, ManyOperandsGiveTheBytesOfSeparateRuns) {
  const std::string shipped = TAMPXZ_SHIPPED;
  bin_ = shipped.substr(0, shipped.rfind('/'));
  std::vector<std::string> names;
  std::string all;
  for (int i = 0; i < 12; i++) {
    std::string data;
    // The small files grow from 10 to 1880 bytes. The large one stands in the middle, so that
    // small inputs follow a run that has filled much more of the tables.
    size_t size = i == 5 ? 300000 : static_cast<size_t>(10 + i * 170);  // one large among small
    // The numbers look irregular but depend on k and i alone, so every run of the test compresses
    // the same data and no two files are alike.
    for (int k = 0; data.size() < size; k++) data += "entry " + std::to_string((k * 7919 + i) % 1000) + " ok\n";
    data.resize(size);
    std::string name = "f" + std::to_string(i);
    put(name, data);
    names.push_back(name);
    all += data;
  }
  for (const char* prog : {"tampxz", "tamplzma"}) {
    const std::string ext = std::string(prog) == "tampxz" ? ".xz" : ".lzma";
    // The inputs must survive, for the single runs below and for the second program name.
    std::vector<std::string> args = {"-k"};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(run(args, RunOpts().Prog(prog)).status, 0) << prog;
    std::vector<std::string> packed;
    for (const std::string& n : names) {
      // The reference: a new process for each file, which starts with no kept memory.
      Result r = run({"-c", n}, RunOpts().Prog(prog));
      ASSERT_EQ(r.status, 0);
      EXPECT_EQ(get(n + ext), r.out) << prog << " " << n;
      packed.push_back(n + ext);
    }
    std::vector<std::string> dargs = {"-dc"};
    dargs.insert(dargs.end(), packed.begin(), packed.end());
    // Runs as tampxz for both formats, so the .lzma files are recognized by their content. The
    // outputs arrive in operand order and together must equal the inputs joined.
    Result r = run(dargs);
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing to true keeps a failure from printing more than 300 KB of text.
    EXPECT_EQ(r.out == all, true) << prog;
  }
}

// Compressed data is refused when standard output is a terminal, unless -f is given. Decompressed
// data and output that goes into a file are not affected.
TEST_F(Cli, TerminalRefusal) {
  // A pseudo-terminal stands in for a real one. O_NOCTTY keeps it from becoming the controlling
  // terminal of the test, and the slave side can be opened once grantpt and unlockpt have
  // succeeded.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminal available";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  // The first line begins with the invocation name; the second advises tampxz -h under any name,
  // as the case run as xzcat.exe shows.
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
  // Written by the last case, whose data went into a file although standard output was the
  // terminal.
  EXPECT_TRUE(exists("a.xz"));
  close(tty);
  close(master);
}

TEST_F(Cli, InterruptedCopyRemovesTheTemporaryFile) {
  // Every compressor write of a "#slow" input takes 20 ms, so 4 MiB keep the
  // copy busy for seconds.
  std::string data = "#slow" + std::string(4 << 20, 'x');
  // Put once for both signals, as an interrupted run must leave it in place for the next one.
  put("big", data);
  for (int sig : {SIGINT, SIGPIPE}) {
    pid_t pid = spawn({"big"});
    // Waits up to about 5 seconds for the temporary file. A signal sent before it exists would
    // test nothing about its removal.
    for (int i = 0; i < 500 && !exists("big.xz.compress"); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(exists("big.xz.compress"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(pid, sig), 0);
    Result r = wait(pid);
    EXPECT_EQ(r.status, 7) << sig;
    EXPECT_EQ(files(), Files{"big"}) << sig;
    // The sizes are compared instead of the 4 MiB contents, which keeps the output of a failed
    // check short.
    EXPECT_EQ(get("big").size(), data.size());
  }
}

TEST_F(Cli, BrokenPipeOnStandardOutput) {
  // A pipe that breaks while the output is written ends the run as an
  // interrupt does (status 7), whether the copy met it or the finishing of
  // the output: a threaded compressor writes all of a small input's output
  // when it finishes, and -T must not change the status.
  std::string noise;
  for (uint32_t x = 1; noise.size() < (2u << 20);) {
    x = x * 1103515245 + 12345;
    noise.push_back(char(x >> 24));
  }
  struct Case {
    bool shipped;  // the real codecs, else the pass-through format
    std::vector<std::string> args;
    std::string data;
  } cases[] = {
      {false, {}, std::string(1 << 20, 'a')},
      {false, {}, "a"},
      {true, {"-T1"}, noise},
      {true, {"-T2"}, noise},
      {true, {"-T8"}, noise},
      {true, {"-T1"}, "a"},
      {true, {"-T8"}, "a"},
      {true, {"-T4", "--block-size=64KiB"}, noise},
  };
  const std::string shipped = TAMPXZ_SHIPPED;
  for (const Case& c : cases) {
    if (c.shipped) {
      program_ = shipped;
      bin_ = shipped.substr(0, shipped.rfind('/'));
    }
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);  // nobody reads
    put("a", c.data);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-c", "a"});
    Result r = run(args, RunOpts().Out(p[1]));
    close(p[1]);
    std::string what = (c.shipped ? "shipped " : "") + (c.args.empty() ? "" : c.args[0]) + " " +
                       std::to_string(c.data.size());
    EXPECT_EQ(r.status, 7) << what;
    EXPECT_EQ(files(), Files{"a"}) << what;
    EXPECT_EQ(get("a"), c.data) << what;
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
  // A profiler library that cannot be loaded (here a damaged one found
  // first) is named with the loader's reason, before any operand is touched.
  ASSERT_EQ(mkdir((root_ + "/lib").c_str(), 0755), 0);
  std::ofstream(root_ + "/lib/libprofiler.so.0") << "not a library\n";
  r = run({"--cpuprofile=prof.out", "a"}, RunOpts().Env("LD_LIBRARY_PATH", root_ + "/lib"));
  EXPECT_EQ(r.status, 1);
  const std::string why = "tampxz: cpuprofile: cannot load the CPU profiler (gperftools' libprofiler.so.0): " + root_ +
                          "/lib/libprofiler.so.0: ";
  EXPECT_EQ(r.err.substr(0, why.size()), why) << r.err;
  EXPECT_EQ(files(), (Files{"a", "a.xz", "prof.out"}));
}

// Uses a build in which no format is registered and checks the three resulting messages. A failed
// compression names the target, while both failed decompressions name the input.
TEST_F(Cli, WithoutFormats) {
  // Takes effect because no link has been made yet in this test.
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
  // The inputs stay, and no target or temporary file was left.
  EXPECT_EQ(files(), (Files{"a.txt", "b.xz"}));
}

// Runs the real program with its real codecs: the links, the first bytes of both formats, round
// trips under several names, the presets and the verbose output.
TEST_F(Cli, ShippedCommandAndItsLinks) {
  const std::string shipped = TAMPXZ_SHIPPED;
  // The build tree has the invocation-name links beside the program.
  bin_ = shipped.substr(0, shipped.rfind('/'));
  for (const char* name : {"untampxz", "tampxzcat", "tamplzma", "untamplzma", "tamplzcat"}) {
    char target[64] = {};
    // readlink adds no terminating zero, hence the zeroed array and one byte held back. A result
    // of 6 is the length of "tampxz", so the link is relative and still works when the directory
    // is moved.
    ASSERT_EQ(readlink((bin_ + "/" + name).c_str(), target, sizeof target - 1), 6) << name;
    EXPECT_STREQ(target, "tampxz");
  }
  std::string text;
  for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i % 97) + "\n";
  put("a", text);
  ASSERT_EQ(run({"-k", "a"}).status, 0);
  ASSERT_EQ(run({"-k", "a"}, RunOpts().Prog("tamplzma")).status, 0);
  // The six magic bytes of an .xz file. The literal is split because the hex escape would
  // otherwise take the 7 as a further digit, and the length is given because the last byte is
  // zero.
  EXPECT_EQ(get("a.xz").substr(0, 6), std::string("\xfd" "7zXZ\0", 6));
  // The properties byte of a .lzma header is (PB * 5 + LP) * 9 + LC; the defaults 2, 0 and 3 give
  // 93, which is 0x5d.
  EXPECT_EQ(get("a.lzma")[0], '\x5d');
  // The text repeats itself every 97 lines, so a working match finder has to get well below a
  // quarter of its size.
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
    // The capacity is stored in bytes 1 to 4, lowest byte first, so the loop goes from the highest
    // down. For 8 MiB the bytes are 00 00 80 00, and cap grows from 0 over 0x80 and 0x8000 to
    // 0x800000.
    for (int i = 4; i >= 1; i--) cap = cap << 8 | static_cast<uint8_t>(out[i]);
    EXPECT_EQ(cap, p.dictCap) << (p.args.empty() ? "default" : p.args[0]);
  }
  // The codecs' debug lines show with -v -v only; -v alone gives just the
  // operand's summary line.
  std::string summary = run({"-v", "-dc", "a.xz"}).err;
  EXPECT_EQ(summary.rfind("tampxz: a.xz: ", 0), 0u) << summary;
  // One newline means one line; a debug line of the codecs would add another.
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1) << summary;
  std::string debug = run({"-v", "-v", "-dc", "a.xz"}).err;
  EXPECT_EQ(debug.substr(0, 8), "tampxz: ");
  // A single -q silences both the summary and the debug lines, even after two -v.
  EXPECT_EQ(run({"-v", "-v", "-q", "-dc", "a.xz"}).err, "");
  // The plain file has to go first, or decompressing would stop at an existing target. The same
  // holds before the .lzma file below.
  ASSERT_EQ(unlink(path("a").c_str()), 0);
  EXPECT_EQ(run({"a.xz"}, RunOpts().Prog("untampxz")).status, 0);
  EXPECT_EQ(get("a"), text);
  ASSERT_EQ(unlink(path("a").c_str()), 0);
  EXPECT_EQ(run({"a.lzma"}, RunOpts().Prog("untamplzma")).status, 0);
  EXPECT_EQ(get("a"), text);
  // Both compressed files were deleted after their successful decompression.
  EXPECT_EQ(files(), Files{"a"});
}

// Compares each preset with and without -e on the same text. The extreme form must be strictly
// smaller, must decompress to the same text and, in a .lzma header, must state the dictionary
// capacity expected for the preset.
TEST_F(Cli, ExtremePresets) {
  const std::string shipped = TAMPXZ_SHIPPED;
  bin_ = shipped.substr(0, shipped.rfind('/'));
  std::string text;
  // The numbers do not repeat for 1013 lines while the words around them do, so the text offers
  // many matches of differing length to choose between.
  for (int i = 0; i < 3000; i++) text += "entry " + std::to_string(i * 7 % 1013) + " of the list\n";
  put("a", text);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> plain;  // the same preset without -e
    bool lzma;
    uint32_t dictCap;                // stated in a .lzma header
  } cases[] = {
      {{"-6e"}, {"-6"}, false, 0},
      {{"-9", "-e"}, {"-9"}, false, 0},
      {{"-e", "-F", "lzma"}, {"-F", "lzma"}, true, 8u << 20},
      {{"--extreme", "-0", "-F", "lzma"}, {"-0", "-F", "lzma"}, true, 256u << 10},
      {{"-e9", "-F", "lzma"}, {"-9", "-F", "lzma"}, true, 64u << 20},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args, plain = c.plain;
    // Both command lines get the same ending, so the one difference between them is the extreme
    // option.
    args.insert(args.end(), {"-c", "a"});
    plain.insert(plain.end(), {"-c", "a"});
    Result r = run(args);
    ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    std::string greedy = run(plain).out;
    EXPECT_LT(r.out.size(), greedy.size()) << c.args[0];
    // The name x has no suffix. With -dc this does not matter, since the format comes from the
    // content and no target is named.
    put("x", r.out);
    EXPECT_EQ(run({"-dc", "x"}).out, text) << c.args[0];
    if (c.lzma) {
      ASSERT_GE(r.out.size(), 13u);
      uint32_t cap = 0;
      for (int i = 4; i >= 1; i--) cap = cap << 8 | static_cast<uint8_t>(r.out[i]);
      EXPECT_EQ(cap, c.dictCap) << c.args[0];
    }
  }
  std::string added = run({"-H"}).out;
  // The leading newline ties the match to the start of a line.
  EXPECT_NE(added.find("\n  -e, --extreme     "), std::string::npos) << added;
  // The short help must stay as it was; the option is described in the long help alone.
  EXPECT_EQ(run({"-h"}).out.find("extreme"), std::string::npos);
}

}  // namespace
