// The companion commands beside the built program: tampxzgrep (and its
// egrep and fgrep forms), tampxzdiff and tampxzcmp, tampxzless, on a few
// files compressed in both formats and one left plain, against what grep,
// diff and cmp say of the plain files.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/cli/files.h"

namespace {

namespace fs = std::filesystem;

using clitest::slurp;

struct Outcome {
  int status = -1;
  std::string out, err;
};

class Companions : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tampxz-companions-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    bin_ = fs::path(TAMPXZ_SHIPPED).parent_path().string();
    for (const char* tool : {"grep", "diff", "cmp", "less"}) {
      if (std::system((std::string("command -v ") + tool + " >/dev/null").c_str()) != 0) {
        GTEST_SKIP() << tool << " is not installed";
      }
    }
    // Plain copies (a, b, c) and the files searched: a.xz, b.lzma and the
    // plain c under the name c.txt.
    put("a", "alpha one\nbeta two\ngamma three\n");
    put("b", "beta again\ndelta four\n");
    put("c.txt", "no beta here\nepsilon five\n");
    ASSERT_EQ(sh("cp c.txt c && $B/tampxz -k a && $B/tampxz -k -F lzma b").status, 0);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs cmd with bash in the test directory; $B is the build directory of
  // the program and the scripts.
  Outcome sh(const std::string& cmd) {
    std::string full = "cd '" + dir_ + "' && B='" + bin_ + "' && { " + cmd + " ; } >.out 2>.err";
    int st = std::system(full.c_str());
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(dir_ + "/.out");
    r.err = slurp(dir_ + "/.err");
    fs::remove(dir_ + "/.out");
    fs::remove(dir_ + "/.err");
    return r;
  }
  void put(const std::string& name, const std::string& data) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << data;
  }

  std::string dir_, bin_;
};

// Each search gives grep's lines and status on the plain files, with the
// compressed files' names as labels.
TEST_F(Companions, GrepSearchesCompressedFilesAsGrepDoes) {
  struct Case {
    const char* ours;  // run in the directory, $B/ added
    const char* grep;  // the same search of the plain files
  } cases[] = {
      {"tampxzgrep beta a.xz b.lzma c.txt", "grep beta a b c.txt"},
      {"tampxzgrep -H gamma a.xz", "grep -H gamma a", },
      {"tampxzgrep gamma a.xz", "grep gamma a"},
      {"tampxzgrep -h beta a.xz b.lzma", "grep -h beta a b"},
      {"tampxzgrep -c beta a.xz b.lzma", "grep -c beta a b"},
      {"tampxzgrep -in BETA a.xz", "grep -in BETA a"},
      {"tampxzgrep -Hh beta a.xz b.lzma", "grep -h beta a b"},
      {"tampxzgrep -hiH BETA a.xz", "grep -H -i BETA a"},
      {"tampxzgrep -l beta a.xz c.txt b.lzma", "grep -l beta a c.txt b"},
      {"tampxzgrep -e alpha -e delta a.xz b.lzma", "grep -e alpha -e delta a b"},
      {"tampxzgrep -A1 alpha a.xz", "grep -A1 alpha a"},
      {"tampxzgrep nothing a.xz b.lzma", "grep nothing a b"},
      {"tampxzegrep 'alpha|delta' a.xz b.lzma", "grep -E 'alpha|delta' a b"},
      {"tampxzfgrep 'a|d' a.xz", "grep -F 'a|d' a"},
      {"tampxzgrep -q delta a.xz b.lzma", "grep -q delta a b"},
      {"tampxzgrep -H two <a.xz", "grep -H two <a"},
  };
  for (const Case& c : cases) {
    Outcome ours = sh(std::string("$B/") + c.ours);
    Outcome theirs = sh(c.grep);
    std::string want = theirs.out;
    // grep's names of the plain files are those of the compressed ones.
    for (auto [from, to] : {std::pair{"a:", "a.xz:"}, {"b:", "b.lzma:"}, {"a\n", "a.xz\n"}, {"b\n", "b.lzma\n"}}) {
      for (size_t at = 0; (at = want.find(from, at)) != std::string::npos; at += std::string(to).size()) {
        if (at == 0 || want[at - 1] == '\n') want.replace(at, std::string(from).size(), to);
      }
    }
    EXPECT_EQ(ours.out, want) << c.ours;
    EXPECT_EQ(ours.status, theirs.status) << c.ours << ": " << ours.err;
    EXPECT_EQ(ours.err, "") << c.ours;
  }
  // A file that cannot be read is an error (2), reported by tampxz, and the
  // other files are still searched.
  Outcome r = sh("$B/tampxzgrep beta missing.xz a.xz");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "a.xz:beta two\n");
  EXPECT_NE(r.err.find("missing.xz"), std::string::npos) << r.err;
}

// diff and cmp see the decompressed data; the one-file form compares with
// the name without the suffix.
TEST_F(Companions, DiffAndCmpCompareTheDecompressedData) {
  struct Case {
    const char* ours;
    const char* plain;  // the same comparison of the plain files
    const char* from;   // names to put back in the plain tool's output
    const char* to;
  } cases[] = {
      {"tampxzdiff a.xz b.lzma", "diff --label a.xz --label b.lzma a b", nullptr, nullptr},
      {"tampxzdiff -u a.xz c.txt", "diff -u --label a.xz --label c.txt a c.txt", nullptr, nullptr},
      {"tampxzdiff -U 1 a.xz b.lzma", "diff -U 1 --label a.xz --label b.lzma a b", nullptr, nullptr},
      {"tampxzcmp -n 3 a.xz c.txt", "cmp -n 3 a c.txt", "a c.txt", "a.xz c.txt"},
      {"tampxzdiff a.xz a", "diff a a", nullptr, nullptr},
      {"tampxzdiff a.xz", "diff a a", nullptr, nullptr},
      {"tampxzcmp a.xz b.lzma", "cmp a b", "a b", "a.xz b.lzma"},
      {"tampxzcmp b.lzma", "cmp b b", nullptr, nullptr},
      {"tampxzcmp -s a.xz c.txt", "cmp -s a c.txt", nullptr, nullptr},
      {"tampxzcmp a.xz a", "cmp a a", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Outcome ours = sh(std::string("$B/") + c.ours);
    Outcome theirs = sh(c.plain);
    std::string want = theirs.out;
    if (c.from && want.rfind(c.from, 0) == 0) want.replace(0, std::string(c.from).size(), c.to);
    EXPECT_EQ(ours.out, want) << c.ours;
    EXPECT_EQ(ours.status, theirs.status) << c.ours << ": " << ours.err;
  }
  EXPECT_EQ(sh("$B/tampxzdiff a.xz missing").status, 2);
  EXPECT_EQ(sh("$B/tampxzdiff c.txt").status, 2);  // no suffix to drop
  Outcome broken = sh("head -c 40 a.xz >cut.xz && $B/tampxzdiff cut.xz a");
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.err.find("cut.xz"), std::string::npos) << broken.err;
}

// less shows the decompressed text (less copies its input when standard
// output is not a terminal, after the preprocessor has run).
TEST_F(Companions, LessShowsTheDecompressedText) {
  EXPECT_EQ(sh("$B/tampxzless a.xz").out, slurp(dir_ + "/a"));
  EXPECT_EQ(sh("$B/tampxzless b.lzma c.txt | cat").out, slurp(dir_ + "/b") + slurp(dir_ + "/c"));
  EXPECT_EQ(sh("$B/tampxzless <a.xz").out, slurp(dir_ + "/a"));
}

}  // namespace
