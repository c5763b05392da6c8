/*
 * Checks that the one-byte properties code and the three values it packs convert both ways, and
 * that values out of range are refused with the right message.
 */
#include "lzma/properties.h"

#include <gtest/gtest.h>


namespace lzma {
namespace {

TEST(Properties, CodeRoundTrip) {
  // The code is (PB * 5 + LP) * 9 + LC: {3, 0, 2} gives 10 * 9 + 3 = 93 = 0x5D, and the largest,
  // {8, 4, 4}, gives 224.
  struct Case {
    Properties p;
    uint8_t code;
  } cases[] = {
      {{3, 0, 2}, 0x5D},
      {{0, 0, 0}, 0},
      {{8, 4, 4}, 224},
      {{0, 1, 0}, 9},
      {{0, 0, 1}, 45},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.p.Code(), c.code) << c.p.String();
    xio::Result<Properties> r = PropertiesForCode(c.code);
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.value, c.p) << int(c.code);
  }
  for (int code = 0; code <= 224; code++) {
    xio::Result<Properties> r = PropertiesForCode(static_cast<uint8_t>(code));
    ASSERT_FALSE(r.err);
    EXPECT_FALSE(r.value.verify());
    EXPECT_EQ(r.value.Code(), code);
  }
  for (int code : {225, 255}) {
    xio::Result<Properties> r = PropertiesForCode(static_cast<uint8_t>(code));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), "lzma: invalid properties code");
    // The value on failure equals that of the valid code 0, so only err tells them apart.
    EXPECT_EQ(r.value, (Properties{0, 0, 0}));
  }
}

TEST(Properties, VerifyChecksInOrder) {
  // Cases with several bad fields pin the order lc, lp, pb: {9, 5, 5} reports lc, {8, 5, 5}
  // reports lp.
  struct Case {
    Properties p;
    const char* msg;
  } cases[] = {
      {{9, 5, 5}, "lzma: lc out of range"},
      {{-1, 0, 0}, "lzma: lc out of range"},
      {{8, 5, 5}, "lzma: lp out of range"},
      {{0, -1, 0}, "lzma: lp out of range"},
      {{0, 4, 5}, "lzma: pb out of range"},
      {{0, 0, -1}, "lzma: pb out of range"},
      {{8, 4, 4}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.p.verify().message(), c.msg) << c.p.String();
  EXPECT_EQ((Properties{3, 0, 2}).String(), "LC 3 LP 0 PB 2");
}

}  // namespace
}  // namespace lzma
