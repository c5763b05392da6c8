#include "cmd/tampxz/memlimit.h"

#include <algorithm>
#include <bit>

#include "cmd/tampxz/presets.h"
#include "internal/xio/format.h"
#include "internal/xlog/xlog.h"
#include "lzma/properties.h"
#include "xz/parallel_writer.h"

int32_t decoderDictCap(const options& o) {
  int32_t cap = presetDictCap(o);
  if (o.memLimit > 0 && o.memLimit < cap) cap = std::max<int32_t>(int32_t(o.memLimit), lzma::MinDictCap);
  return cap;
}

namespace {

constexpr int64_t MiB = int64_t(1) << 20;

// What the process takes besides the encoders: the program, the buffers of
// input and output, the LZMA2 chunk buffers; measured at 2.5 MiB with -0.
constexpr int64_t baseMemory = 4 * MiB;

// The match finders' tables for a dictionary of d bytes, as they size them;
// measured with inputs larger than the dictionary (peak resident sizes at
// -0 ... -9 and -0e ... -9e within 2 MiB of these plus the base).
int64_t matcherMemory(lzma::MatchAlgorithm m, int64_t d) {
  const int log2d = std::bit_width(uint64_t(d)) - 1;
  switch (m) {
    case lzma::MatchAlgorithm::Optimal: {
      // A binary tree of two links per position, a head table of 4-byte
      // words of 2^(log2 d - 2) slots (2^12 to 2^22), and the 2- and 3-byte
      // tables of 2^16 slots.
      int64_t h4 = int64_t(1) << std::clamp(log2d - 2, 12, 22);
      return 8 * d + 4 * h4 + 4 * (2 << 16);
    }
    case lzma::MatchAlgorithm::BinaryTree:
      return 20 * d;  // a node of five 32-bit fields per position
    default: {
      // A position list of 4 bytes per position and a head table of about
      // half as many slots as the dictionary has bytes (2^9 to 2^20), of
      // 12 entries from 8 MiB on, else 1.
      int64_t slots = int64_t(1) << std::clamp(log2d - 1, 9, 20);
      return 4 * d + 4 * slots * (d >= 8 * MiB ? 12 : 1);
    }
  }
}

// One encoder: its ring (dictionary and lookahead) and its match finder.
int64_t encoderMemory(const compressionPlan& p) {
  const int64_t d = p.dictCap;
  return d + 4096 + matcherMemory(p.matcher, d);
}

// Sizes in messages, as xz prints them: whole MiB, rounded up.
std::string mib(int64_t n) { return xio::Sprintf("%lld MiB", (long long)((n + MiB - 1) / MiB)); }

// A dictionary capacity in messages, in the largest unit that keeps it whole.
std::string dictText(int64_t d) {
  if (d % MiB == 0) return mib(d);
  if (d % 1024 == 0) return xio::Sprintf("%lld KiB", (long long)(d / 1024));
  return xio::Sprintf("%lld B", (long long)d);
}

// The dictionary one step below d: the largest capacity under d that the
// headers state exactly, 2^n or 3 * 2^(n-1) bytes (readers of .lzma files
// accept no other); 0 when d is the smallest.
int32_t smallerDict(int32_t d) {
  const int n = std::bit_width(uint32_t(d - 1)) - 1;  // 2^n < d <= 2^(n+1)
  const int64_t half = (int64_t(3) << n) / 2;  // between 2^n and 2^(n+1)
  const int64_t best = half < d ? half : int64_t(1) << n;
  return best >= lzma::MinDictCap ? int32_t(best) : 0;
}

}  // namespace

int64_t compressionMemory(const compressionPlan& p) {
  int64_t m = baseMemory + int64_t(p.workers) * encoderMemory(p);
  if (p.blocks) {
    // Each block held keeps its input and, while it is written, its
    // compressed form, which incompressible data makes as large.
    const int64_t bs = p.blockSize > 0 ? p.blockSize : xz::defaultBlockSize(p.dictCap);
    m += int64_t(xz::maxBlocksInFlight(p.workers)) * 2 * bs;
  }
  return m;
}

xio::Error fitCompression(int64_t limit, bool adjust, bool blockSizeGiven, compressionPlan* p) {
  if (p->dictCap <= 0) p->dictCap = int32_t(8 * MiB);  // the writers' default
  if (limit <= 0 || compressionMemory(*p) <= limit) return xio::Error();
  const int64_t asked = compressionMemory(*p);
  if (!adjust) {
    return xio::Error::Errorf("compression needs %s of memory, more than the limit of %s",
                              mib(asked).c_str(), mib(limit).c_str());
  }
  const int32_t workers = p->workers;
  while (p->workers > 1 && compressionMemory(*p) > limit) p->workers--;
  if (p->workers != workers) {
    // One encoder writes one stream as without threads, holding no blocks,
    // unless blocks were asked for.
    if (p->workers == 1 && !blockSizeGiven) p->blocks = false;
    if (p->workers == 1) {
      xlog::Printf("using one thread to stay within the memory limit");
    } else {
      xlog::Printf("using %d threads to stay within the memory limit", int(p->workers));
    }
  }
  const int32_t dict = p->dictCap;
  while (compressionMemory(*p) > limit) {
    int32_t d = smallerDict(p->dictCap);
    if (d == 0) {
      return xio::Error::Errorf("the memory limit of %s is too low: compression needs %s at least",
                                mib(limit).c_str(), mib(compressionMemory(*p)).c_str());
    }
    p->dictCap = d;
  }
  if (p->dictCap != dict) {
    xlog::Printf("reduced the dictionary from %s to %s to stay within the memory limit of %s",
                 dictText(dict).c_str(), dictText(p->dictCap).c_str(), mib(limit).c_str());
  }
  return xio::Error();
}
