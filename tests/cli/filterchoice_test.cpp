// The branch converter -e chooses, as the command applies it: x86 code gets
// x86 under -e, and none without -e or when the command line gives a chain
// of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// 2 MiB of x86-like code: every fourth 5-byte slot a call (E8 and a
// relative target) of one of 24 functions, the others fillers.
std::string x86Code() {
  const size_t n = size_t(2) << 20;
  std::string b(n, '\0');
  uint64_t x = 1;
  auto rnd = [&x] { return x = x * 6364136223846793005ull + 1442695040888963407ull, uint32_t(x >> 33); };
  int64_t funcs[24];
  for (int64_t& f : funcs) f = int64_t(rnd() % n) & ~int64_t(15);
  const char fill[4][5] = {"\x48\x89\xe5\x90", "\x31\xc0\x5d\xc3", "\x48\x83\xec\x08", "\x0f\x1f\x40\x00"};
  for (size_t pos = 0; pos + 5 <= n; pos += 5) {
    uint32_t r = rnd();
    if (r % 4 == 0) {
      uint32_t rel = uint32_t(funcs[(r >> 8) % 24] - int64_t(pos + 5));
      b[pos] = char(0xE8);
      for (int k = 0; k < 4; k++) b[pos + 1 + size_t(k)] = char(rel >> (8 * k));
    } else {
      for (size_t k = 0; k < 5; k++) b[pos + k] = fill[(r >> 4) % 4][k % 4];
    }
  }
  return b;
}

// The -lvv listing of what `tampxz OPTIONS -c` makes of the code.
std::string listing(const std::string& options) {
  const std::string t = TAMPXZ_SHIPPED;
  const std::string base = "/tmp/tampxz-filterchoice-" + std::to_string(::getpid());
  const std::string in = base + ".bin", out = base + ".xz";
  std::ofstream(in, std::ios::binary) << x86Code();
  std::string cmd = t + " " + options + " -c " + in + " > " + out + " && " + t + " -lvv " + out;
  std::string text;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    int st = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << options;
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
  return text;
}

TEST(FilterChoiceCommand, ExtremeAloneChooses) {
  struct tc {
    const char* options;
    bool x86;
    const char* alsoShown;
  };
  for (const tc& c : {tc{"-1e", true, "--lzma2"}, tc{"-1", false, "--lzma2"}, tc{"-1e --delta", false, "--delta"},
                      tc{"-1e --lzma2=preset=1e", false, "--lzma2"}, tc{"--lzma2=preset=1e", false, "--lzma2"},
                      tc{"-1e -T2 --block-size=1MiB", true, "--lzma2"}}) {
    const std::string l = listing(c.options);
    EXPECT_EQ(l.find("--x86") != std::string::npos, c.x86) << c.options << "\n" << l;
    EXPECT_NE(l.find(c.alsoShown), std::string::npos) << c.options << "\n" << l;
  }
}

}  // namespace
