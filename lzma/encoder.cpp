/*
 * Turns buffered input into range-coded literals and matches. Write fills the dictionary and, when
 * it is full, runs compress, which takes an operation from the matcher, codes it and only then
 * discards its bytes from the lookahead. Near the end of the output allowance an operation is
 * first tried on a scratch state, so that a refusal leaves coder state, range encoder and
 * dictionary in step. Close drains the lookahead and flushes; Reopen carries on with a new range
 * encoder.
 */
#include "lzma/encoder.h"

#include "internal/xio/fatal.h"
#include "lzma/bytewriter.h"

namespace lzma {

xio::Result<std::unique_ptr<encoder>> newEncoder(xio::ByteWriter* bw, std::unique_ptr<lzma::state> st,
                                                 std::unique_ptr<encoderDict> dict, encoderFlags flags) {
  auto e = std::make_unique<encoder>();
  e->dict = std::move(dict);
  e->state = std::move(st);
  e->re = newRangeEncoder(bw);
  e->marker = (static_cast<uint32_t>(flags) & static_cast<uint32_t>(encoderFlags::eosMarker)) != 0;
  e->start = e->dict->Pos();
  e->margin = opLenMargin + (e->marker ? 5 : 0);
  e->dict->Matcher()->SetState(e->state.get());
  return {std::move(e), xio::Error()};
}

void encoder::Reopen(xio::ByteWriter* bw) {
  re = newRangeEncoder(bw);
  start = dict->Pos();
}

xio::IOResult encoder::Write(std::span<const uint8_t> p) {
  size_t n = 0;
  for (;;) {
    auto r = dict->Write(p.subspan(n));
    n += r.n;
    // Only a full dictionary leads on to coding; success or another failure ends the loop.
    if (r.err != ErrNoSpace) return {n, r.err};
    if (xio::Error err = compress(compressFlags::none)) return {n, err};
  }
}

xio::Error encoder::compress(compressFlags flags) {
  // Holding back 272 bytes keeps a longest match visible to the matcher until the final drain.
  int32_t keep = flags == compressFlags::all ? 0 : maxMatchLen - 1;
  matcher* m = dict->Matcher();
  while (dict->Buffered() > keep) {
    operation op = m->NextOp(state->rep);
    if (xio::Error err = writeOp(op)) return err;
    // Follows the coding because the contexts are read relative to the head, which this moves. A
    // refused operation never gets here, so its bytes stay buffered.
    dict->Discard(Len(op));
  }
  return xio::Error();
}

namespace {

// A sink that takes every byte and keeps none.
class discardWriter : public xio::ByteWriter {
 public:
  xio::IOResult Write(std::span<const uint8_t> p) override { return {p.size(), xio::Error()}; }

