// End-to-end tests of the operation modes and file options of the shipped
// command: -l, -t, -C, -S and -M, checked against the files themselves and
// against the xz command as a peer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/files.h"

namespace {

namespace fs = std::filesystem;

using clitest::slurp;

std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> lines;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::vector<std::string> fields(const std::string& line, char sep = 0) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string f;
  if (sep == 0) {
    while (in >> f) out.push_back(f);
  } else {
    while (std::getline(in, f, sep)) out.push_back(f);
  }
  return out;
}

uint32_t crc32(const std::string& s) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

// Text-like data that compresses, different in every block of a few KiB.
std::string sample(size_t n) {
  std::string s;
  uint32_t x = 12345;
  while (s.size() < n) {
    x = x * 1103515245 + 12345;
    s += "line " + std::to_string(x % 1000) + " of the sample, word " + std::to_string(x >> 20) + "\n";
  }
  s.resize(n);
  return s;
}

// The parts of a -v summary line "tampxz: NAME: IN -> OUT, ratio R, SPEED, T s".
struct Summary {
  std::string name, in, out, ratio, speed, time;
};

bool parseSummary(const std::string& line, Summary* s) {
  const std::string head = "tampxz: ";
  if (line.rfind(head, 0) != 0 || line.size() < 4 || line.substr(line.size() - 3) != " s\n") return false;
  std::vector<std::string> parts;
  std::string rest = line.substr(head.size(), line.size() - head.size() - 3);
  for (size_t at; (at = rest.find(", ")) != std::string::npos; rest = rest.substr(at + 2)) {
    parts.push_back(rest.substr(0, at));
  }
  parts.push_back(rest);
  if (parts.size() != 4 || parts[1].rfind("ratio ", 0) != 0) return false;
  size_t colon = parts[0].rfind(": "), arrow = parts[0].find(" -> ");
  if (colon == std::string::npos || arrow == std::string::npos || arrow < colon) return false;
  s->name = parts[0].substr(0, colon);
  s->in = parts[0].substr(colon + 2, arrow - colon - 2);
  s->out = parts[0].substr(arrow + 4);
  s->ratio = parts[1].substr(6);
  s->speed = parts[2];
  s->time = parts[3];
  return true;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

class Modes : public ::testing::Test {
 protected:
  void SetUp() override {
    tampxz_ = TAMPXZ_SHIPPED;
    char tmpl[] = "/tmp/tampxz-modes-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    haveXz_ = std::system("xz --version >/dev/null 2>&1") == 0;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the shell command line cmd in the test directory, with $T the
  // program under test.
  Outcome sh(const std::string& cmd) {
    std::string full = "cd '" + dir_ + "' && T='" + tampxz_ + "' && { " + cmd + " ; } >.out 2>.err";
    int st = std::system(full.c_str());
    Outcome r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(path(".out"));
    r.err = slurp(path(".err"));
    fs::remove(path(".out"));
    fs::remove(path(".err"));
    return r;
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& data) {
    std::ofstream(path(name), std::ios::binary) << data;
  }
  std::string get(const std::string& name) { return slurp(path(name)); }
  std::set<std::string> files() const {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir_)) s.insert(e.path().filename().string());
    return s;
  }
  void requireXz() {
    if (!haveXz_) GTEST_SKIP() << "the xz command is not installed";
  }

  std::string tampxz_, dir_;
  bool haveXz_ = false;
};

