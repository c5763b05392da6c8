// The long help is made from the option table: every option the parser
// knows is shown by -h or -H, and every name -H shows is one the parser
// knows. (tests/man/man.sh holds the manual page to -H.)
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "cmd/tampxz/main.h"
#include "cmd/tampxz/options.h"
#include "internal/gflag/flag.h"
#include "internal/xio/bytes.h"

namespace {

// The option names (-x, --name) a help text shows at the start of its
// option lines.
std::set<std::string> shownNames(const std::string& text) {
  std::set<std::string> names;
  static const std::regex line("^  (-[^ ]+(?: -[^ ]+)*)");
  static const std::regex name("--?[A-Za-z0-9][A-Za-z0-9-]*");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string l = text.substr(at, end - at);
    at = end + 1;
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    std::string flags = m[1];
    for (std::sregex_iterator it(flags.begin(), flags.end(), name), e; it != e; ++it) {
      names.insert(it->str());
    }
  }
  return names;
}

std::string text(xio::Error (*print)(xio::Writer*)) {
  xio::BytesBuffer b;
  EXPECT_FALSE(print(&b));
  return std::string(b.Bytes().begin(), b.Bytes().end());
}

TEST(HelpTable, LongHelpShowsExactlyTheRegisteredOptions) {
  gflag::CommandLine = gflag::NewFlagSet("tampxz", gflag::ContinueOnError);
  options o;
  o.Init();
  std::set<std::string> registered;
  for (const std::string& n : gflag::CommandLine->Names()) {
    // The presets -0 ... -9 are shown as one line of the usage text.
    if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') continue;
    registered.insert((n.size() == 1 ? "-" : "--") + n);
  }
  std::set<std::string> shown = shownNames(text(usage));
  std::set<std::string> added = shownNames(text(longUsage));
  ASSERT_FALSE(added.empty());
  shown.insert(added.begin(), added.end());
  shown.erase("-0");
  shown.erase("-9");
  for (const std::string& n : registered) EXPECT_TRUE(shown.count(n)) << n << " is registered but not in -h or -H";
  for (const std::string& n : shown) EXPECT_TRUE(registered.count(n)) << n << " is shown but not registered";
  // The table holds one entry per added option; entries are in -H in order.
  std::string longText = text(longUsage);
  size_t at = 0;
  for (const helpLine& l : longHelpLines()) {
    size_t found = longText.find("  " + l.flags, at);
    EXPECT_NE(found, std::string::npos) << l.flags;
    if (found != std::string::npos) at = found;
  }
}

}  // namespace
