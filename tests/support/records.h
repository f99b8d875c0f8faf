// Hand-made transformation records for the tests.
#pragma once

#include <bit>
#include <cstdint>

#include "codec/model.h"

namespace fic::test {

inline KRecord Rec(int size, int rx, int ry, int dx, int dy, int k, float s, float o) {
  KRecord r;
  r.RangeSize = static_cast<std::uint16_t>(size);
  r.RangeX = static_cast<std::uint16_t>(rx);
  r.RangeY = static_cast<std::uint16_t>(ry);
  r.DomainX = static_cast<std::uint16_t>(dx);
  r.DomainY = static_cast<std::uint16_t>(dy);
  r.Transform = static_cast<std::uint8_t>(k);
  r.S = s;
  r.O = o;
  return r;
}

// Field by field and bit for bit: a grey mark or a fit may be a NaN, which compares unequal
// to itself.
inline bool SameBits(const KRecord& a, const KRecord& b) {
  return a.RangeSize == b.RangeSize && a.RangeX == b.RangeX && a.RangeY == b.RangeY &&
         a.DomainX == b.DomainX && a.DomainY == b.DomainY && a.Transform == b.Transform &&
         std::bit_cast<std::uint32_t>(a.S) == std::bit_cast<std::uint32_t>(b.S) &&
         std::bit_cast<std::uint32_t>(a.O) == std::bit_cast<std::uint32_t>(b.O);
}

inline bool SameBits(const DKMatrix& a, const DKMatrix& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!SameBits(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace fic::test
