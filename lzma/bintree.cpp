/*
 * Finds matches by keeping recent four-byte words in a ring of nodes that also form a sorted tree,
 * linked by index. Write passes each byte to WriteByte, which evicts the slot's old word before
 * adding the new one. NextOp looks up the lookahead's word and walks outward from it to choose a
 * literal or a match. The dictionary must be set before NextOp and advance with the bytes written
 * here, since distances come from ring slots.
 */
#include "lzma/bintree.h"

#include <cstdlib>

#include "internal/xio/fatal.h"
#include "lzma/encoderdict.h"

namespace lzma {

namespace {

// The first four bytes of a as a big-endian value, missing bytes as 0.
uint32_t xval(std::span<const uint8_t> a) {
  // Four rounds run whatever the length, so short input is padded at the low end: bytes 01 02 give
  // 0x01020000.
  uint32_t x = 0;
  for (size_t i = 0; i < 4; i++) {
    x <<= 8;
    if (i < a.size()) x |= a[i];
  }
  return x;
}

}  // namespace

binTree::binTree(uint32_t capacity)
    : nodes(allocTable<node>(capacity)), n(capacity) {}

xio::Result<std::unique_ptr<binTree>> binTree::New(int32_t capacity) {
  if (capacity < 1) return {nullptr, xio::Error::New("newBinTree: capacity must be larger than zero")};
  std::unique_ptr<binTree> t(new binTree(static_cast<uint32_t>(capacity)));
  if (!t->nodes) return {nullptr, xio::Error::Errorf("newBinTree: cannot allocate %d nodes", capacity)};
  return {std::move(t), xio::Error()};
}

xio::Result<std::unique_ptr<binTree>> newBinTree(int32_t capacity) { return binTree::New(capacity); }

xio::IOResult binTree::Write(std::span<const uint8_t> p) {
  for (uint8_t c : p) WriteByte(c);
  return {p.size(), xio::Error()};
}

void binTree::WriteByte(uint8_t c) {
  x = (x << 8) | c;
  hoff++;
  // hoff is the position of the word's first byte; from -4, three bytes stop here and the fourth
  // completes the first word at 0.
  if (hoff < 0) return;
  uint32_t v = front;
  // On the first pass hoff equals front and the slot is unused. After the wrap (n = 8: hoff 8,
  // front 0) it holds the oldest word, which must be unlinked before being overwritten.
  if (hoff > static_cast<int64_t>(v)) remove(v);
  nodes[v].x = x;
  add(v);
  if (++front == n) front = 0;
}

uint32_t* binTree::link(uint32_t v) {
  uint32_t p = nodes[v].p;
  if (p == null) return &root;
  return nodes[p].l == v ? &nodes[p].l : &nodes[p].r;
}

void binTree::add(uint32_t v) {
  node& nv = nodes[v];
  nv.l = null;
  nv.r = null;
  nv.s = null;
  if (root == null) {
    root = v;
    nv.p = null;
    return;
  }
  uint32_t u = root;
  for (;;) {
    node& nu = nodes[u];
    if (nu.x == nv.x) {
      // v takes u's place in the tree; u heads v's list of older words.
      nv.p = nu.p;
      nv.l = nu.l;
      nv.r = nu.r;
      *link(u) = v;
      if (nv.l != null) nodes[nv.l].p = v;
      if (nv.r != null) nodes[nv.r].p = v;
      nv.s = u;
      // Must come after link(u), which needs u's old parent. u keeps its s, so the older words
      // stay chained behind it.
      nu.p = v;
      nu.l = null;
      nu.r = listMark;
      return;
    }
    uint32_t* child = nu.x < nv.x ? &nu.r : &nu.l;
    if (*child == null) {
      *child = v;
      nv.p = u;
      return;
    }
    u = *child;
  }
}

void binTree::remove(uint32_t v) {
  node& nv = nodes[v];
  if (nv.r == listMark) {
    // A list node: unlink it from the newer node before it.
    nodes[nv.p].s = nv.s;
    if (nv.s != null) nodes[nv.s].p = nv.p;
    return;
  }
  if (nv.s != null) {
    // The next older word of the list takes v's place in the tree.
    uint32_t w = nv.s;
    node& nw = nodes[w];
    nw.p = nv.p;
    nw.l = nv.l;
    nw.r = nv.r;
    *link(v) = w;
    if (nw.l != null) nodes[nw.l].p = w;
    if (nw.r != null) nodes[nw.r].p = w;
    return;
  }
  uint32_t p = nv.p;
  uint32_t* lk = link(v);
  if (nv.l == null) {
    *lk = nv.r;
    if (nv.r != null) nodes[nv.r].p = p;
    return;
  }
  if (nv.r == null) {
    *lk = nv.l;
    nodes[nv.l].p = p;
    return;
  }
  uint32_t l = nv.l, r = nv.r;
  if (nodes[l].r == null) {
    nodes[l].r = r;
    nodes[r].p = l;
    nodes[l].p = p;
    *lk = l;
    return;
  }
  // Replace v by its in-order predecessor u, the rightmost node below l.
  uint32_t u = nodes[l].r;
  while (nodes[u].r != null) u = nodes[u].r;
  // u has no right child, so its left subtree can take its place; this must precede the
  // overwriting of u's links.
  uint32_t up = nodes[u].p;
  nodes[up].r = nodes[u].l;
  if (nodes[u].l != null) nodes[nodes[u].l].p = up;
  nodes[u].l = l;
  nodes[u].r = r;
  nodes[l].p = u;
  nodes[r].p = u;
  nodes[u].p = p;
  *lk = u;
}

std::pair<uint32_t, uint32_t> binTree::search(uint32_t v, uint32_t xv) const {
  uint32_t a = null, b = null;
  while (v != null) {
    const node& nv = nodes[v];
    if (nv.x == xv) return {v, v};
    if (nv.x < xv) {
      a = v;
      v = nv.r;
    } else {
      b = v;
      v = nv.l;
    }
  }
  return {a, b};
}

uint32_t binTree::min(uint32_t v) const {
  if (v == null) return null;
  while (nodes[v].l != null) v = nodes[v].l;
  return v;
}

uint32_t binTree::max(uint32_t v) const {
  if (v == null) return null;
  while (nodes[v].r != null) v = nodes[v].r;
  return v;
}

// Without a right subtree, climbs to the first ancestor reached from its left side, or null for
// the largest word. v must be a tree node: listMark would be used as an index.
uint32_t binTree::succ(uint32_t v) const {
  if (nodes[v].r != null) return min(nodes[v].r);
  uint32_t p = nodes[v].p;
  while (p != null && nodes[p].r == v) {
    v = p;
    p = nodes[p].p;
  }
  return p;
}

uint32_t binTree::pred(uint32_t v) const {
  if (nodes[v].l != null) return max(nodes[v].l);
  uint32_t p = nodes[v].p;
  while (p != null && nodes[p].l == v) {
    v = p;
    p = nodes[p].p;
  }
  return p;
}

int64_t binTree::distance(uint32_t v) const {
  // front is the slot written next, so the newest word has d = 1 and distance 4. With n = 8, front
  // = 2, v = 6, d goes from -4 to 4 and the result is 7.
  int64_t d = static_cast<int64_t>(front) - static_cast<int64_t>(v);
  if (d <= 0) d += n;
  return d + 3;
}

bool binTree::tryCandidate(candidate& m, int64_t dist, const matchParams& mp, bool& stop) {
  if (dist > dict->DictLen()) return false;
  int32_t k = m.n;
  // A candidate differing at byte k - 1 cannot reach length k, so MatchLen is spared. In a sorted
  // walk the shared word prefix cannot grow again, hence stopShorter.
  if (k > 0 && dict->HistoryByte(dist, k - 1) != data[static_cast<size_t>(k - 1)]) {
    stop = mp.stopShorter;
    return false;
  }
  int32_t len = dict->MatchLen(dist, data);
  if (len == 0) {
    stop = mp.stopShorter;
    return false;
  }
  // A single byte can be coded as a match only at the latest distance; rep holds distances minus
  // one.
  if (len == 1 && static_cast<uint32_t>(dist - 1) != mp.rep[0]) return false;
  if (len < k || (len == k && dist >= m.dist)) return false;
  m.dist = dist;
  m.n = len;
  return len >= mp.nAccept;
}

operation binTree::NextOp(std::array<uint32_t, 4> rep) {
  data = dict->Lookahead(scratch);
  if (data.empty()) xio::Panicf("no data in buffer");
  matchParams mp{rep, maxMatchLen, 32, false};
  candidate m;
  // Each probe counts against the budget; true when the search is over.
  auto probe = [&](int64_t dist, bool& stop) {
    if (mp.check <= 0) return true;
    mp.check--;
    return tryCandidate(m, dist, mp, stop);
  };
  bool stop = false;
  bool done = false;
  // Words starting this close to the head are still incomplete, so the tree cannot supply them.
  for (int64_t dist : {3, 2, 1}) {
    if ((done = probe(dist, stop))) break;
  }
  if (!done) {
    uint32_t xv = xval(data);
    auto [u, v] = search(root, xv);
    if (u == v) {
      // The words equal to the lookahead's first four bytes, newest first.
      for (uint32_t w = u; w != null && !done; w = nodes[w].s) done = probe(distance(w), stop);
      // An equal word already covers a lookahead of four bytes or fewer. An empty tree also gives
      // u == v, both null, and pred must not index with that.
      if (data.size() > 4 && u != null && !done) {
        u = pred(u);
        v = succ(v);
      } else {
        done = true;
      }
    }
    mp.stopShorter = true;
    stop = false;
    for (uint32_t w = v; w != null && !done && !stop; w = succ(w)) done = probe(distance(w), stop);
    // The end of the upward walk must not cancel the downward one; done and the budget carry over.
    stop = false;
    for (uint32_t w = u; w != null && !done && !stop; w = pred(w)) done = probe(distance(w), stop);
  }
  if (m.n == 0) return lit{data[0]};
  return match{m.dist, m.n};
}

}  // namespace lzma
