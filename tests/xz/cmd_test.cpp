// The "xz" format entry of the command, end to end: the built tampxz
// program against the xz command and the conformance files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>

#include "tests/xz/testutil.h"
#include "xz/crc.h"

namespace xz {
namespace {

using namespace xz::testing;
namespace fs = std::filesystem;

// Runs the built program through the shell and judges it by exit status, by the bytes of the files
// it leaves and by its messages. SetUp picks the directory in which sh runs its commands, and the
// tests exchange data with those commands through files there: writeFile, sh, then readFile or
// files. Some tests expect an exact directory listing, so they must delete leftovers before the
// next check. Tests that need the xz command or the conformance files skip themselves when these
// are absent.
class Command : public ::testing::Test {
 protected:
  void SetUp() override {
    tampxz_ = std::string(TAMPXZ_BINARY_DIR) + "/cmd/tampxz/tampxz";
    if (!fs::exists(tampxz_)) GTEST_SKIP() << "the tampxz program is not built: " << tampxz_;
    dir_ = tempPath("cmd");
    fs::create_directories(dir_);
  }
  // TearDown also runs after a skip in SetUp, when dir_ is still empty and there is nothing to
  // remove.
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs the shell command line cmd in the test directory; returns the exit
  // status.
  int sh(const std::string& cmd) {
    // The cd makes relative names and redirections in cmd land in the test directory. Quoting with
    // single quotes means that the path must not contain one.
    int st = std::system(("cd '" + dir_ + "' && " + cmd).c_str());
    // A shell that did not exit normally gives -1, which matches none of the statuses the tests
    // expect.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The names in the test directory.
  std::set<std::string> files() const {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir_)) s.insert(e.path().filename().string());
    return s;
  }

