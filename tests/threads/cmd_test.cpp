// -T and --block-size through the command: the same bytes for every thread
// count, standard input, the peer xz, .lzma, bad values and interruption.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