// The one-line listing of each file and the totals line agree with how the
// files were made: ours and xz's, several blocks, several streams with
// stream padding between and after them, and every check.
TEST_F(Modes, ListMatchesWhatTheFilesHold) {
  requireXz();
  const size_t size = 200000;
  put("data", sample(size));
  put("pad8", std::string(8, '\0'));
  put("pad4", std::string(4, '\0'));
  ASSERT_EQ(sh("$T -k -c data >ours.xz && $T -c -C sha256 data >sha.xz && $T -c -C none data >none.xz"
               " && xz -T1 -c --block-size=50000 -C crc32 data >blocks.xz"
               " && cat ours.xz pad8 blocks.xz pad4 none.xz pad8 >cat.xz")
                .status,
            0);
  struct Case {
    const char* name;
    int streams, blocks;
    int64_t uncompressed;
    const char* checks;
  } cases[] = {
      {"ours.xz", 1, 1, size, "CRC64"},
      {"sha.xz", 1, 1, size, "SHA-256"},
      {"none.xz", 1, 1, size, "None"},
      {"blocks.xz", 1, 4, size, "CRC32"},
      {"cat.xz", 3, 6, 3 * size, "None,CRC32,CRC64"},  // in the order of their IDs
  };
  std::string all;
  for (const Case& c : cases) all += std::string(" ") + c.name;
  Outcome r = sh("$T -l" + all);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), std::size(cases) + 3) << r.out;
  EXPECT_EQ(fields(lines[0]),
            fields("Strms Blocks Compressed Uncompressed Ratio Check Filename"));
  int streams = 0, blocks = 0;
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    std::vector<std::string> f = fields(lines[i + 1]);
    ASSERT_EQ(f.size(), 9u) << lines[i + 1];
    EXPECT_EQ(f[0], std::to_string(c.streams)) << c.name;
    EXPECT_EQ(f[1], std::to_string(c.blocks)) << c.name;
    // Sizes of 10 KiB and more are shown in KiB with one decimal.
    char want[64];
    std::snprintf(want, sizeof want, "%.1f KiB", double(fs::file_size(path(c.name))) / 1024);
    EXPECT_EQ(f[2] + " " + f[3], want) << c.name;
    std::snprintf(want, sizeof want, "%.1f KiB", double(c.uncompressed) / 1024);
    EXPECT_EQ(f[4] + " " + f[5], want) << c.name;
    std::snprintf(want, sizeof want, "%.3f", double(fs::file_size(path(c.name))) / double(c.uncompressed));
    EXPECT_EQ(f[6], want) << c.name;
    EXPECT_EQ(f[7], c.checks) << c.name;
    EXPECT_EQ(f[8], c.name);
    streams += c.streams;
    blocks += c.blocks;
  }
  EXPECT_EQ(lines[std::size(cases) + 1], std::string(79, '-'));
  std::vector<std::string> total = fields(lines.back());
  ASSERT_EQ(total.size(), 10u) << lines.back();
  EXPECT_EQ(total[0], std::to_string(streams));
  EXPECT_EQ(total[1], std::to_string(blocks));
  EXPECT_EQ(total[7], "None,CRC32,CRC64,SHA-256");
  EXPECT_EQ(total[8] + " " + total[9], "5 files");
}

// With -v every stream and block row gives the offsets and sizes that the
// xz command finds in the same file, and the stream padding where it lies.
TEST_F(Modes, VerboseListAgreesWithXz) {
  requireXz();
  put("data", sample(150000));
  put("pad8", std::string(8, '\0'));
  ASSERT_EQ(sh("$T -k -c -C crc32 data >ours.xz && xz -T1 -c --block-size=40000 data >blocks.xz"
               " && cat ours.xz pad8 blocks.xz pad8 pad8 >cat.xz")
                .status,
            0);
  for (const char* name : {"ours.xz", "blocks.xz", "cat.xz"}) {
    Outcome peer = sh(std::string("xz --robot -lv ") + name);
    ASSERT_EQ(peer.status, 0) << peer.err;
    std::vector<std::vector<std::string>> wantStreams, wantBlocks;
    for (const std::string& l : splitLines(peer.out)) {
      std::vector<std::string> f = fields(l, '\t');
      // stream: number, blocks, offsets, sizes, ratio, check, padding.
      if (f[0] == "stream") {
        wantStreams.push_back({f.begin() + 1, f.end()});
      }
      // block: stream, number in stream, number in file, offsets, sizes,
      // ratio, check; the number in the file is not listed.
      if (f[0] == "block") {
        f.erase(f.begin() + 3);
        wantBlocks.push_back({f.begin() + 1, f.end()});
      }
    }
    Outcome r = sh(std::string("$T -lv ") + name);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> streams, blocks;
    std::vector<std::vector<std::string>>* table = nullptr;
    for (const std::string& l : splitLines(r.out)) {
      if (l == "  Streams:") table = &streams;
      if (l == "  Blocks:") table = &blocks;
      std::vector<std::string> f = fields(l);
      if (table && !f.empty() && std::isdigit(static_cast<unsigned char>(f[0][0]))) {
        table->push_back(f);
      }
    }
    EXPECT_EQ(streams, wantStreams) << name << "\n" << r.out;
    EXPECT_EQ(blocks, wantBlocks) << name << "\n" << r.out;
    EXPECT_EQ(r.out.find("Filters"), std::string::npos) << "header and filters are for -lvv\n" << r.out;
  }
  Outcome r = sh("$T -lv cat.xz");
  EXPECT_NE(r.out.find("  Stream Padding:    24 B\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Streams:           2\n"), std::string::npos) << r.out;
}

