// End-to-end test of the -e levels: what every -Ne writes, in .xz (plain and
// behind filters) and .lzma, must be read back by our own command, by the
// xz command and by Python's lzma module (each peer when installed).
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

bool ok(const std::string& cmd) {
  int st = std::system(cmd.c_str());
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Counter lines, text with repeats near and far, and a binary table: the
// shapes on which the fast parser's repeats, its lazy step and the price-based
// parser's choices differ most.
std::string sample() {
  std::string s;
  for (int i = 1; i <= 20000; i++) s += std::to_string(i) + "\n";
  uint32_t x = 7;
  const char* words[] = {"front ", "level ", "match ", "repeat ", "price ", "chain ", "tree ", "\n"};
  for (int i = 0; i < 40000; i++) {
    x = x * 1103515245 + 12345;
    s += words[(x >> 16) % 8];
  }
  for (uint32_t i = 0; i < 30000; i++) {
    uint32_t v = i * 40 + (i % 7);
    s.append(reinterpret_cast<const char*>(&v), 4);
  }
  return s;
}

TEST(Extreme, EveryLevelIsReadByEveryReader) {
  const std::string tampxz = TAMPXZ_SHIPPED;
  char tmpl[] = "/tmp/tampxz-extreme-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  struct Cleanup {
    std::string d;
    ~Cleanup() { fs::remove_all(d); }
  } cleanup{dir};
  const std::string in = dir + "/in", out = dir + "/out", back = dir + "/back";
  const std::string data = sample();
  std::ofstream(in, std::ios::binary) << data;
  const bool haveXz = ok("xz --version >/dev/null 2>&1");
  const bool havePython = ok("python3 -c 'import lzma' >/dev/null 2>&1");
  if (!haveXz) std::printf("xz not installed: its reads are skipped\n");
  if (!havePython) std::printf("python3 with lzma not installed: its reads are skipped\n");
  const struct {
    const char* name;
    const char* options;
    const char* pythonFormat;  // lzma.FORMAT_* that reads it
  } formats[] = {
      {"xz", "-F xz", "FORMAT_XZ"},
      {"lzma", "-F lzma", "FORMAT_ALONE"},
      {"xz behind x86 and delta", "-F xz --x86 --delta=dist=4", "FORMAT_XZ"},
  };
  for (int level = 0; level <= 9; level++) {
    for (const auto& f : formats) {
      std::string what = "-" + std::to_string(level) + "e " + f.name;
      std::string enc = tampxz + " -c -" + std::to_string(level) + "e " + f.options + " <" + in + " >" + out;
      ASSERT_TRUE(ok(enc)) << enc;
      EXPECT_LT(fs::file_size(out), data.size() / 3) << what << ": the sample compresses";
      EXPECT_TRUE(ok(tampxz + " -dc " + out + " >" + back) && slurp(back) == data) << what << ": tampxz -dc";
      if (haveXz) {
        EXPECT_TRUE(ok("xz -dc " + out + " >" + back) && slurp(back) == data) << what << ": xz -dc";
      }
      if (havePython) {
        std::string py = std::string("python3 -c 'import lzma,sys; sys.stdout.buffer.write(lzma.decompress(open(\"") +
                         out + "\",\"rb\").read(), format=lzma." + f.pythonFormat + "))' >" + back;
        EXPECT_TRUE(ok(py) && slurp(back) == data) << what << ": Python's lzma";
      }
    }
  }
}

}  // namespace
