/*
 * Sets up a rolling hash with an empty window of n zeroed slots, stopping the program when n is
 * below 1.
 */
#include "internal/hash/cyclic_poly.h"

#include "internal/xio/fatal.h"

namespace hash {

CyclicPoly::CyclicPoly(int32_t n) : n_(n) {
  if (n < 1) xio::Panicf("argument n must be positive");
  p_.assign(static_cast<size_t>(n), 0);
}

std::unique_ptr<CyclicPoly> NewCyclicPoly(int32_t n) {
  if (n < 1) xio::Panicf("argument n must be positive");
  return std::make_unique<CyclicPoly>(n);
}

}  // namespace hash