// Damage and inputs that cannot be listed get a message naming the operand;
// the other operands are still listed and the status is 1.
TEST_F(Modes, ListErrorsNameTheOperand) {
  put("data", sample(30000));
  ASSERT_EQ(sh("$T -k -c data >good.xz && $T -k -c -F lzma data >data.lzma").status, 0);
  std::string good = get("good.xz");
  auto damaged = [&](size_t fromEnd) {
    std::string d = good;
    d[d.size() - fromEnd] ^= 0x01;
    return d;
  };
  put("index.xz", damaged(13));                      // the index's CRC-32
  put("footer.xz", damaged(8));                      // the backward size
  put("cut.xz", good.substr(0, good.size() - 4));     // without the footer's end
  put("odd.xz", good + std::string(3, '\0'));         // padding not in groups of four
  put("lead.xz", std::string(4, '\0') + good);        // padding before the stream
  put("short.xz", good.substr(0, 12) + good.substr(good.size() - 12));  // no index
  struct Case {
    const char* name;
    const char* message;  // after "tampxz: NAME: "
  } cases[] = {
      {"index.xz", "xz: wrong checksum for index"},
      {"footer.xz", "xz: footer checksum error"},
      {"cut.xz", "xz: footer magic invalid"},
      {"odd.xz", "xz: file size is not a multiple of four"},
      {"lead.xz", "file format not recognized"},
      {"short.xz", "xz: index size in footer wrong"},
      {"data.lzma", "cannot list .lzma files: the format has no index"},
      {"data", "file format not recognized"},
      {"missing.xz", "No such file or directory"},
  };
  for (const Case& c : cases) {
    Outcome r = sh(std::string("$T -l good.xz ") + c.name);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, std::string("tampxz: ") + c.name + ": " + c.message + "\n") << c.name;
    EXPECT_NE(r.out.find(" good.xz\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(c.name), std::string::npos) << r.out;
  }
  // A link is listed as its file; a seekable standard input is listed; a
  // pipe cannot be.
  fs::create_symlink("good.xz", path("link.xz"));
  EXPECT_NE(sh("$T -l link.xz").out.find(" link.xz\n"), std::string::npos);
  Outcome r = sh("$T -l <good.xz");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" (stdin)\n"), std::string::npos) << r.out;
  r = sh("cat good.xz | $T -l");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: (stdin): cannot list: the input cannot be seeked\n");
}

// -t decompresses and verifies each operand, writes nothing and deletes
// nothing; damage is reported with the operand's name.
TEST_F(Modes, TestModeVerifiesAndWritesNothing) {
  put("data", sample(60000));
  put("pad8", std::string(8, '\0'));
  ASSERT_EQ(sh("$T -k -c data >good.xz && $T -k -c -F lzma data >good.lzma"
               " && cat good.xz pad8 good.xz >two.xz")
                .status,
            0);
  std::string good = get("good.xz");
  std::string badCheck = good;
  badCheck[good.size() - 12 - 12 - 1] ^= 0x40;  // last byte of the block's CRC-64
  put("check.xz", badCheck);
  put("cut.xz", good.substr(0, good.size() / 2));
  fs::create_symlink("good.xz", path("link.xz"));
  struct Case {
    const char* args;
    int status;
    const char* err;
  } cases[] = {
      {"good.xz", 0, ""},
      {"two.xz good.lzma", 0, ""},
      {"-k good.xz", 0, ""},
      {"check.xz", 1, "tampxz: check.xz: xz: checksum error for block\n"},
      {"cut.xz", 1, "tampxz: cut.xz: "},
      {"data", 1, "tampxz: data: file format not recognized\n"},
      {"check.xz good.xz", 1, "tampxz: check.xz: xz: checksum error for block\n"},
      {"- <check.xz", 1, "tampxz: (stdin): xz: checksum error for block\n"},
      {"link.xz", 0, ""},  // nothing is written, so a link is read like its file
      {"<good.xz", 0, ""},
  };
  for (const Case& c : cases) {
    std::set<std::string> before = files();
    Outcome r = sh(std::string("$T -t ") + c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.err.substr(0, std::string(c.err).size()), c.err) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_EQ(files(), before) << c.args;
    Outcome longForm = sh(std::string("$T --test ") + c.args);
    EXPECT_EQ(longForm.status, c.status) << c.args;
  }
}

