// The long help is made from the option table: every option the parser
// knows is shown by -h or -H, and every name -H shows is one the parser
// knows. (tests/man/man.sh holds the manual page to -H.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "cmd/tampxz/main.h"
#include "cmd/tampxz/options.h"
#include "internal/gflag/flag.h"
#include "internal/xio/bytes.h"

namespace {

// The option names (-x, --name) a help text shows at the start of its
// option lines: the words after two spaces that start with "-", one space
// apart, and in each the names in it ("-c," gives -c, "--x86[=start=N]"
// gives --x86). Scanned by hand: GCC 12 warns falsely inside std::regex in
// the sanitizer build, where warnings are errors.
std::set<std::string> shownNames(const std::string& text) {
  auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  std::set<std::string> names;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string l = text.substr(at, end - at);
    at = end + 1;
    if (l.rfind("  -", 0) != 0) continue;
    for (size_t p = 2; p < l.size() && l[p] == '-';) {
      size_t q = std::min(l.find(' ', p), l.size());
      const std::string word = l.substr(p, q - p);
      for (size_t i = 0; i < word.size();) {
        size_t j = i + 1;
        if (word[i] != '-') {
          i = j;
          continue;
        }
        if (j < word.size() && word[j] == '-') j++;
        if (j >= word.size() || !nameChar(word[j])) {
          i = j;
          continue;
        }
        size_t k = j;
        while (k < word.size() && (nameChar(word[k]) || word[k] == '-')) k++;
        names.insert(word.substr(i, k - i));
        i = k;
      }
      if (q + 1 >= l.size() || l[q + 1] != '-') break;
      p = q + 1;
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
