// The branch converter -e chooses, as the command applies it: the shipped
// program itself (x86-64 code) gets x86 under -e, and none without -e or
// when the command line gives a chain of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The -lvv listing of what `tampxz OPTIONS -c` makes of the program.
std::string listing(const std::string& options) {
  const std::string t = TAMPXZ_SHIPPED;
  const std::string out = "/tmp/tampxz-filterchoice-" + std::to_string(::getpid()) + ".xz";
  std::string cmd = t + " " + options + " -c " + t + " > " + out + " && " + t + " -lvv " + out;
  std::string text;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    int st = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << options;
  }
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