// -C selects the check of .xz output; xz reads each back and names it.
TEST_F(Modes, CheckOption) {
  requireXz();
  put("data", sample(20000));
  struct Case {
    const char* arg;
    const char* xzName;  // as xz --robot names it
  } cases[] = {
      {"-C none", "None"},     {"-C crc32", "CRC32"},         {"--check=crc64", "CRC64"},
      {"--check sha256", "SHA-256"}, {"", "CRC64"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(sh(std::string("$T -k -c ") + c.arg + " data >out.xz").status, 0) << c.arg;
    Outcome peer = sh("xz --robot -lv out.xz && xz -t out.xz");
    ASSERT_EQ(peer.status, 0) << c.arg << peer.err;
    EXPECT_NE(peer.out.find(std::string("\t") + c.xzName + "\t"), std::string::npos) << c.arg << peer.out;
    Outcome back = sh("$T -dc out.xz | cmp - data");
    EXPECT_EQ(back.status, 0) << c.arg << back.err;
  }
  Outcome r = sh("$T -k -C md5 data");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tampxz: check \"md5\" unsupported; use none, crc32, crc64 or sha256\n");
  EXPECT_FALSE(fs::exists(path("data.xz")));
}

// -S names compressed files with its suffix and is recognised when
// decompressing, besides the format's own suffixes.
TEST_F(Modes, SuffixOption) {
  const std::string data = sample(5000);
  struct Case {
    const char* setup;  // files made before, from "data"
    const char* args;
    int status;
    std::set<std::string> files;  // afterwards
    const char* err;
  } cases[] = {
      {"", "-S .foo data", 0, {"data.foo"}, ""},
      {"", "--suffix=_z -F lzma data", 0, {"data_z"}, ""},
      {"$T -S .foo data", "-d -S .foo data.foo", 0, {"data"}, ""},
      {"$T data", "-d -S .foo data.xz", 0, {"data"}, ""},
      {"$T -S .foo data", "-S .foo data.foo", 1, {"data.foo"},
       "tampxz: data.foo: file has already .foo suffix\n"},
      {"$T -S .foo data", "-d -S .foo -k data.foo", 0, {"data", "data.foo"}, ""},
      {"", "-S a/b data", 1, {"data"}, "tampxz: suffix \"a/b\" unsupported\n"},
      {"$T -k -c data >.foo", "-d -S .foo .foo", 1, {"data", ".foo"},
       "tampxz: .foo: name has no base part\n"},
  };
  for (const Case& c : cases) {
    for (const std::string& f : files()) fs::remove(path(f));
    put("data", data);
    if (*c.setup) {
      ASSERT_EQ(sh(c.setup).status, 0) << c.setup;
    }
    Outcome r = sh(std::string("$T ") + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << r.err;
    EXPECT_EQ(r.err, c.err) << c.args;
    EXPECT_EQ(files(), c.files) << c.args;
    if (c.status == 0 && c.files.count("data")) {
      EXPECT_EQ(get("data"), data) << c.args;
    }
  }
}

// -M refuses data whose dictionary exceeds the limit before allocating it:
// under an address-space limit smaller than the dictionary, the refusal
// still comes, where decompressing without -M fails to allocate.
TEST_F(Modes, MemoryLimit) {
  put("data", sample(20000));
  ASSERT_EQ(sh("$T -k -c data >small.xz && $T -k -c -F lzma data >small.lzma").status, 0);
  // The same stream with its block header stating a 1.5 GiB dictionary.
  std::string big = get("small.xz");
  big[16] = 37;
  uint32_t crc = crc32(big.substr(12, 8));
  for (int i = 0; i < 4; i++) big[20 + i] = char(crc >> (8 * i));
  put("big.xz", big);
  const std::string over = "the block needs a dictionary of 1610612736 bytes, more than the memory limit of ";
  struct Case {
    const char* args;
    int status;
    std::string err;  // a part of standard error; empty for none
    bool needsAddressLimit;
  } cases[] = {
      {"-M 100MiB big.xz", 1, over + "104857600 bytes", false},
      {"--memlimit=1GiB big.xz", 1, over + "1073741824 bytes", true},
      {"big.xz", 1, "cannot allocate", true},  // the address-space limit is real
      {"-M 64KiB small.xz", 1, "more than the memory limit of 65536 bytes", false},
      {"-M 9MiB small.xz", 0, "", false},
      {"-M 8M small.lzma", 0, "", false},
      {"-M 3000 small.lzma", 1, "tampxz: small.lzma: lzma: the stream needs a dictionary of 8388608 bytes", false},
      {"-M 100% small.xz", 0, "", false},
      {"-M 10x small.xz", 1, "tampxz: memory limit: invalid size \"10x\"\n", false},
      {"-M 0% small.xz", 1, "invalid size \"0%\"", false},
      {"-M KiB small.xz", 1, "invalid size \"KiB\"", false},
  };
  for (const Case& c : cases) {
    std::string cmd = std::string("$T -dc ") + c.args + " >out";
    if (c.needsAddressLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
      continue;  // the sanitizers' shadow memory needs more address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
      continue;
#endif
#endif
      cmd = "ulimit -v 1000000 && " + cmd;
    }
    Outcome r = sh(cmd);
    EXPECT_EQ(r.status, c.status) << c.args << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << c.args;
      EXPECT_EQ(get("out"), get("data")) << c.args;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
    }
  }
}

