#include "xz/sha256.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/xio/bytes.h"

// Both forms of the compression function against Python's hashlib: the
// portable one always, the SHA-instruction one where the CPU has it.

namespace xz {
namespace {

struct engine {
  const char* name;
  sha256BlocksFunc blocks;
};

std::vector<engine> engines() {
  std::vector<engine> e{{"portable", sha256BlocksPortable}};
  if (haveSHA256Instructions()) e.push_back({"sha-ni", sha256BlocksSHANI});
  return e;
}

std::string hexOf(const std::vector<uint8_t>& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(digits[c >> 4]);
    s.push_back(digits[c & 15]);
  }
  return s;
}

std::string digest(sha256BlocksFunc f, std::span<const uint8_t> data) {
  std::unique_ptr<Hash> h = newSHA256With(f);
  h->Write(data);
  return hexOf(h->Sum({}));
}

// The data the oracle tests share: pseudo-random bytes from a fixed seed.
const std::vector<uint8_t>& sample() {
  static const std::vector<uint8_t> data = [] {
    std::mt19937 rng(2027);
    std::vector<uint8_t> d(300000);
    for (uint8_t& b : d) b = uint8_t(rng());
    return d;
  }();
  return data;
}

// hashlib's SHA-256 of sample()'s prefixes of the given lengths, hex, or an
// empty vector when python3 cannot be run.
std::vector<std::string> hashlibDigests(const std::vector<size_t>& lengths) {
  char path[] = "/tmp/tampxz_sha256_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {};
  const std::vector<uint8_t>& d = sample();
  bool ok = write(fd, d.data(), d.size()) == ssize_t(d.size());
  close(fd);
  std::ostringstream cmd;
  cmd << "python3 -c 'import hashlib,sys; d=open(sys.argv[1],\"rb\").read(); "
         "[print(hashlib.sha256(d[:int(n)]).hexdigest()) for n in sys.argv[2:]]' "
      << path;
  for (size_t n : lengths) cmd << ' ' << n;
  cmd << " 2>/dev/null";
  std::vector<std::string> out;
  FILE* p = ok ? popen(cmd.str().c_str(), "r") : nullptr;
  if (p != nullptr) {
    char line[128];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      std::string s(line);
      while (!s.empty() && s.back() == '\n') s.pop_back();
      out.push_back(s);
    }
    if (pclose(p) != 0) out.clear();
  }
  unlink(path);
  if (out.size() != lengths.size()) out.clear();
  return out;
}

TEST(SHA256, StandardVectors) {
  // The examples of the standard, and a million 'a's.
  struct Case {
    std::string data;
    const char* want;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const engine& e : engines()) {
    for (const Case& c : cases) {
      EXPECT_EQ(digest(e.blocks, xio::AsBytes(c.data)), c.want) << e.name << " " << c.data.size();
    }
  }
}

TEST(SHA256, LengthsAgainstHashlib) {
  // Every length to 200 (each padding case, one and two final blocks) and
  // random lengths up to the sample's size, whole and in two writes split at
  // every offset (for the short ones) or at random offsets.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; n++) lengths.push_back(n);
  std::mt19937 rng(29);
  for (int i = 0; i < 40; i++) lengths.push_back(rng() % sample().size());
  lengths.push_back(sample().size());
  std::vector<std::string> want = hashlibDigests(lengths);
  if (want.empty()) GTEST_SKIP() << "python3 with hashlib is not available";
  for (const engine& e : engines()) {
    for (size_t i = 0; i < lengths.size(); i++) {
      std::span<const uint8_t> data(sample().data(), lengths[i]);
      ASSERT_EQ(digest(e.blocks, data), want[i]) << e.name << " length " << lengths[i];
      std::vector<size_t> splits;
      if (data.size() <= 200) {
        for (size_t k = 0; k <= data.size(); k++) splits.push_back(k);
      } else {
        for (int j = 0; j < 8; j++) splits.push_back(rng() % (data.size() + 1));
      }
      for (size_t k : splits) {
        std::unique_ptr<Hash> h = newSHA256With(e.blocks);
        h->Write(data.subspan(0, k));
        h->Write(data.subspan(k));
        ASSERT_EQ(hexOf(h->Sum({})), want[i]) << e.name << " length " << lengths[i] << " split at " << k;
      }
    }
  }
}

TEST(SHA256, ManySmallWritesAndSumOnTheWay) {
  // Writes of 1..97 bytes in turn, with a Sum after each that must not
  // disturb the running state, against hashlib on the whole.
  const size_t total = 20000;
  std::vector<std::string> want = hashlibDigests({total});
  if (want.empty()) GTEST_SKIP() << "python3 with hashlib is not available";
  for (const engine& e : engines()) {
    std::unique_ptr<Hash> h = newSHA256With(e.blocks);
    size_t at = 0;
    for (size_t step = 1; at < total; step = step % 97 + 1) {
      size_t n = std::min(step, total - at);
      h->Write(std::span<const uint8_t>(sample().data() + at, n));
      at += n;
      h->Sum({});
    }
    EXPECT_EQ(hexOf(h->Sum({})), want[0]) << e.name;
  }
}

TEST(SHA256, FormsAgreeOnLongRuns) {
  // Runs of many blocks at once, as a block's data arrives, at every offset
  // into a block: both forms must keep the same state.
  if (!haveSHA256Instructions()) GTEST_SKIP() << "this CPU has no SHA instructions";
  for (size_t blocks : {1, 2, 3, 17, 1000}) {
    for (size_t off = 0; off < 64; off += 9) {
      uint32_t a[8], b[8];
      for (int i = 0; i < 8; i++) a[i] = b[i] = uint32_t(0x01234567u * (i + 1) + off);
      sha256BlocksPortable(a, sample().data() + off, blocks);
      sha256BlocksSHANI(b, sample().data() + off, blocks);
      EXPECT_EQ(std::vector<uint32_t>(a, a + 8), std::vector<uint32_t>(b, b + 8)) << blocks << "+" << off;
    }
  }
}

TEST(SHA256, TheDefaultUsesTheInstructionsWhereTheCPUHasThem) {
  EXPECT_EQ(sha256BlocksBest() == sha256BlocksSHANI, haveSHA256Instructions());
  EXPECT_EQ(hexOf(newSHA256()->Sum({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(SHA256, TheCommandLoadsNoLibraryForIt) {
  // SHA-256 files must compress, test and decompress with no crypto library
  // to be found: a library path whose libcrypto.so.3 is not a library at all
  // (a foreign or broken one) changes nothing.
  const std::string tampxz = std::string(TAMPXZ_BINARY_DIR) + "/cmd/tampxz/tampxz";
  if (access(tampxz.c_str(), X_OK) != 0) GTEST_SKIP() << "the tampxz program is not built: " << tampxz;
  char dir[] = "/tmp/tampxz_sha256_lib_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  const std::string script = "cd " + d + " && echo 'not a library' > libcrypto.so.3 && cp libcrypto.so.3 libcrypto.so && "
                             "seq 100000 > data && export LD_LIBRARY_PATH=" + d + " && '" + tampxz +
                             "' -k -C sha256 data && '" + tampxz + "' -t data.xz && '" + tampxz +
                             "' -dc data.xz | cmp - data";
  int st = std::system(script.c_str());
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << script;
  std::system(("rm -rf " + d).c_str());
}

}  // namespace
}  // namespace xz
