#include "xz/crc.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/xio/bytes.h"
#include "xz/format.h"

namespace xz {
namespace {

std::vector<uint8_t> sumOf(HashFunc f, std::string_view data) {
  std::unique_ptr<Hash> h = f();
  h->Write(xio::AsBytes(data));
  return h->Sum({});
}

std::vector<uint8_t> hex(std::string_view s) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  return b;
}

TEST(Checks, KnownDigestsInStoredOrder) {
  struct Case {
    uint8_t flags;
    std::string data;
    std::string want;  // hex of the stored bytes
  };
  // The CRCs are stored with the low byte first, so the value 0x352441C2 for "abc" appears as
  // c2412435. SHA-256 keeps its usual byte order.
  const Case cases[] = {
      {CRC32, "abc", "c2412435"},
      {CRC32, "", "00000000"},
      {CRC64, "", "0000000000000000"},
      // CRC-64/XZ of "123456789" is 0x995DC9BBDF1939FA.
      {CRC64, "123456789", "fa3919dfbbc95d99"},
      {SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {None, "abc", ""},
  };
  for (const Case& c : cases) {
    xio::Result<HashFunc> f = newHashFunc(c.flags);
    ASSERT_FALSE(f.err);
    EXPECT_EQ(sumOf(f.value, c.data), hex(c.want)) << int(c.flags) << " " << c.data;
    // Two hex digits make a byte; for None both sides are 0.
    EXPECT_EQ(size_t(f.value()->Size()), c.want.size() / 2);
  }
}

TEST(Checks, Crc64SlicedMatchesBytewiseForAllAlignments) {
  // Feeding pieces of every length must give the digest of the whole.
  std::string data;
  for (int i = 0; i < 1000; i++) data.push_back(char(i * 7 + i / 13));
  std::vector<uint8_t> whole = sumOf(newCRC64, data);
  for (size_t piece = 1; piece <= 17; piece++) {
    crc64Hash h;
    for (size_t i = 0; i < data.size(); i += piece) {
      // substr shortens the last piece by itself: with pieces of 17, the 1000 bytes end in one of
      // 14.
      h.Write(xio::AsBytes(std::string_view(data).substr(i, piece)));
    }
    EXPECT_EQ(h.Sum({}), whole) << piece;
  }
}

TEST(Checks, Crc64OfLongInputsMatchesTheByteTable) {
  // Long inputs take the folding path when the CPU has it; feeding one byte
  // at a time always takes the table. Lengths around the folding threshold
  // and the 16- and 64-byte steps, at every alignment.
  std::string data;
  for (int i = 0; i < 70000; i++) data.push_back(char((i * 131) ^ (i >> 5)));
  for (size_t len : {size_t(255), size_t(256), size_t(257), size_t(271), size_t(272), size_t(319),
                     size_t(320), size_t(1000), size_t(4109), size_t(65536)}) {
    // The offsets are 0, 3, 6, 9, 12 and 15. The data is longer than 65536 + 15, so substr does
    // not shorten a piece.
    for (size_t off = 0; off < 16; off += 3) {
      std::string_view piece = std::string_view(data).substr(off, len);
      crc64Hash bytewise;
      for (char c : piece) bytewise.Write(xio::AsBytes(std::string_view(&c, 1)));
      crc64Hash whole;
      whole.Write(xio::AsBytes(piece));
      EXPECT_EQ(whole.Sum64(), bytewise.Sum64()) << len << "+" << off;
    }
  }
}

TEST(Checks, SumKeepsStateAndResetClears) {
  for (uint8_t flags : {CRC32, CRC64, SHA256}) {
    std::unique_ptr<Hash> h = newHashFunc(flags).value();
    h->Write(xio::AsBytes("ab"));
    std::vector<uint8_t> prefix = {9};
    // Sum appends the digest to the prefix it gets and must not finish the running hash: the "c"
    // written afterwards has to extend "ab" to "abc".
    std::vector<uint8_t> s = h->Sum(prefix);
    EXPECT_EQ(s[0], 9);
    h->Write(xio::AsBytes("c"));
    EXPECT_EQ(h->Sum({}), sumOf(newHashFunc(flags).value, "abc")) << int(flags);
    h->Reset();
    EXPECT_EQ(h->Sum({}), sumOf(newHashFunc(flags).value, "")) << int(flags);
  }
}

// Identifiers the format reserves give checks of their fixed size that do
// not verify; beyond the format's room they are invalid.
TEST(Checks, UnknownIdentifiers) {
  struct Case {
    uint8_t flags;
    int size;
  } cases[] = {{0x02, 4}, {0x03, 4}, {0x05, 8}, {0x06, 8}, {0x07, 16}, {0x09, 16},
               {0x0B, 32}, {0x0C, 32}, {0x0D, 64}, {0x0F, 64}};
  for (const Case& c : cases) {
    xio::Result<HashFunc> f = newHashFunc(c.flags);
    ASSERT_FALSE(f.err) << int(c.flags);
    std::unique_ptr<Hash> h = f.value();
    EXPECT_EQ(h->Size(), c.size) << int(c.flags);
    EXPECT_FALSE(h->Verifies()) << int(c.flags);
  }
  for (uint8_t flags : {None, CRC32, CRC64, SHA256}) EXPECT_TRUE(newHashFunc(flags).value()->Verifies());
  for (int flags : {0x10, 0x11, 0xFF}) EXPECT_EQ(newHashFunc(uint8_t(flags)).err, errInvalidFlags) << flags;
}

}  // namespace
}  // namespace xz