 protected:
  xio::Error WriteByteSlow(uint8_t) override { return xio::Error(); }
};

}  // namespace

bool encoder::fits(const operation& op) {
  if (!trial_) trial_ = cloneState(*state);
  else trial_->deepcopy(*state);
  discardWriter discard;
  // Starts from what the real sink still allows, so Available() runs down as it would there.
  LimitedByteWriter counter(&discard, re.lbw->N);
  rangeEncoder saved = re;
  re.lbw = &counter;
  std::swap(state, trial_);
  xio::Error err;
  if (const lit* l = std::get_if<lit>(&op)) err = writeLiteral(*l);
  else if (const match* m = std::get_if<match>(&op)) err = writeMatch(*m);
  if (!err && marker) err = writeMatch(eosMatch);
  bool ok = !err && re.Available() >= closeBytes;
  // Swapping back drops the trial's adapted probabilities and rep distances; restoring re also
  // takes the local counter out of it before it goes out of scope.
  std::swap(state, trial_);
  re = saved;
  return ok;
}

xio::Error encoder::writeOp(const operation& op) {
  if (re.Available() < margin) return ErrLimit;
  // Far from the limit no operation can run short; near it, one is tried
  // first, so that a chunk never ends in an operation coded in part.
  if (re.Available() < safeAvailable() && !fits(op)) return ErrLimit;
  if (const lit* l = std::get_if<lit>(&op)) return writeLiteral(*l);
  if (const match* m = std::get_if<match>(&op)) return writeMatch(*m);
  xio::Panicf("unexpected operation");
}

// The operations are coded without a test per bit: the range encoder keeps
// the first failure of its output, tested once the operation is coded.
xio::Error encoder::writeLiteral(lit l) {
  lzma::state& s = *state;
  int64_t pos = dict->Pos();
  stateIndex si = s.states(pos);
  re.encode(0, s.isMatch[si.index]);
  uint8_t prev = dict->ByteAt(1);
  // The reps hold distance minus one, hence the + 1.
  uint8_t mb = dict->ByteAt(int64_t{s.rep[0]} + 1);
  s.litCodec.Encode(re, l.b, si.state, mb, s.litState(prev, pos));
  s.updateStateLiteral();
  return re.err;
}

xio::Error encoder::writeMatch(match m) {
  lzma::state& s = *state;
  if (m.distance < minDistance || m.distance > (int64_t{1} << 32)) {
    xio::Panicf("match distance %lld out of range", static_cast<long long>(m.distance));
  }
  uint32_t dist = static_cast<uint32_t>(m.distance - minDistance);
  if (m.n < minMatchLen || m.n > maxMatchLen) {
    // A single byte can be coded only as a repeat of the latest distance; l then wraps below, but
    // that path returns without using it.
    if (!(m.n == 1 && dist == s.rep[0])) {
      xio::Panicf("match length %d out of range; dist %u rep[0] %u", m.n, dist, s.rep[0]);
    }
  }
  // Taken before the state update, as the flags and lengths are coded under the state that
  // precedes this match.
  stateIndex si = s.states(dict->Pos());
  re.encode(1, s.isMatch[si.index]);
  int g = 0;
  while (g < 4 && s.rep[g] != dist) g++;
  uint32_t l = static_cast<uint32_t>(m.n - minMatchLen);
  if (g == 4) {
    re.encode(0, s.isRep[si.state]);
    s.rep[3] = s.rep[2];
    s.rep[2] = s.rep[1];
    s.rep[1] = s.rep[0];
    s.rep[0] = dist;
    s.updateStateMatch();
    if (xio::Error err = s.lenCodec.Encode(re, l, si.posState)) return err;
    return s.distCodec.Encode(re, dist, l);
  }
  re.encode(1, s.isRep[si.state]);
  if (g == 0) {
    re.encode(0, s.isRepG0[si.state]);
    if (m.n == 1) {
      re.encode(0, s.isRepG0Long[si.index]);
      s.updateStateShortRep();
      return re.err;
    }
    re.encode(1, s.isRepG0Long[si.index]);
  } else {
    re.encode(1, s.isRepG0[si.state]);
    if (g == 1) {
      re.encode(0, s.isRepG1[si.state]);
    } else {
      re.encode(1, s.isRepG1[si.state]);
      re.encode(uint32_t(g - 2), s.isRepG2[si.state]);
      // The used distance moves to the front: a, b, c, d becomes d, a, b, c for g = 3, but c, a,
      // b, d for g = 2, where rep[3] stays.
      if (g == 3) s.rep[3] = s.rep[2];
      s.rep[2] = s.rep[1];
    }
    s.rep[1] = s.rep[0];
    s.rep[0] = dist;
  }
  s.updateStateRep();
  return s.repLenCodec.Encode(re, l, si.posState);
}

xio::Error encoder::Close() {
  xio::Error err = compress(compressFlags::all);
  // Running out of allowance still lets the stream end properly: writeOp refuses operations that
  // would use up the room for marker and flush.
  if (err && err != ErrLimit) return err;
  if (marker) {
    if (xio::Error e = writeMatch(eosMatch)) return e;
  }
  return re.Close();
}

}  // namespace lzma
