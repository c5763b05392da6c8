/*
 * Checks how log lines are built, filtered and written. A Logger puts its prefix and an optional
 * date, time or source position before a message, and the same flag word holds the bits that
 * suppress levels. Most tests write to a memory buffer and compare the text. The functions without
 * a Logger change state shared by the whole process and may end it, so they run inside exit and
 * death tests, in a child process whose status and standard error are matched.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/xio/xio.h"
#include "internal/xlog/xlog.h"

namespace xlog {
namespace {

std::string Str(const xio::BytesBuffer& b) {
  auto s = b.Bytes();
  return std::string(s.begin(), s.end());
}

// True when s matches pattern, where '#' in the pattern stands for a digit.
bool Like(const std::string& s, const std::string& pattern) {
  // Equal lengths come first: they make the index into pattern valid below and rule out extra text
  // at the end.
  if (s.size() != pattern.size()) return false;
  for (size_t i = 0; i < s.size(); i++) {
    // isdigit is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast.
    if (pattern[i] == '#' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

// A space goes only between two neighbours that are both not strings, so "n=", 1, 2, "x" gives
// "n=1 2x". An error prints as text but does not count as a string here.
TEST(Sprint, SpacingRule) {
  xio::Error err = xio::Error::New("boom");
  EXPECT_EQ(Sprint("a", "b"), "ab");
  EXPECT_EQ(Sprint(1, 2), "1 2");
  EXPECT_EQ(Sprint("n=", 1, 2, "x"), "n=1 2x");
  EXPECT_EQ(Sprint(err), "boom");
  EXPECT_EQ(Sprint(err, err), "boom boom");
  EXPECT_EQ(Sprint(std::string("p: "), err), "p: boom");
  EXPECT_EQ(Sprint(true, 3), "true 3");
  EXPECT_EQ(Sprint(), "");
}

TEST(Logger, LineFormatWithoutHeader) {
  struct Case {
    std::string prefix;
    std::string msg;
    std::string want;
  } cases[] = {
      {"tampxz: ", "file exists", "tampxz: file exists\n"},
      {"tampxz: ", "two lines\nsecond", "tampxz: two lines\nsecond\n"},
      {"p: ", "ends with a line end\n", "p: ends with a line end\n"},  // no second line end
      {"p: ", "", "p: \n"},                                            // prefix only
      {"", "bare", "bare\n"},
  };
  // Output and Outputf must agree on each case. A line end is added only if the message lacks one,
  // and an empty message still gives a line with the prefix.
  for (const Case& c : cases) {
    xio::BytesBuffer out;
    Logger l(&out, c.prefix, 0);
    ASSERT_FALSE(l.Outputf(Caller::current(), Lnowarn, "%s", c.msg.c_str()));
    EXPECT_EQ(Str(out), c.want) << c.msg;
    xio::BytesBuffer out2;
    Logger l2(&out2, c.prefix, 0);
    ASSERT_FALSE(l2.Output(Caller::current(), Lnowarn, c.msg));
    EXPECT_EQ(Str(out2), c.want) << c.msg;
  }
}

// Each bit names a level and also switches it off. All 25 pairs are tried, and the line may be
// missing only where both are equal, so no bit mutes another level.
TEST(Logger, SuppressionBits) {
  const int32_t levels[] = {Lnopanic, Lnofatal, Lnowarn, Lnoprint, Lnodebug};
  for (int32_t level : levels) {
    for (int32_t other : levels) {
      xio::BytesBuffer out;
      Logger l(&out, "", other);
      l.Outputf(Caller::current(), level, "m");
      EXPECT_EQ(Str(out).empty(), level == other) << level << " under " << other;
    }
  }
  // SetFlags(0) removes every header bit and enables all levels again.
  xio::BytesBuffer out;
  // Lnowarn would drop the line below; it appears only because SetFlags replaces the whole flag
  // word.
  Logger l(&out, "x: ", Lstdflags | Lnowarn | Lshortfile);
  l.SetFlags(0);
  l.Output(Caller::current(), Lnowarn, "w");
  EXPECT_EQ(Str(out), "x: w\n");
}

// Lmicroseconds shows the time even without Ltime. Only the shape of the header is checked here,
// not whether the date and time are right.
TEST(Logger, DateTimeAndMicroseconds) {
  struct Case {
    int32_t flags;
    const char* pattern;
  } cases[] = {
      {Ldate, "P ####-##-## msg\n"},
      {Ltime, "P ##:##:## msg\n"},
      {Lmicroseconds, "P ##:##:##.###### msg\n"},
      {Ldate | Lmicroseconds, "P ####-##-## ##:##:##.###### msg\n"},
      {Lstdflags, "P ####-##-## ##:##:## msg\n"},
  };
  for (const Case& c : cases) {
    xio::BytesBuffer out;
    Logger l(&out, "P ", c.flags & ~Lnodebug);
    l.Output(Caller::current(), Lnowarn, "msg");
    EXPECT_TRUE(Like(Str(out), c.pattern)) << Str(out);
  }
}

TEST(Logger, DateAndTimeAreLocalAndZeroPadded) {
  // The header shows the current local time; compare against localtime_r
  // around the call so a second boundary cannot make it flaky. The bounds
  // come from the logger's own clock: std::time may read a coarser one that
  // lags a second boundary by a tick.
  xio::BytesBuffer out;
  Logger l(&out, "", Ldate | Ltime);
  auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  std::time_t before = now();
  l.Output(Caller::current(), Lnowarn, "m");
  std::time_t after = now();
  bool matched = false;
  // Usually before equals after and one candidate is tried. If the second changes during the call,
  // both are, and the line has to match one of them.
  for (std::time_t t = before; t <= after; t++) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char want[64];
    std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d m\n", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    matched = matched || Str(out) == want;
  }
  EXPECT_TRUE(matched) << Str(out);
}

TEST(Logger, SourcePosition) {
  xio::BytesBuffer shortOut, longOut, bothOut;
  Logger s(&shortOut, "p: ", Lshortfile);
  Logger l(&longOut, "p: ", Llongfile);
  Logger b(&bothOut, "p: ", Llongfile | Lshortfile);
  // One position is shared by the three loggers, so their outputs name the same line and can be
  // compared directly.
  Caller here = Caller::current();
  s.Output(here, Lnowarn, "m");
  l.Output(here, Lnowarn, "m");
  b.Output(here, Lnowarn, "m");
  std::string line = std::to_string(here.line());
  EXPECT_EQ(Str(shortOut), "p: xlog_test.cpp:" + line + ": m\n");
  EXPECT_EQ(Str(longOut), std::string("p: ") + here.file_name() + ":" + line + ": m\n");
  EXPECT_EQ(Str(bothOut), Str(shortOut));  // Lshortfile wins
}

#line 1 "/rooted.cpp"
Caller RootedCaller() { return Caller::current(); }
#line 1 "deep/dir/file.cpp"
Caller NestedCaller() { return Caller::current(); }
#line 170 "xlog_test.cpp"

TEST(Logger, ShortFileKeepsASlashAtIndexZero) {
  xio::BytesBuffer out;
  Logger l(&out, "", Lshortfile);
  l.Output(RootedCaller(), Lnowarn, "m");
  l.Output(NestedCaller(), Lnowarn, "m");
  EXPECT_EQ(Str(out), "/rooted.cpp:1: m\nfile.cpp:1: m\n");
}

// The statements run in a child process, so the flags and prefix set there do not reach other
// tests. SetFlags(Lshortfile) leaves no suppression bit set, which lets the Debugf line through.
// The expected file name relies on the #line directive above that restores it.
TEST(Logger, ComponentFunctionsReportTheirCaller) {
  // Debugf passes its caller's position, not its own.
  EXPECT_EXIT(
      {
        SetFlags(Lshortfile);
        SetPrefix("t: ");
        Debugf("n=%d", 7);
        Warn(xio::Error::New("w"));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^t: xlog_test.cpp:[0-9]+: n=7\nt: xlog_test.cpp:[0-9]+: w\n$");
}

// Refuses every write with the same error value, so a test can check that the logger passes on
// that very error and not one with equal text.
class FailingWriter : public xio::Writer {
 public:
  xio::IOResult Write(std::span<const uint8_t>) override { return {0, err}; }
  xio::Error err = xio::Error::New("disk full");
};

TEST(Logger, WriteErrorIsReturned) {
  FailingWriter w;
  Logger l(&w, "", 0);
  EXPECT_EQ(l.Output(Caller::current(), Lnowarn, "m"), w.err);
  EXPECT_EQ(l.Outputf(Caller::current(), Lnowarn, "m"), w.err);
}

TEST(Logger, ConcurrentLinesDoNotInterleave) {
  xio::BytesBuffer out;
  // The prefix is the opening bracket of each line, so a prefix separated from its message would
  // break the pattern as well.
  Logger l(&out, "[", 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&l, t] {
      for (int i = 0; i < 200; i++) l.Outputf(Caller::current(), Lnowarn, "%d-%03d]", t, i);
    });
  }
  for (auto& th : threads) th.join();
  std::string s = Str(out);
  // A line such as "[2-017]\n" has 8 bytes, and 4 threads write 200 each. The fixed length lets
  // the loop below cut the output without searching for line ends.
  ASSERT_EQ(s.size(), 800u * 8);
  std::vector<int> seen(4 * 1000);
  for (size_t at = 0; at < s.size(); at += 8) {
    std::string line = s.substr(at, 8);
    ASSERT_TRUE(Like(line, "[#-###]\n")) << line;
    // Thread and number form the index: "[2-017]" counts at 2 * 1000 + 17 = 2017.
    seen[(line[1] - '0') * 1000 + std::stoi(line.substr(3, 3))]++;
  }
  for (int t = 0; t < 4; t++) {
    // Exactly one means no line was lost or doubled. The order in which the lines came out is left
    // open.
    for (int i = 0; i < 200; i++) EXPECT_EQ(seen[t * 1000 + i], 1);
  }
}

// Lnofatal removes only the text: standard error stays empty, but the process still ends with
// status 1.
TEST(Std, FatalEndsWithStatusOneEvenWhenSuppressed) {
  EXPECT_EXIT(
      {
        SetFlags(0);
        SetPrefix("cmd: ");
        Fatal(xio::Error::New("bad"));
      },
      testing::ExitedWithCode(1), "^cmd: bad\n$");
  EXPECT_EXIT(
      {
        SetFlags(Lnofatal);
        Fatal("hidden");
      },
      testing::ExitedWithCode(1), "^$");
  EXPECT_EXIT(
      {
        SetFlags(0);
        SetPrefix("cmd: ");
        Fatalf("n=%d", 3);
      },
      testing::ExitedWithCode(1), "^cmd: n=3\n$");
}

// Two lines are expected, the logged one with the prefix and a "panic: " one without it. Lnopanic
// drops only the first, and the process dies in both cases.
TEST(Std, PanicfStopsEvenWhenSuppressed) {
  EXPECT_DEATH(
      {
        SetFlags(0);
        SetPrefix("cmd: ");
        Panicf("broken %s", "invariant");
      },
      "^cmd: broken invariant\npanic: broken invariant\n$");
  EXPECT_DEATH(
      {
        SetFlags(Lnopanic);
        SetPrefix("cmd: ");
        Panicf("broken %s", "invariant");
      },
      "^panic: broken invariant\n$");
}

// The second SetFlags replaces the first, so Printf works again while Warn falls silent; the
// prefix is kept. "100%%" comes out as "100%", so the format is processed even without arguments.
TEST(Std, WarnAndPrintfLevels) {
  EXPECT_EXIT(
      {
        SetFlags(Lnoprint | Lnodebug);
        SetPrefix("cmd: ");
        Warn(std::string("a.txt: "), xio::Error::New("file exists"));
        Printf("hidden");
        Debugf("hidden");
        SetFlags(Lnowarn);
        Warn("hidden");
        Printf("shown %s", "now");
        Printf("100%%");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "^cmd: a.txt: file exists\ncmd: shown now\ncmd: 100%\n$");
}

}  // namespace
}  // namespace xlog
