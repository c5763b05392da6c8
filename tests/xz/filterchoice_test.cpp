// The branch converter chosen per block: synthetic code of each machine gets
// its own converter, text, tables and random data get none, and the files
// written with the choice read back through our reader and through xz, the
// same for every number of workers.
#include <gtest/gtest.h>

#include "internal/xio/bytes.h"
#include "tests/xz/testutil.h"
#include "xz/filterchoice.h"
#include "xz/filters/filters.h"
#include "xz/parallel_writer.h"
#include "xz/streams.h"

namespace xz {
namespace {

using namespace xz::testing;

// Code-like data: instruction slots of `width` bytes, every fourth one a
// call of one of 24 functions, the others from a small set of fillers. The
// relative target of a call changes with its position; once a converter has
// made it absolute, the calls of one function repeat.
using callEncoder = void (*)(uint8_t* at, int64_t pos, int64_t target);

Bytes code(size_t n, size_t width, callEncoder call, uint32_t seed = 1) {
  Bytes b(n);
  uint64_t x = seed;
  auto rnd = [&x] { return x = x * 6364136223846793005ull + 1442695040888963407ull, uint32_t(x >> 33); };
  int64_t funcs[24];
  for (int64_t& f : funcs) f = int64_t(rnd() % n) & ~int64_t(15);
  const uint8_t fill[4][4] = {{0x1F, 0x20, 0x03, 0xD5}, {0xFD, 0x7B, 0xBF, 0xA9}, {0x60, 0x00, 0x80, 0x52}, {0xE0, 0x03, 0x13, 0xAA}};
  for (size_t pos = 0; pos + 8 <= n; pos += width) {
    uint32_t r = rnd();
    if (r % 4 == 0) {
      call(&b[pos], int64_t(pos), funcs[(r >> 8) % 24]);
    } else {
      for (size_t k = 0; k < width; k++) b[pos + k] = fill[(r >> 4) % 4][k % 4];
    }
  }
  return b;
}

void put32le(uint8_t* p, uint32_t v) { for (int k = 0; k < 4; k++) p[k] = uint8_t(v >> (8 * k)); }
void put32be(uint8_t* p, uint32_t v) { for (int k = 0; k < 4; k++) p[k] = uint8_t(v >> (24 - 8 * k)); }

void x86Call(uint8_t* p, int64_t pos, int64_t t) {
  p[0] = 0xE8;
  put32le(p + 1, uint32_t(t - (pos + 5)));
}
void arm64Call(uint8_t* p, int64_t pos, int64_t t) { put32le(p, 0x94000000u | (uint32_t((t - pos) >> 2) & 0x03FFFFFFu)); }
void armCall(uint8_t* p, int64_t pos, int64_t t) { put32le(p, 0xEB000000u | (uint32_t((t - pos - 8) >> 2) & 0x00FFFFFFu)); }
void thumbCall(uint8_t* p, int64_t pos, int64_t t) {
  uint32_t off = uint32_t((t - pos - 4) >> 1);
  uint16_t hi = uint16_t(0xF000 | ((off >> 11) & 0x7FF)), lo = uint16_t(0xF800 | (off & 0x7FF));
  p[0] = uint8_t(hi), p[1] = uint8_t(hi >> 8), p[2] = uint8_t(lo), p[3] = uint8_t(lo >> 8);
}
void ppcCall(uint8_t* p, int64_t pos, int64_t t) { put32be(p, 0x48000001u | (uint32_t(t - pos) & 0x03FFFFFCu)); }
void sparcCall(uint8_t* p, int64_t pos, int64_t t) { put32be(p, 0x40000000u | (uint32_t((t - pos) >> 2) & 0x3FFFFFFFu)); }

std::string chosen(const Bytes& data) {
  filterList f = ChooseBranchFilter(data);
  if (f.empty()) return "none";
  EXPECT_EQ(f.size(), size_t(1));
  return f[0]->String();
}

TEST(FilterChoice, MachineCodeGetsItsConverter) {
  struct tc {
    const char* want;
    size_t width;
    callEncoder call;
  };
  for (const tc& c : {tc{"x86", 5, x86Call}, tc{"arm64", 4, arm64Call}, tc{"arm", 4, armCall},
                      tc{"armthumb", 4, thumbCall}, tc{"powerpc", 4, ppcCall}, tc{"sparc", 4, sparcCall}}) {
    Bytes data = code(size_t(2) << 20, c.width, c.call);
    const std::string want = filters::ParseFilter(c.want, "").value->String();
    EXPECT_EQ(chosen(data), want) << c.want;
    // What the writer makes of it reads back, through xz as well.
    WriterConfig wc;
    wc.DictCap = 1 << 20;
    wc.ChooseFilters = true;
    Bytes xz = compress(wc, data);
    Decoded d = decompress(ReaderConfig{}, xz);
    EXPECT_FALSE(d.err) << c.want;
    EXPECT_EQ(d.data, data) << c.want;
    if (haveXZ()) {
      bool ok = false;
      EXPECT_EQ(runXZ("-dc", xz, &ok), data) << c.want;
      EXPECT_TRUE(ok) << c.want;
    }
  }
}

// The first MiB of a large program may hold only tables; its ELF program
// headers still tell that most of the file is code.
TEST(FilterChoice, ELFHeadersNameTheMachine) {
  const size_t tables = size_t(3) << 19, codeLen = size_t(2) << 20;
  Bytes elf = textData(tables, 21);
  Bytes c = code(codeLen, 5, x86Call, 22);
  elf.insert(elf.end(), c.begin(), c.end());
  auto put = [&](size_t at, uint64_t v, int bytes) {
    for (int k = 0; k < bytes; k++) elf[at + size_t(k)] = uint8_t(v >> (8 * k));
  };
  std::fill(elf.begin(), elf.begin() + 64 + 2 * 56, 0);
  std::copy_n("\x7f" "ELF\x02\x01\x01", 7, elf.begin());
  put(18, 62, 2);  // x86-64
  put(32, 64, 8);  // program headers right after this header
  put(54, 56, 2);
  put(56, 2, 2);
  // A read-only segment of the tables, then an executable one of the code.
  const uint64_t segs[2][3] = {{4, 0, tables}, {5, tables, codeLen}};
  for (size_t k = 0; k < 2; k++) {
    size_t h = 64 + 56 * k;
    put(h, 1, 4);  // PT_LOAD
    put(h + 4, segs[k][0], 4);
    put(h + 8, segs[k][1], 8);
    put(h + 32, segs[k][2], 8);
  }
  auto head = [&] { return Bytes(elf.begin(), elf.begin() + (1 << 20)); };
  EXPECT_EQ(chosen(head()), "x86");
  // Mostly data: the headers alone decide nothing, and the tables get none.
  put(64 + 56 + 32, 100 << 10, 8);
  put(64 + 32, 8 << 20, 8);
  EXPECT_EQ(chosen(head()), "none");
}

TEST(FilterChoice, OtherDataGetsNone) {
  EXPECT_EQ(chosen(textData(size_t(3) << 20)), "none");
  EXPECT_EQ(chosen(randomData(size_t(2) << 20)), "none");
  // A table of little-endian integers.
  Bytes table(size_t(1) << 20);
  for (size_t i = 0; i + 4 <= table.size(); i += 4) put32le(&table[i], uint32_t(i * 7 + (i >> 9)));
  EXPECT_EQ(chosen(table), "none");
  // Code too short to be worth a converter.
  EXPECT_EQ(chosen(code(minChoiceBlock - 1, 5, x86Call)), "none");
}

// Blocks of x86 code, text and ARM64 code in turn, written with the choice.
TEST(FilterChoice, PerBlockAndReadable) {
  const size_t block = size_t(1) << 20;
  Bytes data = code(block, 5, x86Call, 3);
  Bytes t = textData(block, 4), a = code(block, 4, arm64Call, 5);
  data.insert(data.end(), t.begin(), t.end());
  data.insert(data.end(), a.begin(), a.end());

  Bytes first;
  for (int32_t workers : {1, 3}) {
    ParallelWriterConfig pc;
    pc.Writer.DictCap = 1 << 20;
    pc.Writer.BlockSize = int64_t(block);
    pc.Writer.ChooseFilters = true;
    pc.Workers = workers;
    Bytes xz = compressParallel(pc, data);
    if (first.empty()) {
      first = xz;
    } else {
      EXPECT_EQ(xz, first) << "workers " << workers;
    }
  }
  Decoded d = decompress(ReaderConfig{}, first);
  ASSERT_FALSE(d.err) << d.err.message();
  EXPECT_EQ(d.data, data);
  // The chain of each block, from its header: x86, none, ARM64.
  memoryAt at(first);
  auto streams = ReadStreams(at, int64_t(first.size()));
  ASSERT_FALSE(streams.err);
  ASSERT_EQ(streams.value.size(), size_t(1));
  std::vector<std::string> chains;
  for (const BlockInfo& b : streams.value[0].blocks) {
    blockHeaderResult h = ReadBlockHeaderAt(at, b);
    ASSERT_FALSE(h.err);
    chains.push_back(h.h.filters.size() == 1 ? "none" : h.h.filters[0]->String());
  }
  EXPECT_EQ(chains, (std::vector<std::string>{"x86", "none", "ARM64"}));
  if (!haveXZ()) GTEST_SKIP() << "the xz command is not installed";
  bool ok = false;
  Bytes back = runXZ("-dc", first, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(back, data);
}

TEST(FilterChoice, SerialWriterChoosesFromTheFirstBytes) {
  Bytes data = code(size_t(3) << 20, 5, x86Call, 9);
  WriterConfig c;
  c.DictCap = 1 << 20;
  c.ChooseFilters = true;
  Bytes chosenXZ = compress(c, data, 100000);
  c.ChooseFilters = false;
  Bytes plainXZ = compress(c, data);
  c.Filters = {filters::ParseFilter("x86", "").value};
  Bytes x86XZ = compress(c, data);
  EXPECT_EQ(chosenXZ, x86XZ);
  EXPECT_LT(chosenXZ.size(), plainXZ.size());
  // A flush sends the bytes held back for the choice, so a reader of the
  // output so far gets them.
  {
    WriterConfig fc;
    fc.DictCap = 1 << 20;
    fc.ChooseFilters = true;
    xio::BytesBuffer out;
    auto w = fc.NewWriter(&out);
    ASSERT_FALSE(w.err);
    const Bytes first(data.begin(), data.begin() + 5000);
    ASSERT_FALSE(w.value->Write(first).err);
    ASSERT_FALSE(w.value->Flush());
    Decoded sofar = decompress(ReaderConfig{}, Bytes(out.Bytes().begin(), out.Bytes().end()));
    EXPECT_EQ(sofar.data, first);
    ASSERT_FALSE(w.value->Close());
  }
  // Input shorter than what it waits for, and none at all.
  c.Filters.clear();
  c.ChooseFilters = true;
  for (size_t n : {size_t(0), size_t(1000), size_t(200000)}) {
    Bytes small(data.begin(), data.begin() + n);
    Decoded d = decompress(ReaderConfig{}, compress(c, small));
    ASSERT_FALSE(d.err) << n;
    EXPECT_EQ(d.data, small) << n;
  }
}

}  // namespace
}  // namespace xz
