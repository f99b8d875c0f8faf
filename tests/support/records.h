// Hand-made transformation records for the decoder tests.
#pragma once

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

}  // namespace fic::test