  std::string tampxz_;
  std::string dir_;
};

// Lowercase hexadecimal, high half of the byte first, so 0xAF becomes "af"; the digests in the
// tables are compared with it as text.
std::string sha256Hex(const Bytes& b) {
  std::unique_ptr<Hash> h = newSHA256();
  h->Write(b);
  std::string s;
  for (uint8_t c : h->Sum({})) s += "0123456789abcdef"[c >> 4], s += "0123456789abcdef"[c & 15];
  return s;
}

TEST_F(Command, ConformanceFilesThroughDecompressToStdout) {
  const char* shared = std::getenv("TAMPXZ_SHARED_DIR");
  if (shared == nullptr) GTEST_SKIP() << "TAMPXZ_SHARED_DIR is not set (the folder beside the clone with the peer's conformance files)";
  // The path has to be absolute: the table is opened from the test's own working directory, but sh
  // changes to another one before it reads the files.
  std::string base = std::string(shared) + "/conformance/";
  std::ifstream tsv(base + "EXPECTED.tsv");
  if (!tsv) GTEST_SKIP() << "no " << base << "EXPECTED.tsv: the peer's conformance files are kept outside the project, in ../shared";
  // Accepted by the reading rules although the table expects an error (see
  // the library's conformance test).
  const std::set<std::string> accepted = {"bad-1-vli-1.xz", "bad-1-lzma2-7.xz"};
  // A check identifier the format reserves: decoded, with a warning that
  // names it and status 2.
  const std::string unverified = "unsupported-check.xz";
  // Files with delta and branch filters decode to the digests of FILTERS.tsv.
  const std::map<std::string, std::string> filtered = filterDigests(base);
  std::string line;
  // The first line of the table is dropped as its heading.
  std::getline(tsv, line);
  while (std::getline(tsv, line)) {
    std::istringstream fields(line);
    std::string file, expect, sha;
    std::getline(fields, file, '\t');
    std::getline(fields, expect, '\t');
    std::getline(fields, sha, '\t');
    int st = sh("'" + tampxz_ + "' -dc '" + base + file + "' >out 2>err");
    // The exceptions by file name come before the table's own verdict, so a file listed in
    // FILTERS.tsv must decode even if EXPECTED.tsv says otherwise.
    if (filtered.count(file)) {
      EXPECT_EQ(st, 0) << file;
      EXPECT_EQ(sha256Hex(readFile(path("out"))), filtered.at(file)) << file;
    } else if (accepted.count(file)) {
      EXPECT_EQ(st, 0) << file;
    } else if (file == unverified) {
      EXPECT_EQ(st, 2) << file;
      EXPECT_EQ(readFile(path("out")), toBytes("Hello\nWorld!\n")) << file;
      const Bytes err = readFile(path("err"));
      EXPECT_NE(std::string(err.begin(), err.end()).find("unsupported check ID 2: the data are not verified"),
                std::string::npos) << file;
    } else if (expect == "ok") {
      EXPECT_EQ(st, 0) << file;
      EXPECT_EQ(sha256Hex(readFile(path("out"))), sha) << file;
    } else {
      EXPECT_EQ(st, 1) << file;
      EXPECT_FALSE(readFile(path("err")).empty()) << file << ": no message";
    }
  }
}

TEST_F(Command, CompressedFilesAreReadByXZAtEveryPreset) {
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  Bytes data = textData(300000, 21);
  Bytes rnd = randomData(70000, 21);
  // Random bytes after the text make the encoder also handle data that hardly compress.
  data.insert(data.end(), rnd.begin(), rnd.end());
  // Dictionary codes of the presets' capacities 2^18 ... 2^26.
  const int codes[10] = {12, 16, 18, 20, 20, 22, 22, 24, 26, 28};
  for (int p = 0; p <= 9; p++) {
    writeFile(path("f"), data);
    ASSERT_EQ(sh("'" + tampxz_ + "' -" + std::to_string(p) + " f"), 0) << p;
    // Exactly one file means that the input was removed and no temporary file stayed behind.
    EXPECT_EQ(files(), (std::set<std::string>{"f.xz"})) << p;
    Bytes out = readFile(path("f.xz"));
    // A stream header and footer alone take 12 bytes each, so more than 24 bytes also makes the
    // fixed offsets below valid.
    ASSERT_GT(out.size(), 24u);
    EXPECT_EQ(out[7], CRC64) << p;
    // The block header starts at offset 12 with its size, the flags, the filter ID and the
    // property length, then the dictionary code. This offset holds only for a header without size
    // fields and with LZMA2 as its sole filter. An even code c stands for 2^(c/2 + 12) bytes, so
    // 12 gives 2^18.
    EXPECT_EQ(out[12 + 4], codes[p]) << p;
    ASSERT_EQ(sh("xz -dc f.xz >back"), 0) << p;
    EXPECT_EQ(readFile(path("back")), data) << p;
    // Both files must go, or the listing check of the next preset would fail.
    fs::remove(path("f.xz"));
    fs::remove(path("back"));
  }
}

TEST_F(Command, DecompressesWhatXZWritesAndConcatenations) {
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  Bytes a = textData(50000, 31), b = textData(20000, 32);
  writeFile(path("a"), a);
  writeFile(path("b"), b);
  // With 5000-byte blocks the 20000 bytes of b become four blocks, so the joined file mixes block
  // layouts and check types.
  ASSERT_EQ(sh("xz -k -9e a && xz -k --check=sha256 -T4 --block-size=5000 b"), 0);
  // Stream padding must be a multiple of four zero bytes; eight are valid.
  ASSERT_EQ(sh("cat a.xz b.xz > ab.xz && head -c 8 /dev/zero >> ab.xz"), 0);
  ASSERT_EQ(sh("'" + tampxz_ + "' -dc ab.xz >ab"), 0);
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(readFile(path("ab")), ab);
  ASSERT_EQ(sh("xz --format=lzma -c a > a.lzma && '" + tampxz_ + "' -dc a.lzma >a2"), 0);
  EXPECT_EQ(readFile(path("a2")), a);
  // untampxz restores the name and removes the input.
  fs::remove(path("a"));
  // The file a was deleted first, so its content below can only come from this command.
  ASSERT_EQ(sh("'" + fs::path(tampxz_).parent_path().string() + "/untampxz' a.xz"), 0);
  EXPECT_EQ(readFile(path("a")), a);
  EXPECT_FALSE(fs::exists(path("a.xz")));
}

TEST_F(Command, DamagedInputFailsAndKeepsTheInput) {
  Bytes data = textData(5000, 41);
  writeFile(path("g"), data);
  ASSERT_EQ(sh("'" + tampxz_ + "' -k g"), 0);
  Bytes good = readFile(path("g.xz"));
  fs::remove(path("g.xz"));
  struct Case {
    std::string name;
    Bytes in;
  };
  std::vector<Case> cases;
  // Five bytes end inside the six-byte magic, and twelve end right after the stream header; the
  // last case lacks only the final footer byte.
  for (size_t cut : {size_t(5), size_t(12), size_t(30), good.size() / 2, good.size() - 1}) {
    cases.push_back({"cut at " + std::to_string(cut), Bytes(good.begin(), good.begin() + long(cut))});
  }
  // Offset 3 lies in the header magic, and the fifth byte from the end belongs to the footer's
  // backward size.
  for (size_t at : {size_t(3), size_t(14), size_t(40), good.size() - 30, good.size() - 5}) {
    Bytes b = good;
    b[at] ^= 0x10;
    cases.push_back({"flip at " + std::to_string(at), b});
  }
  Bytes trailing = good;
  for (char c : std::string("trailing garbage")) trailing.push_back(uint8_t(c));
  cases.push_back({"trailing garbage", trailing});
  for (const Case& c : cases) {
    writeFile(path("d.xz"), c.in);
    EXPECT_EQ(sh("'" + tampxz_ + "' -d d.xz 2>err"), 1) << c.name;
    // No file named d may remain, even for trailing garbage, where the whole stream decodes before
    // the error shows.
    EXPECT_EQ(files(), (std::set<std::string>{"d.xz", "err", "g"})) << c.name;
    EXPECT_EQ(readFile(path("d.xz")), c.in) << c.name;
    EXPECT_FALSE(readFile(path("err")).empty()) << c.name;
  }
}

// The filter options write the chain in the order given, with the records xz
// writes for the same options; xz reads the result and tampxz reads what xz
// writes with them, without options.
TEST_F(Command, FilterOptionsInteropWithXZ) {
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  Bytes data = readFile("/bin/ls");
  data.resize(std::min<size_t>(data.size(), 100000));
  Bytes text = textData(10001, 5);
  // The odd text length leaves a tail that does not fill a filter's unit: 100000 + 10001 bytes is
  // one more than a multiple of 16.
  data.insert(data.end(), text.begin(), text.end());
  writeFile(path("prog"), data);
  writeFile(path("empty"), {});
  const char* chains[] = {"--x86", "--x86=start=4096", "--arm64", "--arm64=start=1048576",
                          "--arm", "--armthumb=start=2", "--powerpc", "--sparc=start=8",
                          "--ia64", "--delta", "--delta=dist=4 --x86", "--arm64 --delta=dist=256"};
  for (const char* opts : chains) {
    for (const char* in : {"prog", "empty"}) {
      std::string what = std::string(opts) + " " + in;
      ASSERT_EQ(sh("'" + tampxz_ + "' -1 " + opts + " -c " + in + " >ours.xz"), 0) << what;
      ASSERT_EQ(sh("xz -dc ours.xz >back"), 0) << what;
      EXPECT_EQ(readFile(path("back")), readFile(path(in))) << what;
      // Preset 1 matches the -1 given to tampxz, so that the LZMA2 properties in the two headers
      // can be equal.
      ASSERT_EQ(sh("xz " + std::string(opts) + " --lzma2=preset=1 -c " + in + " >theirs.xz"), 0);
      ASSERT_EQ(sh("'" + tampxz_ + "' -dc theirs.xz >back"), 0) << what;
      EXPECT_EQ(readFile(path("back")), readFile(path(in))) << what;
      // Only the non-empty input is compared, because a stream of no data need not contain a block
      // header at offset 12.
      if (std::string(in) == "prog") {
        Bytes ours = readFile(path("ours.xz")), theirs = readFile(path("theirs.xz"));
        // The first header byte stores the size as size / 4 - 1: a value of 2 means 12 bytes. The
        // range compared covers the whole header, including its CRC.
        size_t hlen = (size_t(theirs[12]) + 1) * 4;
        EXPECT_EQ(Bytes(ours.begin() + 12, ours.begin() + 12 + hlen),
                  Bytes(theirs.begin() + 12, theirs.begin() + 12 + hlen))
            << what;
      }
    }
  }
  // Without filter options the output is what it always was.
  ASSERT_EQ(sh("'" + tampxz_ + "' -c prog >plain.xz"), 0);
  // The low two bits of the block flags hold the number of filters minus one, and the top two
  // announce size fields, so zero also means that no sizes are stored.
  EXPECT_EQ(readFile(path("plain.xz"))[13], 0x00);  // one filter
}

TEST_F(Command, FilterOptionErrors) {
  writeFile(path("in"), toBytes("data"));
  struct Case {
    std::string opts, message;
  };
  const Case cases[] = {
      {"--delta=dist=0", "--delta: distance 0 is not between 1 and 256"},
      {"--x86=start=x", "--x86: \"start=x\": want start=OFFSET"},
      {"--ia64=start=8", "--ia64: start offset 8 is not a multiple of 16"},
      {"--x86 --arm --sparc --delta", "at most three filters can go before LZMA2"},
      {"--mips", "long option mips is unsupported"},
      {"--x86 -F lzma", "the .lzma format supports no filters; use -F xz"},
  };
  for (const Case& c : cases) {
    // Any failure status will do here; the message is what tells the cases apart.
    EXPECT_NE(sh("'" + tampxz_ + "' " + c.opts + " -c in >out 2>err"), 0) << c.opts;
    Bytes err = readFile(path("err"));
    EXPECT_NE(std::string(err.begin(), err.end()).find(c.message), std::string::npos)
        << c.opts << ": " << std::string(err.begin(), err.end());
  }
  // A word after the option that is not its argument stays an operand.
  ASSERT_EQ(sh("'" + tampxz_ + "' -k --x86 in"), 0);
  EXPECT_TRUE(fs::exists(path("in.xz")));
  // Decompressing a .lzma file needs no filter, so the options do not stand
  // in the way there.
  ASSERT_EQ(sh("'" + tampxz_ + "' -k -F lzma in"), 0);
  EXPECT_EQ(sh("'" + tampxz_ + "' -dc --x86 -F lzma in.lzma >back"), 0);
  EXPECT_EQ(readFile(path("back")), toBytes("data"));
}

}  // namespace
}  // namespace xz