// -M bounds compression as xz does: fewer threads first, then a smaller
// dictionary, noted only under -v; a limit below the smallest settings fails
// the operand and leaves no output. The dictionary written is the reduced
// one, and the output decodes to the input.
TEST_F(Modes, MemoryLimitBoundsCompression) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The resident size is not checked there: a small input keeps the runs short.
  const std::string data = sample(1 << 20);
#else
  // Larger than the reduced dictionaries, so that they fill.
  const std::string data = sample(12 << 20);
#endif
  put("data", data);
  const std::string oneThread = "tampxz: using one thread to stay within the memory limit\n";
  const std::string reduced = "tampxz: reduced the dictionary from 64 MiB to ";
  struct Case {
    std::string args;
    int64_t limit;        // bytes; the dictionary written must be smaller
    std::vector<std::string> notes;  // the lines -v starts with
    bool lzma;            // a .lzma file; else .xz of one block
  } cases[] = {
      {"-9 -T4 -M 100MiB", 100 << 20, {oneThread, reduced}, false},
      {"-9 -M 100MiB", 100 << 20, {reduced}, false},
      {"-9e -M 100MiB", 100 << 20, {reduced}, false},
      {"-9 -F lzma -M 60MiB", 60 << 20, {reduced}, true},
      {"-6 -T4 -M 100MiB", 100 << 20, {oneThread}, false},
  };
  const bool timed = std::system("test -x /usr/bin/time") == 0;
  for (const Case& c : cases) {
    for (bool verbose : {false, true}) {
      std::string cmd = "$T -c " + c.args + (verbose ? " -v" : "") + " data >out";
      if (timed) cmd = "/usr/bin/time -f %M -o .rss " + cmd;
      Outcome r = sh(cmd);
      ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
      std::vector<std::string> lines = splitLines(r.err);
      if (!verbose) {
        EXPECT_EQ(r.err, "") << c.args;
      } else {
        ASSERT_GE(lines.size(), c.notes.size()) << c.args << ": " << r.err;
        for (size_t i = 0; i < c.notes.size(); i++) {
          EXPECT_EQ((lines[i] + "\n").substr(0, c.notes[i].size()), c.notes[i]) << c.args << ": " << r.err;
        }
      }
      const std::string out = get("out");
      ASSERT_GT(out.size(), 16u) << c.args;
      int64_t dict = 0;
      if (c.lzma) {
        for (int i = 0; i < 4; i++) dict |= int64_t(uint8_t(out[1 + i])) << (8 * i);
      } else {
        int code = uint8_t(out[16]);  // the LZMA2 filter's property, after header and block size and flags
        dict = int64_t(2 | (code & 1)) << (code / 2 + 11);
      }
      EXPECT_LT(dict, c.limit / 4) << c.args;
      EXPECT_EQ(sh("$T -dc out >back").status, 0) << c.args;
      EXPECT_TRUE(get("back") == data) << c.args;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      if (timed) {
        long kib = std::atol(get(".rss").c_str());
        EXPECT_GT(kib, 0) << c.args;
        EXPECT_LT(int64_t(kib) << 10, c.limit) << c.args;
      }
#endif
    }
  }
  // Below what the smallest dictionary needs: the operand fails, its input
  // stays and no output or temporary file is left.
  fs::remove(path(".rss"));
  Outcome r = sh("$T -0 -M 1MiB data");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the memory limit of 1 MiB is too low: compression needs "), std::string::npos) << r.err;
  EXPECT_EQ(files(), (std::set<std::string>{"data", "out", "back"}));
  EXPECT_TRUE(get("data") == data);
}

// Pieces of hand-made .xz files: a varint, and a stream of the given block
// bytes whose index lists the records (unpadded size, uncompressed size).
std::string varint(uint64_t v) {
  std::string s;
  for (; v >= 0x80; v >>= 7) s += char(0x80 | (v & 0x7F));
  return s + char(v);
}

std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; i++) s += char(v >> (8 * i));
  return s;
}

std::string craftedStream(const std::string& blocks, uint64_t count, const std::string& record) {
  std::string flags("\0\1", 2);  // CRC-32
  std::string out = std::string("\xFD" "7zXZ\0", 6) + flags + le32(crc32(flags)) + blocks;
  std::string idx = std::string(1, '\0') + varint(count);
  idx.reserve(idx.size() + count * record.size() + 8);
  for (uint64_t i = 0; i < count; i++) idx += record;
  while (idx.size() % 4) idx += '\0';
  idx += le32(crc32(idx));
  std::string tail = le32(uint32_t(idx.size() / 4 - 1)) + flags;
  return out + idx + le32(crc32(tail)) + tail + "YZ";
}

