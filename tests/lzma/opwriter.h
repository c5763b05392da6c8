// Test helper: encodes chosen operations with the model's codecs, the way
// the coding of one operation is defined, so that tests can build streams
// with exactly the literals, matches and end markers they need.
#pragma once

#include <memory>
#include <vector>

#include "internal/xio/bytes.h"
#include "internal/xio/fatal.h"
#include "lzma/rangecodec.h"
#include "lzma/state.h"

namespace lzma {

class opWriter {
 public:
  explicit opWriter(Properties p = {3, 0, 2}) : e_(newRangeEncoder(&out_)), s_(newState(p)) {}

  void literal(uint8_t b) {
    stateIndex si = s_->states(pos());
    ok(e_.EncodeBit(0, s_->isMatch[si.index]));
    uint8_t prev = byteAt(1);
    uint8_t mb = byteAt(int64_t{s_->rep[0]} + 1);
    ok(s_->litCodec.Encode(e_, b, si.state, mb, s_->litState(prev, pos())));
    s_->updateStateLiteral();
    data_.push_back(b);
  }

  // A match of n bytes from dist back, coded with the lowest repeat index
  // that holds the distance (n = 1 must be a short repeat of rep[0]).
  void match(int64_t dist, int32_t n) {
    uint32_t d = static_cast<uint32_t>(dist - 1);
    int g = -1;
    for (int i = 0; i < 4; i++) {
      if (s_->rep[i] == d) {
        g = i;
        break;
      }
    }
    code(d, n, g);
    for (int32_t i = 0; i < n; i++) data_.push_back(byteAt(dist));
  }

  // The end-of-stream marker.
  void eos() { code(0xFFFFFFFF, 2, -1); }

  std::vector<uint8_t> finish() {
    ok(e_.Close());
    auto b = out_.Bytes();
    return {b.begin(), b.end()};
  }
  // Ends the current range-coded stream and starts a new one that continues
  // with the same state and data, as consecutive LZMA2 chunks do.
  std::vector<uint8_t> finishAndRestart() {
    std::vector<uint8_t> b = finish();
    out_.Reset();
    e_ = newRangeEncoder(&out_);
    return b;
  }
  // Ends the current range-coded stream and starts a new one with a fresh
  // state of properties p over the same data, as an LZMA2 chunk with new
  // properties does.
  std::vector<uint8_t> finishAndReset(Properties p) {
    std::vector<uint8_t> b = finishAndRestart();
    s_ = newState(p);
    return b;
  }
  // The bytes the operations so far produce.
  const std::vector<uint8_t>& data() const { return data_; }
  const struct state& st() const { return *s_; }

 private:
  static void ok(const xio::Error& err) {
    if (err) xio::Panicf("opWriter: %s", err.c_str());
  }
  int64_t pos() const { return static_cast<int64_t>(data_.size()); }
  uint8_t byteAt(int64_t dist) const {
    return dist >= 1 && dist <= pos() ? data_[data_.size() - static_cast<size_t>(dist)] : 0;
  }

  void code(uint32_t d, int32_t n, int g) {
    struct state& s = *s_;
    stateIndex si = s.states(pos());
    ok(e_.EncodeBit(1, s.isMatch[si.index]));
    if (g < 0) {
      ok(e_.EncodeBit(0, s.isRep[si.state]));
      s.rep[3] = s.rep[2];
      s.rep[2] = s.rep[1];
      s.rep[1] = s.rep[0];
      s.rep[0] = d;
      s.updateStateMatch();
      ok(s.lenCodec.Encode(e_, static_cast<uint32_t>(n - 2), si.posState));
      ok(s.distCodec.Encode(e_, d, static_cast<uint32_t>(n - 2)));
      return;
    }
    ok(e_.EncodeBit(1, s.isRep[si.state]));
    ok(e_.EncodeBit(g != 0, s.isRepG0[si.state]));
    if (g == 0) {
      ok(e_.EncodeBit(n != 1, s.isRepG0Long[si.index]));
      if (n == 1) {
        s.updateStateShortRep();
        return;
      }
    } else {
      ok(e_.EncodeBit(g != 1, s.isRepG1[si.state]));
      if (g > 1) ok(e_.EncodeBit(g != 2, s.isRepG2[si.state]));
      for (int i = g; i > 0; i--) s.rep[i] = s.rep[i - 1];
      s.rep[0] = d;
    }
    s.updateStateRep();
    ok(s.repLenCodec.Encode(e_, static_cast<uint32_t>(n - 2), si.posState));
  }

  xio::BytesBuffer out_;
  rangeEncoder e_;
  std::unique_ptr<struct state> s_;
  std::vector<uint8_t> data_;
};

}  // namespace lzma
