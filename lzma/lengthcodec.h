// Codes match lengths minus minMatchLen (0..271) in three ranges: 0-7 and
// 8-15 with 3-bit trees per position state, 16-271 with one 8-bit tree.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "internal/xio/io.h"
#include "lzma/prob.h"
#include "lzma/treecodecs.h"

namespace lzma {

// The largest length code: maxMatchLen - minMatchLen.
constexpr uint32_t maxLenCode = 271;

// Where the probabilities of a length codec lie, from its first one.
namespace lenOffset {
constexpr size_t choice = 0;                // 2: choice[0], choice[1]
constexpr size_t low = 2;                   // 16 trees of 8, one per position state
constexpr size_t mid = low + 16 * 8;        // 16 trees of 8
constexpr size_t high = mid + 16 * 8;       // one tree of 256
constexpr size_t size = high + 256;         // 514 probabilities in all
}  // namespace lenOffset

// A view of lenOffset::size probabilities: inside a coder state it views
// the state's flat array; a codec made on its own gets storage of its own
// from init.
struct lengthCodec {
  std::span<prob, 2> choice{static_cast<prob*>(nullptr), 2};
  std::array<treeCodec, 16> low;
  std::array<treeCodec, 16> mid;
  treeCodec high;

  // Sets every probability to probInit (the choices and fresh trees).
  void init();
  // Views the lenOffset::size probabilities at p.
  void bind(prob* p);
  // Codes l = length - 2 for posState; l > 271 fails with
  // "lengthCodec.Encode: l out of range" before anything is coded.
  xio::Error Encode(rangeEncoder& e, uint32_t l, uint32_t posState);
  // Decodes l (0..271).
  xio::Result<uint32_t> Decode(rangeDecoder& d, uint32_t posState);
  // Copies the probabilities of src; copying onto itself does nothing.
  void deepcopy(const lengthCodec& src) {
    if (choice.data() != src.choice.data()) std::copy_n(src.choice.data(), lenOffset::size, choice.data());
  }

 private:
  std::shared_ptr<prob[]> own_;
};

}  // namespace lzma