// Hand-made files in the test directory: indexes of records of the largest
// size (two without blocks, a million, two with two real blocks), a sound
// index of 200000 one-byte blocks, and one block that the index says is
// 2^63 - 1 bytes.
void putCraftedIndexes(const std::function<void(const std::string&, const std::string&)>& put) {
  const std::string maxRecord = varint(INT64_MAX) + varint(0);
  // One block of one byte: an uncompressed chunk, padding and CRC-32.
  std::string bh = std::string("\x02\x00\x21\x01\x00\x00\x00\x00", 8);
  bh += le32(crc32(bh));
  const std::string block = bh + std::string("\x01\x00\x00x\x00\x00\x00\x00", 8) + le32(crc32("x"));
  const size_t many = 200000;
  std::string blocks;
  for (size_t i = 0; i < many; i++) blocks += block;
  put("two-huge.xz", craftedStream("", 2, maxRecord));
  put("million-huge.xz", craftedStream("", 1000000, maxRecord));
  put("huge-with-blocks.xz", craftedStream(block + block, 2, maxRecord));
  put("many.xz", craftedStream(blocks, many, varint(21) + varint(1)));
  // Sound for listing: one block that the index says decodes to 2^63 - 1 bytes.
  put("vast.xz", craftedStream(block, 1, varint(21) + varint(INT64_MAX)));
}

