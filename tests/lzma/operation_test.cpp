/*
 * Checks how operations print and count: a literal shows its character in UTF-8, or a dot for
 * unprintable ones, then hex; the end marker has distance 2^32.
 */
#include "lzma/operation.h"

#include <gtest/gtest.h>

namespace lzma {
namespace {

TEST(Operation, Texts) {
  struct Case {
    operation op;
    const char* text;
    int32_t len;
  } cases[] = {
      {lit{0x41}, "L{A/41}", 1},
      {lit{0x0A}, "L{./0a}", 1},
      {lit{0x7F}, "L{./7f}", 1},
      {lit{0xAD}, "L{./ad}", 1},
      {lit{0xE9}, "L{\xC3\xA9/e9}", 1},
      {match{5, 3}, "M{5,3}", 3},
      {eosMatch, "M{4294967296,2}", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.op), c.text);
    EXPECT_EQ(Len(c.op), c.len);
  }
}

}  // namespace
}  // namespace lzma
