#include "xz/filterchoice.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "lzma/oneshot.h"
#include "lzma/preset.h"
#include "xz/filters/converter.h"
#include "xz/filters/filters.h"

namespace xz {

namespace {

struct arch {
  const char* name;  // as ParseFilter takes it
  std::unique_ptr<filters::Converter> (*make)(uint32_t start, bool encode);
  // Branch-like instructions per instruction slot that code of this machine
  // shows and random bytes rarely do; below it, only an object-file header
  // makes the machine a candidate.
  double threshold;
};

enum archIndex { x86, arm64, arm, armThumb, powerPC, sparc, ia64, archCount };

const arch arches[archCount] = {
    {"x86", filters::newX86Converter, 0.002},
    {"arm64", filters::newARM64Converter, 0.04},
    {"arm", filters::newARMConverter, 0.02},
    {"armthumb", filters::newARMThumbConverter, 0.01},
    {"powerpc", filters::newPowerPCConverter, 0.02},
    {"sparc", filters::newSPARCConverter, 0.015},
    {"ia64", filters::newIA64Converter, 2.0},  // header only: bundle templates say little alone
};

inline uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint32_t be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

// The machines named by ELF and PE headers anywhere in data: a tar of
// binaries has one at the start of every member.
void headerVotes(std::span<const uint8_t> data, bool* seen) {
  const uint8_t* p = data.data();
  const size_t n = data.size();
  auto elf = [&](const uint8_t* h, size_t left) {
    if (left < 20 || (h[5] != 1 && h[5] != 2)) return;
    uint16_t m = h[5] == 1 ? uint16_t(h[18] | h[19] << 8) : uint16_t(h[19] | h[18] << 8);
    switch (m) {
      case 3: case 62: seen[x86] = true; break;            // i386, x86-64
      case 183: seen[arm64] = true; break;                 // AArch64
      case 40: seen[arm] = seen[armThumb] = true; break;   // ARM code may be either
      case 20: case 21: seen[powerPC] = true; break;       // PowerPC, PowerPC64
      case 2: case 18: case 43: seen[sparc] = true; break; // SPARC variants
      case 50: seen[ia64] = true; break;
      default: break;
    }
  };
  auto pe = [&](const uint8_t* h, size_t left) {
    if (left < 6) return;
    switch (uint16_t(h[4] | h[5] << 8)) {
      case 0x014C: case 0x8664: seen[x86] = true; break;
      case 0xAA64: seen[arm64] = true; break;
      case 0x01C0: seen[arm] = true; break;
      case 0x01C2: case 0x01C4: seen[armThumb] = true; break;
      case 0x01F0: case 0x01F1: seen[powerPC] = true; break;
      case 0x0200: seen[ia64] = true; break;
      default: break;
    }
  };
  // The next 0x7F and 'P' from i on, each searched for again only once i
  // has passed it.
  auto next = [&](uint8_t c, size_t from) {
    const void* hit = std::memchr(p + from, c, n - from);
    return hit ? size_t(static_cast<const uint8_t*>(hit) - p) : n;
  };
  size_t e = next(0x7F, 0), q = next('P', 0);
  while (true) {
    size_t k = std::min(e, q);
    if (k + 4 > n) break;
    if (k == e) {
      if (std::memcmp(p + k, "\x7f" "ELF", 4) == 0) elf(p + k, n - k);
      e = next(0x7F, k + 1);
    } else {
      if (std::memcmp(p + k, "PE\0\0", 4) == 0) pe(p + k, n - k);
      q = next('P', k + 1);
    }
  }
}

// An ELF file at the start of data whose loadable segments are at least a
// quarter executable: the converter of its machine, or -1. The program
// headers follow the ELF header, so this works on the first bytes of a
// file, where a sample of them may see only tables and strings: the code
// of a large program often starts megabytes in.
int elfChoice(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  const size_t n = data.size();
  if (n < 64 || std::memcmp(p, "\x7f" "ELF", 4) != 0) return -1;
  const bool is64 = p[4] == 2, little = p[5] == 1;
  if ((p[4] != 1 && !is64) || (p[5] != 1 && p[5] != 2)) return -1;
  auto get = [&](size_t at, int bytes) -> uint64_t {
    uint64_t v = 0;
    for (int k = 0; k < bytes; k++) v |= uint64_t(p[at + size_t(little ? k : bytes - 1 - k)]) << (8 * k);
    return v;
  };
  const uint64_t phoff = is64 ? get(32, 8) : get(28, 4);
  const uint64_t phentsize = get(is64 ? 54 : 42, 2), phnum = get(is64 ? 56 : 44, 2);
  if (phentsize < (is64 ? 56u : 32u) || phoff > n || phnum > (n - phoff) / phentsize) return -1;
  uint64_t exec = 0, total = 0;
  for (uint64_t k = 0; k < phnum; k++) {
    const size_t h = size_t(phoff + k * phentsize);
    if (get(h, 4) != 1) continue;  // PT_LOAD
    const uint64_t flags = is64 ? get(h + 4, 4) : get(h + 24, 4);
    const uint64_t filesz = is64 ? get(h + 32, 8) : get(h + 16, 4);
    if (filesz > (uint64_t(1) << 40)) return -1;
    total += filesz;
    if (flags & 1) exec += filesz;  // PF_X
  }
  if (exec < (64 << 10) || exec * 4 < total) return -1;
  switch (get(18, 2)) {
    case 3: case 62: return x86;
    case 183: return arm64;
    case 20: case 21: return powerPC;
    case 2: case 18: case 43: return sparc;
    case 50: return ia64;
    default: return -1;  // ARM code may be ARM or Thumb: the trial tells
  }
}

// The share of instruction slots that look like a call or branch of each
// machine whose opcodes can be counted alone.
void opcodeRates(std::span<const uint8_t> s, double* rate) {
  const uint8_t* p = s.data();
  const size_t n = s.size();
  if (n < 16) return;
  size_t x = 0, a64 = 0, a32 = 0, thumb = 0, ppc = 0, sp = 0;
  for (size_t i = 0; i + 5 <= n; i++) {
    // E8/E9 with a displacement within 16 MiB.
    if ((p[i] & 0xFE) == 0xE8 && (p[i + 4] == 0x00 || p[i + 4] == 0xFF)) x++;
  }
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t l = le32(p + i), b = be32(p + i);
    a64 += (l >> 26) == 0x25;                                  // BL
    a32 += p[i + 3] == 0xEB;                                   // BL, always
    ppc += (b & 0xFC000003) == 0x48000001;                     // bl
    sp += (p[i] == 0x40 && (p[i + 1] & 0xC0) == 0x00) ||       // call, near
          (p[i] == 0x7F && (p[i + 1] & 0xC0) == 0xC0);
  }
  for (size_t i = 0; i + 4 <= n; i += 2) {
    thumb += (p[i + 1] & 0xF8) == 0xF0 && (p[i + 3] & 0xF8) == 0xF8;  // BL pair
  }
  const double words = double(n / 4);
  rate[x86] = double(x) / double(n);
  rate[arm64] = double(a64) / words;
  rate[arm] = double(a32) / words;
  rate[armThumb] = double(thumb) / double(n / 2);
  rate[powerPC] = double(ppc) / words;
  rate[sparc] = double(sp) / words;
  rate[ia64] = 0;
}

// Up to four windows spread over the block, together about a sixteenth of
// it and at most 1 MiB: the trial costs a few percent of compressing the
// block at the slow levels.
std::vector<std::span<const uint8_t>> windows(std::span<const uint8_t> data) {
  const size_t total = std::clamp<size_t>(data.size() / 16, size_t(32) << 10, size_t(1) << 20);
  const size_t count = 4, len = total / count;
  std::vector<std::span<const uint8_t>> w;
  if (data.size() <= total) {
    w.push_back(data);
    return w;
  }
  for (size_t k = 0; k < count; k++) {
    size_t at = (data.size() - len) * k / (count - 1);
    at &= ~size_t(15);  // keep every machine's instruction alignment
    w.push_back(data.subspan(at, len));
  }
  return w;
}

// The LZMA size of the windows, each converted by make first (when given).
size_t trialSize(const std::vector<std::span<const uint8_t>>& ws, const arch* a) {
  static const lzma::WriterConfig fast = [] {
    lzma::WriterConfig c = lzma::PresetWriterConfig(0).value;
    c.DictCap = 1 << 20;
    return c;
  }();
  size_t total = 0;
  std::vector<uint8_t> buf;
  for (std::span<const uint8_t> w : ws) {
    buf.assign(w.begin(), w.end());
    if (a) a->make(0, true)->Convert(buf);
    auto r = lzma::CompressBuffer(buf, fast);
    total += r.err ? buf.size() : r.value.size();
  }
  return total;
}

// A converter must save this share of the trial's size: less may be noise
// of the sample, and the converter costs the rest of the block a little.
constexpr double requiredGain = 0.01;

}  // namespace

filterList ChooseBranchFilter(std::span<const uint8_t> data) {
  if (data.size() < minChoiceBlock) return {};
  if (int e = elfChoice(data); e >= 0) return {filters::ParseFilter(arches[e].name, "").value};
  bool seen[archCount] = {};
  headerVotes(data, seen);
  std::vector<std::span<const uint8_t>> ws = windows(data);
  std::vector<uint8_t> joined;
  for (auto w : ws) joined.insert(joined.end(), w.begin(), w.end());
  double rate[archCount] = {};
  opcodeRates(joined, rate);

  std::vector<int> candidates;
  for (int k = 0; k < archCount; k++) {
    if (seen[k] || rate[k] >= arches[k].threshold) candidates.push_back(k);
  }
  if (candidates.empty()) return {};
  const size_t plain = trialSize(ws, nullptr);
  size_t bestSize = plain;
  int best = -1;
  for (int k : candidates) {
    size_t s = trialSize(ws, &arches[k]);
    if (s < bestSize) {
      bestSize = s;
      best = k;
    }
  }
  if (best < 0 || double(bestSize) > double(plain) * (1 - requiredGain)) return {};
  return {filters::ParseFilter(arches[best].name, "").value};
}

}  // namespace xz
