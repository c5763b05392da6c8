// The price-based parser's match finder runs the batch of insertions after
// the one asked for ahead of time, and undoes it when the caller skips those
// positions: what it reports must be what a finder that never runs ahead
// reports, for a caller that skips after long matches as the parser does.
#include "lzma/btfinder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lzma/operation.h"
#include "lzma/optimal.h"
#include "tests/lzma/lzma2_testutil.h"

namespace lzma {
namespace {

using namespace lzma::testing;

// Copies from earlier places (some longer than the nice length, some from
// beyond the dictionary), runs, and noise of three letters, whose four-byte
// prefixes repeat within a few positions and so share trees within batches.
Bytes finderSample(size_t size, int32_t dictCap) {
  Bytes data(size);
  uint32_t x = 987654321;
  for (size_t i = 0; i < data.size(); i++) {
    x = x * 1103515245u + 12345u;
    const uint32_t kind = x >> 28;
    if (i > 300 && kind < 6) {
      size_t from = i - 1 - (x >> 6) % std::min<size_t>(i - 1, static_cast<size_t>(dictCap) + 2000);
      size_t n = kind < 3 ? 64 + (x >> 3) % 60 : 4 + (x >> 3) % 40;
      for (size_t k = 0; k < n && i < data.size(); k++, i++) data[i] = data[from + k];
      i--;
    } else if (kind == 6) {
      size_t n = (x >> 4) % 500;
      for (size_t k = 0; k < n && i < data.size(); k++, i++) data[i] = static_cast<uint8_t>(x >> 20);
      i--;
    } else {
      data[i] = static_cast<uint8_t>('a' + (x >> 16) % 3);
    }
  }
  return data;
}

TEST(Finder, RunningAheadReportsWhatSearchingInTurnDoes) {
  for (int32_t dictCap : {1 << 12, 1 << 16}) {
    SCOPED_TRACE("dictionary of " + std::to_string(dictCap) + " bytes");
    const Bytes data = finderSample(400000, dictCap);
    const int64_t size = static_cast<int64_t>(data.size());
    const parserParams p = parserParamsFor(dictCap);
    auto ahead = btFinder::make(dictCap, p.depth, p.niceLen);
    auto inTurn = btFinder::make(dictCap, p.depth, p.niceLen);
    ASSERT_FALSE(ahead.err);
    ASSERT_FALSE(inTurn.err);
    const ringView r{data.data(), size};
    std::vector<matchPair> a(maxMatchPairs), b(maxMatchPairs);
    int64_t skips = 0;
    for (int64_t pos = 0; pos + 4 <= size;) {
      // The second finder's lookahead is too short for a batch after the
      // one at pos to see a full match length, so it never runs one ahead.
      const int64_t shortEnd = std::min<int64_t>(size, pos + maxMatchLen + 15);
      const int na = ahead.value->Find(r, pos, size, a.data());
      const int nb = inTurn.value->Find(r, pos, shortEnd, b.data());
      ASSERT_EQ(na, nb) << "at " << pos;
      for (int k = 0; k < na; k++) {
        ASSERT_EQ(a[k].len, b[k].len) << "pair " << k << " at " << pos;
        ASSERT_EQ(a[k].dist, b[k].dist) << "pair " << k << " at " << pos;
      }
      // As the parser does: past a long match only its last positions are
      // indexed.
      if (na > 0 && a[na - 1].len >= static_cast<uint32_t>(p.niceLen)) {
        ahead.value->Skip(pos + a[na - 1].len - 32, size);
        inTurn.value->Skip(pos + a[na - 1].len - 32, size);
        pos += a[na - 1].len;
        skips++;
      } else {
        pos++;
      }
    }
    EXPECT_GT(skips, 100);
  }
}

}  // namespace
}  // namespace lzma