// Indexes that claim what the file cannot hold are corrupt, found before
// their records take memory; a sound index of many blocks is listed within
// -M or refused, and tested and decompressed without keeping its records.
TEST_F(Modes, CraftedIndexes) {
  putCraftedIndexes([this](const std::string& n, const std::string& d) { put(n, d); });
  const std::string corrupt = "more than the file can hold";
  struct Case {
    std::string args;
    int status;
    std::string err;  // a part of standard error; empty for none
    std::string out;  // a part of standard output
  } cases[] = {
      {"-l two-huge.xz", 1, corrupt, ""},
      {"-l -v two-huge.xz", 1, corrupt, ""},
      {"-t two-huge.xz", 1, "index length is 2; want 0", ""},
      {"-l million-huge.xz", 1, corrupt, ""},
      {"-l huge-with-blocks.xz", 1, "the index lists more block data than the file holds", ""},
      {"-t huge-with-blocks.xz", 1, "xz: record 0 is {21 1}; want {9223372036854775807 0}", ""},
      {"-l many.xz", 0, "", "200000"},
      {"-l -M 1MiB many.xz", 1, "which need 6400000 bytes of memory, more than the memory limit of 1048576 bytes", ""},
      {"-l -M 1MiB two-huge.xz many.xz", 1, "two-huge.xz: xz: the index lists 2 blocks, " + corrupt, ""},
      {"-t many.xz", 0, "", ""},
      {"-t -T4 many.xz", 0, "", ""},
  };
  for (const Case& c : cases) {
    Outcome r = sh("$T " + c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << c.args;
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << ": " << r.out;
  }
  // The totals of files whose sizes sum beyond the signed range: no wrap to
  // a negative size.
  for (const char* args : {"-l vast.xz vast.xz", "-lv vast.xz vast.xz"}) {
    Outcome r = sh(std::string("$T ") + args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    for (size_t at = r.out.find(" -"); at != std::string::npos; at = r.out.find(" -", at + 1)) {
      EXPECT_FALSE(at + 2 < r.out.size() && std::isdigit((unsigned char)r.out[at + 2])) << args << ":\n" << r.out;
    }
  }
}

// The same files take little memory before they are refused or verified.
TEST_F(Modes, CraftedIndexesResidentSize) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "resident memory is not meaningful under the sanitizers";
#endif
  putCraftedIndexes([this](const std::string& n, const std::string& d) { put(n, d); });
  if (std::system("test -x /usr/bin/time") != 0) GTEST_SKIP() << "no /usr/bin/time to measure the peak resident size";
  // A million records of the largest size took 68 MB before any check, and
  // the records of a sound index 16 bytes each for -t and -d.
  for (const char* args : {"-t million-huge.xz", "-l million-huge.xz", "-dc million-huge.xz",
                           "-dc -T4 million-huge.xz", "-t many.xz", "-dc many.xz", "-t -T4 many.xz"}) {
    Outcome r = sh(std::string("/usr/bin/time -f %M -o .rss $T ") + args + " >/dev/null");
    EXPECT_EQ(r.status, std::string(args).find("huge") != std::string::npos ? 1 : 0) << args;
    // The last line; a failed command's status line comes before it.
    std::vector<std::string> lines = splitLines(get(".rss"));
    long kib = lines.empty() ? 0 : std::atol(lines.back().c_str());
    EXPECT_GT(kib, 0) << args;
    EXPECT_LT(kib, 8 * 1024) << args;
  }
}

// The output file keeps the input's access and modification times to the
// nanosecond, and, when run as root, its owner and group.
TEST_F(Modes, TimestampsAndOwner) {
  const struct timespec atime = {1500000000, 987654321}, mtime = {1600000000, 123456789};
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* in;
    const char* args;
    const char* out;
  } cases[] = {
      {"data", "-k data", "data.xz"},
      {"data", "-k -F lzma data", "data.lzma"},
      {"data", "-k -S .z data", "data.z"},
      {"data.xz", "-d -k data.xz", "data"},
      {"data.lzma", "-d data.lzma", "data"},
  };
  for (const Case& c : cases) {
    for (const std::string& f : files()) fs::remove(path(f));
    put("data", sample(3000));
    if (std::string(c.in) != "data") {
      ASSERT_EQ(sh(std::string("$T ") + (std::string(c.in) == "data.lzma" ? "-F lzma " : "") + "data").status, 0);
    }
    struct timespec times[2] = {atime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(c.in).c_str(), times, 0), 0);
    if (root) {
      ASSERT_EQ(::chown(path(c.in).c_str(), 1234, 5678), 0);
    }
    Outcome r = sh(std::string("$T ") + c.args);
    ASSERT_EQ(r.status, 0) << c.args << r.err;
    struct stat st;
    ASSERT_EQ(::stat(path(c.out).c_str(), &st), 0) << c.args;
    EXPECT_EQ(st.st_mtim.tv_sec, mtime.tv_sec) << c.args;
    EXPECT_EQ(st.st_mtim.tv_nsec, mtime.tv_nsec) << c.args;
    EXPECT_EQ(st.st_atim.tv_sec, atime.tv_sec) << c.args;
    EXPECT_EQ(st.st_atim.tv_nsec, atime.tv_nsec) << c.args;
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u) << c.args;
      EXPECT_EQ(st.st_gid, 5678u) << c.args;
    }
  }
  // Output to standard output changes nothing of the input.
  struct stat before, after;
  ASSERT_EQ(::stat(path("data").c_str(), &before), 0);
  ASSERT_EQ(sh("$T -dc data.xz >copy 2>/dev/null; $T -c data >/dev/null").status, 0);
  ASSERT_EQ(::stat(path("data").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// With -v each operand ends with one summary line on standard error: the
// name, the sizes read and written, the ratio, the speed and the time. No
// progress line appears when standard error is not a terminal.
TEST_F(Modes, VerboseSummaryLine) {
  const std::string data = sample(9000);
  put("data", data);
  ASSERT_EQ(sh("$T -k -c data >made.xz && $T -k -c -F lzma data >made.lzma").status, 0);
  const std::string xzSize = std::to_string(fs::file_size(path("made.xz")));
  const std::string lzmaSize = std::to_string(fs::file_size(path("made.lzma")));
  struct Case {
    const char* args;
    std::string name, in, out, compressed;  // sizes in bytes
  } cases[] = {
      {"-v -k data", "data", "9000", xzSize, xzSize},
      {"-v -c data", "data", "9000", xzSize, xzSize},
      {"-v -d -c made.xz", "made.xz", xzSize, "9000", xzSize},
      {"-v -t made.lzma", "made.lzma", lzmaSize, "9000", lzmaSize},
      {"-v -c <data", "(stdin)", "9000", xzSize, xzSize},
  };
  for (const Case& c : cases) {
    fs::remove(path("data.xz"));
    Outcome r = sh(std::string("$T ") + c.args + " >out");
    ASSERT_EQ(r.status, 0) << c.args << r.err;
    Summary m;
    ASSERT_TRUE(parseSummary(r.err, &m)) << c.args << ": " << r.err;
    EXPECT_EQ(m.name, c.name) << c.args;
    EXPECT_EQ(m.in, c.in + " B") << c.args;
    EXPECT_EQ(m.out, c.out + " B") << c.args;
    char ratio[16];
    std::snprintf(ratio, sizeof ratio, "%.3f", std::stod(c.compressed) / 9000);
    EXPECT_EQ(m.ratio, ratio) << c.args;
    EXPECT_TRUE(endsWith(m.speed, "B/s")) << m.speed;
    EXPECT_EQ(m.time.size(), 4u) << m.time;  // seconds with two decimals
  }
  // Without -v, and with -q, nothing.
  EXPECT_EQ(sh("$T -k -c data >/dev/null").err, "");
  EXPECT_EQ(sh("$T -v -q -k -c data >/dev/null").err, "");
}

// Runs T -v -c under a pseudo-terminal on standard error, with standard
// output into out.xz and standard input fed pieces of chunk with pauses of
// pauseMs between them; then ends the input, or sends sig when it is not 0.
// Returns the exit status in status and what the terminal showed in err.
Outcome onTerminal(const std::string& tampxz, const std::string& outPath, const std::string& chunk,
                   int pieces, int pauseMs, int sig) {
  Outcome r;
  int feed[2];
  if (::pipe(feed) != 0) return r;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(feed[0], 0);
    ::dup2(out, 1);
    ::close(feed[0]);
    ::close(feed[1]);
    ::execl(tampxz.c_str(), "tampxz", "-v", "-c", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(feed[0]);
  auto drain = [&](int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         until - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0) return true;
      struct pollfd p = {master, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return false;  // the program has ended
      r.err.append(buf, size_t(n));
    }
  };
  for (int i = 0; i < pieces; i++) {
    if (::write(feed[1], chunk.data(), chunk.size()) != ssize_t(chunk.size())) break;
    drain(pauseMs);
  }
  if (sig != 0) ::kill(pid, sig);
  ::close(feed[1]);
  while (drain(1000)) {
  }
  int st = 0;
  if (::waitpid(pid, &st, 0) == pid) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  ::close(master);
  return r;
}

// The progress lines on a screen: the pieces between carriage returns that
// start with the operand's name.
std::vector<std::string> progressLines(const std::string& screen, const std::string& name) {
  std::vector<std::string> lines;
  std::stringstream pieces(screen);
  for (std::string piece; std::getline(pieces, piece, '\r');) {
    if (piece.rfind(name + ":  ", 0) == 0) lines.push_back(piece);
  }
  return lines;
}

// True if screen ends with the last line overwritten by blanks between
// carriage returns, so that what follows starts on a clean line.
bool endsErased(const std::string& screen) {
  if (screen.size() < 12 || screen.back() != '\r') return false;
  size_t blanks = screen.find_last_not_of(' ', screen.size() - 2);
  return blanks != std::string::npos && screen[blanks] == '\r' && screen.size() - 2 - blanks >= 10;
}

// Under a pseudo-terminal on standard error, -v shows a progress line while
// a slow input is read, redrawn in place with carriage returns and erased
// before the summary line; standard output gets only the compressed data.
TEST_F(Modes, ProgressLineOnATerminal) {
  const std::string chunk = sample(64 * 1024);
  // Three pieces a second and a half apart: the program waits for each.
  Outcome r = onTerminal(tampxz_, path("out.xz"), chunk, 3, 1500, 0);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& screen = r.err;
  // Each progress line is drawn from the left margin: name, bytes in and
  // out, ratio, speed and the time so far.
  size_t summary = screen.find("tampxz: (stdin): 192.0 KiB -> ");
  ASSERT_NE(summary, std::string::npos) << screen;
  std::vector<std::string> lines = progressLines(screen.substr(0, summary), "(stdin)");
  EXPECT_GE(lines.size(), 2u) << screen;
  for (const std::string& l : lines) {
    EXPECT_NE(l.find(" KiB -> "), std::string::npos) << l;
    EXPECT_NE(l.find("B/s  0:0"), std::string::npos) << l;
    // A pipe has no size: no percentage and no time left.
    EXPECT_EQ(l.find('%'), std::string::npos) << l;
    EXPECT_EQ(l.find(" left"), std::string::npos) << l;
  }
  // Erased before the summary, which is one line (the terminal turns its
  // line end into CR LF).
  EXPECT_TRUE(endsErased(screen.substr(0, summary))) << screen;
  EXPECT_EQ(screen.substr(summary).find('\r'), screen.size() - summary - 2) << screen;
  // Standard output holds exactly the compressed input.
  put("all", chunk + chunk + chunk);
  EXPECT_EQ(sh("$T -dc out.xz | cmp - all").status, 0);
}

// An interrupt while the progress line shows erases it before the process
// ends with status 7.
TEST_F(Modes, ProgressLineErasedOnInterrupt) {
  Outcome r = onTerminal(tampxz_, path("out.xz"), sample(64 * 1024), 2, 1500, SIGTERM);
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_FALSE(progressLines(r.err, "(stdin)").empty()) << r.err;
  EXPECT_TRUE(endsErased(r.err)) << r.err;
}

}  // namespace
