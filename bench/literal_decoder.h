// The decoder exactly as its description reads, for the benchmark only: planes and blocks as
// arrays of columns, each column its own array; one working plane, filled pixel by pixel every
// pass; per record a fresh shrunk block and a fresh turned block, the pixel formula rounded
// first and clamped after, and the working plane copied back pixel by pixel. It measures what
// the fast decoder is compared against when it is said to be so many times faster than a
// straightforward decoder; the tests use fic::DecompressChannelReference, which gives the same
// bytes with one buffer per block.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "codec/block_ops.h"
#include "codec/decoder.h"
#include "codec/model.h"

namespace fic::bench {

using Columns = std::vector<std::vector<std::uint8_t>>;

inline Columns ToColumns(const DIMatrix& plane) {
  Columns c(plane.Side(), std::vector<std::uint8_t>(plane.Side()));
  for (int x = 0; x < plane.Side(); ++x)
    for (int y = 0; y < plane.Side(); ++y) c[x][y] = plane[x][y];
  return c;
}

inline DIMatrix FromColumns(const Columns& c) {
  DIMatrix plane(static_cast<int>(c.size()));
  for (int x = 0; x < plane.Side(); ++x)
    for (int y = 0; y < plane.Side(); ++y) plane[x][y] = c[x][y];
  return plane;
}

inline Columns LiteralShrink(int x, int y, int n, const Columns& p) {
  Columns b(n, std::vector<std::uint8_t>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      b[i][j] = static_cast<std::uint8_t>((p[x + 2 * i][y + 2 * j] + p[x + 2 * i + 1][y + 2 * j] +
                                           p[x + 2 * i][y + 2 * j + 1] + p[x + 2 * i + 1][y + 2 * j + 1]) >> 2);
  return b;
}

inline Columns LiteralTransform(const Columns& s, std::uint8_t k) {
  const int n = static_cast<int>(s.size());
  Columns t(n, std::vector<std::uint8_t>(n));
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) {
      int sx = 0, sy = 0;
      if (IsometrySource(k, n - 1, x, y, sx, sy)) t[x][y] = s[sx][sy];
    }
  return t;
}

// Valid lists only (every record inside the picture, S and O finite), as the description asks.
inline void DecompressChannelLiteral(const DKMatrix& list, Columns& plane, std::int32_t zoom,
                                     std::int32_t iterations) {
  const int N = static_cast<int>(plane.size());
  Columns work(N, std::vector<std::uint8_t>(N));
  for (std::int32_t pass = 0; pass <= iterations; ++pass) {
    for (int x = 0; x < N; ++x)
      for (int y = 0; y < N; ++y) work[x][y] = plane[x][y];
    for (std::size_t i = 1; i < list.size(); ++i) {
      const KRecord& r = list[i];
      const int n = r.RangeSize * zoom;
      const Columns d = LiteralTransform(LiteralShrink(r.DomainX * zoom, r.DomainY * zoom, n, plane), r.Transform);
      for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v) {
          const long double t = static_cast<long double>(d[u][v]) * r.S + r.O;
          long long value = std::llrintl(t);
          if (value < 0) value = 0;
          if (value >= 255) value = 255;
          work[r.RangeX * zoom + u][r.RangeY * zoom + v] = static_cast<std::uint8_t>(value);
        }
    }
    for (int x = 0; x < N; ++x)
      for (int y = 0; y < N; ++y) plane[x][y] = work[x][y];
  }
}

}  // namespace fic::bench
