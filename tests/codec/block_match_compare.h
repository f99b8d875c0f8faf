// Bit-for-bit comparison of search results, shared by the search tests.
#pragma once

#include <bit>
#include <cstdint>
#include <string>

#include "codec/search.h"

namespace fic::test {

// Compares two search results down to the bits of their floats and describes one for a failure
// message, with floats as 32-bit patterns, so that values which look alike in decimals can still
// be told apart.
inline std::string Describe(const BlockMatch& m) {
  return "error " + std::to_string(std::bit_cast<std::uint32_t>(m.Error)) + " s " +
         std::to_string(std::bit_cast<std::uint32_t>(m.S)) + " o " +
         std::to_string(std::bit_cast<std::uint32_t>(m.O)) + " at " + std::to_string(m.DomainX) +
         "," + std::to_string(m.DomainY) + " k " + std::to_string(m.Transform);
}

// Stricter than == in one way and looser in another: 0.0f and -0.0f differ here, while a NaN
// equals a NaN of the same pattern.
inline bool SameBits(const BlockMatch& a, const BlockMatch& b) {
  return std::bit_cast<std::uint32_t>(a.Error) == std::bit_cast<std::uint32_t>(b.Error) &&
         std::bit_cast<std::uint32_t>(a.S) == std::bit_cast<std::uint32_t>(b.S) &&
         std::bit_cast<std::uint32_t>(a.O) == std::bit_cast<std::uint32_t>(b.O) &&
         a.DomainX == b.DomainX && a.DomainY == b.DomainY && a.Transform == b.Transform;
}

}  // namespace fic::test
