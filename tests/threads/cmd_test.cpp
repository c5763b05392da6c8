// -T and --block-size through the command: the same bytes for every thread
// count, standard input, the peer xz, .lzma, bad values and interruption.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <set>
#include <thread>

#include "tests/xz/testutil.h"

namespace xz {
namespace {

using namespace xz::testing;
namespace fs = std::filesystem;

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    tampxz_ = std::string(TAMPXZ_BINARY_DIR) + "/cmd/tampxz/tampxz";
    if (!fs::exists(tampxz_)) GTEST_SKIP() << "the tampxz program is not built: " << tampxz_;
    dir_ = tempPath("threads");
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Runs cmd in the test directory with $T standing for the program; returns
  // the exit status.
  int sh(const std::string& cmd) {
    int st = std::system(("cd '" + dir_ + "' && T='" + tampxz_ + "' && " + cmd).c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::set<std::string> files() const {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir_)) s.insert(e.path().filename().string());
    return s;
  }

  std::string tampxz_;
  std::string dir_;
};

TEST_F(Threads, SameBytesForEveryThreadCount) {
  Bytes data = textData(1 << 20, 3);
  data.insert(data.end(), 200000, 'z');
  writeFile(path("data"), data);
  // Without a block size, -T1 is the single-block output of no -T at all.
  ASSERT_EQ(sh("$T -c data >plain.xz && $T -T 1 -c data >t1.xz && $T --threads=1 -c data >t1b.xz"), 0);
  EXPECT_EQ(readFile(path("t1.xz")), readFile(path("plain.xz")));
  EXPECT_EQ(readFile(path("t1b.xz")), readFile(path("plain.xz")));
  struct Case {
    const char* args;
    const char* name;
  } cases[] = {
      {"-T 2", "d2"}, {"-T 3", "d3"}, {"--threads=15", "d15"}, {"-T 0", "d0"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(sh("$T -1 " + std::string(c.args) + " -c data >" + c.name + ".xz"), 0) << c.args;
    EXPECT_EQ(readFile(path(std::string(c.name) + ".xz")), readFile(path("d2.xz"))) << c.args;
  }
  const char* sized[] = {"-T 1 --block-size=256KiB", "-T 2 --block-size=262144", "-T 7 --block-size=256KiB"};
  for (const char* args : sized) {
    ASSERT_EQ(sh("$T " + std::string(args) + " -c data >s.xz"), 0) << args;
    ASSERT_EQ(sh("$T -T 4 --block-size=256KiB -c <data >stdin.xz"), 0);
    EXPECT_EQ(readFile(path("s.xz")), readFile(path("stdin.xz"))) << args;
  }
  // The filters of the command line go into every block.
  ASSERT_EQ(sh("$T -T 1 --block-size=256KiB --delta=dist=2 --x86 -c data >fa.xz"), 0);
  ASSERT_EQ(sh("$T -T 5 --block-size=256KiB --delta=dist=2 --x86 -c data >fb.xz && $T -dc fb.xz >fback"), 0);
  EXPECT_EQ(readFile(path("fa.xz")), readFile(path("fb.xz")));
  EXPECT_NE(readFile(path("fa.xz")), readFile(path("s.xz")));
  EXPECT_EQ(readFile(path("fback")), data);
  // Multi-block output has a block per 256 KiB and is read by us and xz.
  ASSERT_EQ(sh("$T -dc s.xz >back"), 0);
  EXPECT_EQ(readFile(path("back")), data);
  if (haveXZ()) {
    ASSERT_EQ(sh("xz -dc s.xz >xback && xz -lvv s.xz >list"), 0);
    EXPECT_EQ(readFile(path("xback")), data);
    Bytes listed = readFile(path("list"));
    std::string list(listed.begin(), listed.end());
    EXPECT_NE(list.find("Blocks:            5"), std::string::npos) << list;
    EXPECT_NE(list.find("Sizes in headers:  Yes"), std::string::npos) << list;
  }
}

TEST_F(Threads, OptionValues) {
  writeFile(path("data"), textData(1000));
  struct Case {
    const char* args;
    int status;
    const char* err;  // a part of the message on standard error
  } cases[] = {
      {"--threads=-1", 1, "number of threads \"-1\" out of range"},
      {"-T x", 1, "invalid syntax"},
      {"--block-size=0", 1, "invalid size \"0\""},
      {"--block-size=12kb", 1, "invalid size \"12kb\""},
      {"--block-size=MiB", 1, "invalid size \"MiB\""},
      {"--block-size=9999999999GiB", 1, "invalid size"},
      {"--block-size=1KiB", 0, ""},
      {"--block-size=2GiB -T 2", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sh("$T -c " + std::string(c.args) + " data >out 2>err"), c.status) << c.args;
    Bytes err = readFile(path("err"));
    EXPECT_NE(std::string(err.begin(), err.end()).find(c.err), std::string::npos) << c.args;
    if (c.status == 0) {
      ASSERT_EQ(sh("$T -dc out >back"), 0) << c.args;
      EXPECT_EQ(readFile(path("back")), readFile(path("data"))) << c.args;
    }
  }
}

TEST_F(Threads, LzmaStaysSingleThreadedAndSaysSo) {
  Bytes data = textData(100000);
  writeFile(path("data"), data);
  ASSERT_EQ(sh("$T -F lzma -c data >plain.lzma"), 0);
  // With -v the notice comes first, then the operand's summary line.
  const Bytes notice = toBytes("tampxz: the .lzma format has no blocks: using one thread\n");
  auto startsWithNotice = [&](const Bytes& err) {
    return err.size() > notice.size() && std::equal(notice.begin(), notice.end(), err.begin());
  };
  ASSERT_EQ(sh("$T -F lzma -T 4 -v -c data >t.lzma 2>err"), 0);
  EXPECT_EQ(readFile(path("t.lzma")), readFile(path("plain.lzma")));
  EXPECT_TRUE(startsWithNotice(readFile(path("err"))));
  ASSERT_EQ(sh("$T -dc -T 4 -v t.lzma >back 2>err"), 0);
  EXPECT_EQ(readFile(path("back")), data);
  EXPECT_TRUE(startsWithNotice(readFile(path("err"))));
  ASSERT_EQ(sh("$T -F lzma -T 4 -c data >/dev/null 2>err"), 0);
  EXPECT_TRUE(readFile(path("err")).empty());
}

TEST_F(Threads, DecompressionAsWithOneThread) {
  Bytes data = textData(1 << 20, 12);
  writeFile(path("data"), data);
  ASSERT_EQ(sh("$T -T 3 --block-size=200KiB -c data >ours.xz"), 0);
  std::vector<std::string> inputs = {"ours.xz"};
  if (haveXZ()) {
    ASSERT_EQ(sh("xz -T4 --block-size=200KiB -c data >theirs.xz"), 0);
    inputs.push_back("theirs.xz");
  }
  for (const std::string& in : inputs) {
    // A file and standard input redirected from it are read at offsets by
    // the workers; a pipe is read in order.
    ASSERT_EQ(sh("$T -dc -T 4 " + in + " >back && $T -dc -T 3 <" + in + " >stdin && cat " + in +
                 " | $T -dc -T 3 >pipe"),
              0)
        << in;
    EXPECT_EQ(readFile(path("back")), data) << in;
    EXPECT_EQ(readFile(path("stdin")), data) << in;
    EXPECT_EQ(readFile(path("pipe")), data) << in;
    // Damage in the middle block: all data before it, then the error of one
    // thread.
    Bytes damaged = readFile(path(in));
    damaged[damaged.size() / 2] ^= 0x40;
    writeFile(path("damaged.xz"), damaged);
    int st1 = sh("$T -dc -T 1 damaged.xz >out1 2>err1");
    int st4 = sh("$T -dc -T 4 damaged.xz >out4 2>err4");
    EXPECT_EQ(st1, 1) << in;
    EXPECT_EQ(st4, st1) << in;
    EXPECT_EQ(readFile(path("out4")), readFile(path("out1"))) << in;
    EXPECT_EQ(readFile(path("err4")), readFile(path("err1"))) << in;
    EXPECT_EQ(sh("cat damaged.xz | $T -dc -T 4 >outp 2>/dev/null"), 1) << in;
    EXPECT_EQ(readFile(path("outp")), readFile(path("out1"))) << in;
    EXPECT_GE(readFile(path("out1")).size(), 200u << 10) << in;
    // -d into a file: the damaged input stays, no output is left.
    ASSERT_EQ(sh("cp damaged.xz d.xz && $T -d -T 4 d.xz 2>/dev/null"), 1) << in;
    EXPECT_TRUE(fs::exists(path("d.xz")) && !fs::exists(path("d")) && !fs::exists(path("d.decompress")));
    fs::remove(path("d.xz"));
  }
}

TEST_F(Threads, MemoryLimitReducesThreads) {
  // With -v the notice is the first line; the operand's summary follows.
  auto firstLine = [&](const Bytes& err) {
    auto end = std::find(err.begin(), err.end(), uint8_t('\n'));
    return Bytes(err.begin(), end == err.end() ? end : end + 1);
  };
  Bytes data = textData(3 << 20, 5);
  writeFile(path("data"), data);
  // One thread writes what -T 1 writes: one block, no blocks held.
  ASSERT_EQ(sh("$T -T 2 -c data >t2.xz && $T -c data >t1.xz && $T -T 8 -M 120MiB -v -c data >m.xz 2>err"), 0);
  EXPECT_EQ(readFile(path("m.xz")), readFile(path("t1.xz")));
  EXPECT_EQ(firstLine(readFile(path("err"))), toBytes("tampxz: using one thread to stay within the memory limit\n"));
  ASSERT_EQ(sh("$T -T 8 -M 400MiB -v -c data >m.xz 2>err"), 0);
  EXPECT_EQ(readFile(path("m.xz")), readFile(path("t2.xz")));
  EXPECT_EQ(firstLine(readFile(path("err"))), toBytes("tampxz: using 2 threads to stay within the memory limit\n"));
  // Decompressing: 8 MiB dictionaries in half of 40 MiB leave room for two.
  ASSERT_EQ(sh("$T -dc -T 8 -M 40MiB -v t2.xz >back 2>err"), 0);
  EXPECT_EQ(readFile(path("back")), data);
  EXPECT_EQ(firstLine(readFile(path("err"))), toBytes("tampxz: using 2 threads to stay within the memory limit\n"));
}

// Threads the system refuses: with 1 GB stacks (ulimit -s) in a limited
// address space (ulimit -v) only so many threads fit. The run goes on with
// the workers that started, or on its own thread, says so, and writes the
// bytes every thread count writes; only as many workers start as there are
// blocks to work on. Without room for the signal watcher nothing is touched.
TEST_F(Threads, ThreadsTheSystemRefuses) {
  if (sh("ulimit -s 1000000; ulimit -v 1500000; $T -V 2>/dev/null") != 0) {
    GTEST_SKIP() << "this build does not run in a limited address space (a sanitizer's)";
  }
  Bytes data = textData(3 << 20, 8);
  writeFile(path("data"), data);
  ASSERT_EQ(sh("$T -1 -T 1 --block-size=256KiB -c data >ref.xz"), 0);
  writeFile(path("small"), toBytes("abc"));
  ASSERT_EQ(sh("$T -1 -T 1 --block-size=256KiB -c small >small.ref"), 0);
  const std::string noThread = "tampxz: cannot start a thread (Resource temporarily unavailable): using one thread\n";
  const std::string oneThread =
      "tampxz: cannot start more than 1 thread (Resource temporarily unavailable): going on with it\n";
  struct Case {
    const char* space;  // the address space, in KiB
    std::string args;
    int status;
    std::string err;
    const char* out;   // the file to compare with, or none
    const char* back;  // the data out should hold, or none
  } cases[] = {
      {"1500000", "-1 -T 4 --block-size=256KiB -c data", 0, noThread, "ref.xz", nullptr},
      {"2500000", "-1 -T 4 --block-size=256KiB -c data", 0, oneThread, "ref.xz", nullptr},
      {"1500000", "-dc -T 4 ref.xz", 0, noThread, nullptr, "data"},
      {"2500000", "-dc -T 4 ref.xz", 0, oneThread, nullptr, "data"},
      {"2500000", "-dc -T 4 <ref.xz", 0, oneThread, nullptr, "data"},
      // One block needs one worker, whatever -T says.
      {"2500000", "-1 -T 20000 --block-size=256KiB -c small", 0, "", "small.ref", nullptr},
      {"2500000", "-dc -T 16384 small.ref", 0, "", nullptr, "small"},
      {"500000", "-1 -T 4 -k data", 1,
       "tampxz: cannot start the signal watcher: Resource temporarily unavailable\n", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::string cmd = "ulimit -s 1000000; ulimit -v " + std::string(c.space) + "; $T " + c.args + " >out 2>err";
    EXPECT_EQ(sh(cmd), c.status) << c.args << " in " << c.space;
    Bytes err = readFile(path("err"));
    EXPECT_EQ(std::string(err.begin(), err.end()), c.err) << c.args << " in " << c.space;
    if (c.out) {
      EXPECT_EQ(readFile(path("out")), readFile(path(c.out))) << c.args << " in " << c.space;
    }
    if (c.back) {
      EXPECT_EQ(readFile(path("out")), readFile(path(c.back))) << c.args << " in " << c.space;
    }
    EXPECT_EQ(files(), (std::set<std::string>{"data", "err", "out", "ref.xz", "small", "small.ref"})) << c.args;
  }
  // Far more threads than cores, without limits: as many as are of use.
  EXPECT_EQ(sh("$T -T 99999 -k small && $T -dc -T 99999 small.xz >out"), 0);
  EXPECT_EQ(readFile(path("out")), readFile(path("small")));
}

// Limits the system sets on memory, CPU time and file size end the operand
// with a message that names it, remove its temporary file and keep its
// input, with threads as without.
TEST_F(Threads, ResourceLimitsFailTheOperandCleanly) {
  if (sh("ulimit -v 150000; $T -V 2>/dev/null") != 0) {
    GTEST_SKIP() << "this build does not run in a limited address space (a sanitizer's)";
  }
  Bytes data = textData(24 << 20, 6);
  writeFile(path("data"), data);
  struct Case {
    const char* limit;
    const char* args;
    const char* err;  // standard error, whole
  } cases[] = {
      {"ulimit -v 150000", "-9 -T 4 -k data", "tampxz: data: cannot allocate memory\n"},
      {"ulimit -v 150000", "-9e -T 2 -k data", "tampxz: data: cannot allocate memory\n"},
      {"ulimit -v 150000", "-9 -T 4 --x86 -k data", "tampxz: data: cannot allocate memory\n"},
      {"ulimit -S -t 1", "-6e -T 4 --block-size=1MiB -k data", "tampxz: data: CPU time limit exceeded\n"},
      {"ulimit -S -t 1", "-6e -k data", "tampxz: data: CPU time limit exceeded\n"},
      {"ulimit -f 1024", "-0 -T 2 --block-size=1MiB -k data", "tampxz: data.xz.compress: File too large\n"},
  };
  for (const Case& c : cases) {
    fs::remove(path("data.xz"));
    EXPECT_EQ(sh(std::string(c.limit) + "; $T " + c.args + " 2>err"), 1) << c.args;
    Bytes err = readFile(path("err"));
    EXPECT_EQ(std::string(err.begin(), err.end()), c.err) << c.args;
    EXPECT_EQ(files(), (std::set<std::string>{"data", "err"})) << c.args;
    EXPECT_EQ(fs::file_size(path("data")), data.size()) << c.args;
  }
}

// The CPU profiler's samples of a threaded run fall where the work is done,
// in the workers' encoder, not in the main thread waiting for them. The
// profile (gperftools' format: words of a header, records of a count and
// that many return addresses, a trailer, then the process's memory map) is
// read here and each sample's first address named through nm.
TEST_F(Threads, ProfilerSamplesTheWorkers) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "under ThreadSanitizer the samples fall in its run-time checks";
#endif
  if (std::system("nm --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no nm to name the samples";
  writeFile(path("data"), textData(8 << 20, 2));
  if (sh("$T -6e -T 4 --block-size=1MiB -c --cpuprofile=prof data >/dev/null 2>err") != 0) {
    Bytes err = readFile(path("err"));
    GTEST_SKIP() << "no CPU profile: " << std::string(err.begin(), err.end());
  }
  Bytes prof = readFile(path("prof"));
  auto word = [&](size_t i) {
    uint64_t w = 0;
    if ((i + 1) * 8 <= prof.size()) std::memcpy(&w, prof.data() + i * 8, 8);
    return w;
  };
  ASSERT_GT(prof.size(), 40u);
  ASSERT_EQ(word(1), 3u);  // header words
  std::vector<std::pair<uint64_t, uint64_t>> samples;  // count, first address
  size_t i = 5;
  for (; (i + 2) * 8 <= prof.size(); ) {
    uint64_t count = word(i), depth = word(i + 1);
    if (count == 0 && depth == 1 && word(i + 2) == 0) break;  // the trailer
    ASSERT_GT(depth, 0u);
    samples.emplace_back(count, word(i + 2));
    i += 2 + depth;
  }
  // The binary's load address: its mapping at file offset 0.
  std::string maps(prof.begin() + std::min(prof.size(), (i + 3) * 8), prof.end());
  uint64_t base = 0;
  std::stringstream lines(maps);
  for (std::string line; std::getline(lines, line);) {
    std::stringstream f(line);
    std::string range, perms, offset, dev, inode, file;
    f >> range >> perms >> offset >> dev >> inode >> file;
    if (file == fs::canonical(tampxz_).string() && std::stoull(offset, nullptr, 16) == 0) {
      base = std::stoull(range, nullptr, 16);
      break;
    }
  }
  ASSERT_NE(base, 0u) << maps;
  std::map<uint64_t, std::string> symbols;
  FILE* nm = popen(("nm -C --defined-only '" + tampxz_ + "'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  char buf[4096];
  while (fgets(buf, sizeof buf, nm)) {
    std::string line(buf);
    size_t a = line.find(' '), b = line.find(' ', a + 1);
    if (b == std::string::npos || std::string("tTwW").find(line[a + 1]) == std::string::npos) continue;
    symbols[std::stoull(line.substr(0, a), nullptr, 16)] = line.substr(b + 1);
  }
  pclose(nm);
  uint64_t total = 0, encoder = 0;
  for (auto [count, pc] : samples) {
    total += count;
    auto it = symbols.upper_bound(pc - base);
    if (it != symbols.begin() && std::prev(it)->second.find("lzma::") != std::string::npos) encoder += count;
  }
  ASSERT_GE(total, 20u) << "too few samples to judge";
  EXPECT_GE(encoder * 2, total) << encoder << " of " << total << " samples in lzma::";
}

TEST_F(Threads, InterruptDuringThreadedCompression) {
  // 1 MiB blocks and two workers: the copy waits on the workers for seconds,
  // and a signal arrives while blocks are being compressed.
  Bytes data = textData(48 << 20, 9);
  writeFile(path("big"), data);
  for (int sig : {SIGINT, SIGPIPE}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(99);
      execl(tampxz_.c_str(), "tampxz", "-T", "2", "--block-size=1MiB", "big", static_cast<char*>(nullptr));
      _exit(98);
    }
    // The first finished block shows in the temporary file.
    std::string tmp = path("big.xz.compress");
    for (int i = 0; i < 1000 && !(fs::exists(tmp) && fs::file_size(tmp) > 12); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(tmp) && fs::file_size(tmp) > 12) << sig;
    ASSERT_EQ(kill(pid, sig), 0);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 7) << sig << " status " << st;
    EXPECT_EQ(files(), std::set<std::string>{"big"}) << sig;
    EXPECT_EQ(fs::file_size(path("big")), data.size()) << sig;
  }
}

TEST_F(Threads, InterruptDuringThreadedDecompression) {
  // Standard output is a pipe that is not read: the program stops in its
  // first write, with blocks decoded and being decoded behind it. Then it
  // gets a signal, or the pipe's reader goes away.
  Bytes data = textData(16 << 20, 4);
  writeFile(path("big"), data);
  ASSERT_EQ(sh("$T -1 -T 4 --block-size=1MiB -c big >big.xz"), 0);
  for (int sig : {SIGINT, SIGPIPE, 0}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0 || dup2(fds[1], 1) < 0) _exit(99);
      close(fds[0]);
      close(fds[1]);
      execl(tampxz_.c_str(), "tampxz", "-dc", "-T", "3", "big.xz", static_cast<char*>(nullptr));
      _exit(98);
    }
    close(fds[1]);
    int queued = 0;
    for (int i = 0; i < 1000 && queued == 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(ioctl(fds[0], FIONREAD, &queued), 0);
    }
    ASSERT_GT(queued, 0) << sig;
    if (sig != 0) {
      ASSERT_EQ(kill(pid, sig), 0);
    }
    close(fds[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 7) << sig << " status " << st;
    EXPECT_EQ((std::set<std::string>{"big", "big.xz"}), files()) << sig;
  }
}

}  // namespace
}  // namespace xz
