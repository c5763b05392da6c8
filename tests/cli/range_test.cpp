// --range end to end: the bytes written equal the slice of the original for
// files of ours and of xz, through the index of a file and through a pipe;
// a damaged block outside the range is never read, one inside is an error
// naming the operand; the input is always kept.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/cli/files.h"

namespace {

namespace fs = std::filesystem;

using clitest::slurp;

void spit(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// Lines that differ from block to block, so a wrong block shows.
std::string sample(size_t n) {
  std::string s;
  for (uint32_t i = 0; s.size() < n; i++) s += "record " + std::to_string(i * 2654435761u) + "\n";
  s.resize(n);
  return s;
}

struct outcome {
  int status = -1;
  std::string err;
};

class Range : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tampxz-range-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    data_ = sample(600000);
    spit(dir_ + "/data", data_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the shell command line in the test directory, with $T the program;
  // standard error is kept.
  outcome sh(const std::string& line) {
    std::string cmd = "cd '" + dir_ + "' && T='" TAMPXZ_SHIPPED "' && (" + line + ") 2>err";
    int st = std::system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir_ + "/err")};
  }
  std::string file(const std::string& name) { return slurp(dir_ + "/" + name); }
  std::string slice(int64_t start, int64_t len) {
    if (start >= int64_t(data_.size())) return "";
    return data_.substr(size_t(start), len < 0 ? std::string::npos : size_t(len));
  }

  std::string dir_, data_;
};

TEST_F(Range, SlicesOfOursAndXZ) {
  ASSERT_EQ(sh("$T -k -T3 --block-size=64KiB -c data > ours.xz").status, 0);
  std::vector<std::string> files = {"ours.xz"};
  if (std::system("xz --version >/dev/null 2>&1") == 0) {
    ASSERT_EQ(sh("xz -T1 --block-size=100000 -c data > xz.xz && xz -T1 -c data > one.xz").status, 0);
    files.push_back("xz.xz");
    files.push_back("one.xz");  // one block: decoded from its start
  }
  struct tc {
    std::string arg;
    int64_t start, len;
  };
  const tc cases[] = {
      {"0:10", 0, 10},           {"65535:2", 65535, 2}, {"64KiB:100", 65536, 100},
      {"99999:3", 99999, 3},     {"300000", 300000, -1}, {"599990:100", 599990, 100},
      {"600000:5", 600000, 5},   {"1GiB", 1 << 30, -1}, {"123:0", 123, 0},
  };
  for (const std::string& f : files) {
    for (const tc& c : cases) {
      // Through the index of the file, and through a pipe.
      outcome o = sh("$T -dc --range=" + c.arg + " " + f + " > out && $T -dc --range=" + c.arg + " < " + f + " > piped");
      ASSERT_EQ(o.status, 0) << f << " " << c.arg << ": " << o.err;
      EXPECT_EQ(file("out"), slice(c.start, c.len)) << f << " " << c.arg;
      EXPECT_EQ(file("piped"), slice(c.start, c.len)) << f << " " << c.arg;
    }
  }
  // -t reads the range, and -d writes it in place but keeps the input.
  EXPECT_EQ(sh("$T -t --range=100000:1000 ours.xz").status, 0);
  ASSERT_EQ(sh("$T -d --range=70000:5 ours.xz").status, 0);
  EXPECT_TRUE(fs::exists(dir_ + "/ours.xz"));
  EXPECT_EQ(file("ours"), slice(70000, 5));
  // .lzma is decoded from its start.
  ASSERT_EQ(sh("$T -k -F lzma -c data > d.lzma && $T -dc --range=500000:77 d.lzma > l").status, 0);
  EXPECT_EQ(file("l"), slice(500000, 77));
}

TEST_F(Range, DamagedBlocks) {
  ASSERT_EQ(sh("$T -k -T2 --block-size=100000 -c data > d.xz").status, 0);
  // A byte in the middle of the compressed data of the third of six blocks
  // (the text compresses evenly, so the middle of the file is in it).
  std::string xz = file("d.xz");
  xz[xz.size() / 2] ^= 0x40;
  spit(dir_ + "/d.xz", xz);
  // The first and last blocks are untouched.
  outcome o = sh("$T -dc --range=1000:5000 d.xz > a && $T -dc --range=550000 d.xz > b");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(file("a"), slice(1000, 5000));
  EXPECT_EQ(file("b"), slice(550000, -1));
  // A range over the damage fails, naming the operand; -t as well.
  o = sh("$T -dc --range=250000:200000 d.xz > c");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("d.xz: "), std::string::npos) << o.err;
  EXPECT_EQ(sh("$T -t --range=0 d.xz").status, 1);
}

TEST_F(Range, UnverifiableChecksWarn) {
  const std::string f = std::string(TAMPXZ_SOURCE_DIR) + "/../shared/conformance/unsupported-check.xz";
  if (!fs::exists(f)) GTEST_SKIP() << "../shared/conformance is not there";
  // As without --range: the data, a warning naming the check, status 2.
  outcome whole = sh("$T -dc '" + f + "' > whole");
  outcome part = sh("$T -dc --range=3:5 '" + f + "' > part");
  EXPECT_EQ(whole.status, 2);
  EXPECT_EQ(part.status, 2);
  EXPECT_NE(part.err.find("check ID"), std::string::npos) << part.err;
  EXPECT_EQ(file("part"), file("whole").substr(3, 5));
}

TEST_F(Range, BadArguments) {
  ASSERT_EQ(sh("$T -k data").status, 0);
  for (const char* arg : {"--range=x", "--range=5:", "--range=:5", "--range=10%", "--range=-3"}) {
    outcome o = sh(std::string("$T -dc ") + arg + " data.xz > /dev/null");
    EXPECT_EQ(o.status, 1) << arg;
    EXPECT_NE(o.err.find("range"), std::string::npos) << arg << ": " << o.err;
  }
  // Compressing part of a file is not what it is for.
  EXPECT_EQ(sh("$T -c --range=5 data > /dev/null").status, 1);
}

}  // namespace
