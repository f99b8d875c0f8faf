#include "codec/search_bound.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "codec/block_ops.h"
#include "codec/cancelled.h"

namespace fic {

// Rows of the prefix sums between asking for a cancel: some milliseconds at the largest sides.
constexpr int kCancelRows = 64;

BoxSums::BoxSums(const DIMatrix& plane, const std::atomic<bool>* cancel) {
  const int M = plane.Side() - 1;  // side of S
  if (M < 1) return;
  for (int c = 0; c < 4; ++c) {
    const int p = c >> 1, q = c & 1;
    const int A = (M - p + 1) / 2, B = (M - q + 1) / 2;
    rows_[c] = A + 1;
    cols_[c] = B + 1;
    sum_[c].resize(static_cast<std::size_t>(A + 1) * (B + 1));
    sq_[c].resize(sum_[c].size());
    for (int a = 0; a < A; ++a) {
      if (a % kCancelRows == 0) ThrowIfCancelled(cancel);
      const int u = 2 * a + p;
      const std::uint8_t* c0 = plane[u];
      const std::uint8_t* c1 = plane[u + 1];
      std::uint32_t row = 0;
      std::uint64_t rowSq = 0;
      const std::size_t above = static_cast<std::size_t>(a) * (B + 1);
      const std::size_t here = above + (B + 1);
      for (int b = 0; b < B; ++b) {
        const int v = 2 * b + q;
        const std::uint32_t s = (c0[v] + c1[v] + c0[v + 1] + c1[v + 1]) >> 2;
        row += s;
        rowSq += static_cast<std::uint64_t>(s) * s;
        sum_[c][here + b + 1] = sum_[c][above + b + 1] + row;
        sq_[c][here + b + 1] = sq_[c][above + b + 1] + rowSq;
      }
    }
  }
}

std::array<int, 4> IsometryRowsSource(std::uint8_t k, int R, int rows) {
  // The rows form a rectangle and an isometry takes rectangles to rectangles: its corners'
  // sources span the whole source.
  const int m = R - 1;
  std::array<int, 4> rect{R, 0, R, 0};
  for (const auto& [i, j] : {std::pair{0, 0}, std::pair{0, m}, std::pair{rows - 1, 0}, std::pair{rows - 1, m}}) {
    int sx = 0, sy = 0;
    IsometrySource(k, m, i, j, sx, sy);
    rect = {std::min(rect[0], sx), std::max(rect[1], sx + 1), std::min(rect[2], sy), std::max(rect[3], sy + 1)};
  }
  return rect;
}

void BoxSums::GridSquares(int x, int step, int count, int g, int h, std::uint64_t* out) const {
  if (count <= 0) return;
  // Every position v a start of the column takes a sub-block at, and per position the squares of
  // the g sub-blocks at (x + 2 a h, v) added up; a start's sum then takes g of these.
  const int reach = (count - 1) * step + 2 * (g - 1) * h + 1;
  std::vector<std::uint64_t> across(static_cast<std::size_t>(reach), 0);
  for (int a = 0; a < g; ++a) {
    const int u = x + 2 * a * h;
    for (int q = 0; q < 2; ++q) {
      const int c = 2 * (u & 1) + q;
      const std::size_t w = static_cast<std::size_t>(cols_[c]);
      const std::uint32_t* top = sum_[c].data() + static_cast<std::size_t>(u >> 1) * w;
      const std::uint32_t* bottom = top + static_cast<std::size_t>(h) * w;
      std::uint64_t* at = across.data() + q;
      // Position v = 2 b + q; the boxes wrap modulo 2^32 like Sum's, and the true sums fit.
      for (int b = 0; 2 * b + q < reach; ++b) {
        const std::uint64_t cell = bottom[b + h] - top[b + h] - bottom[b] + top[b];
        at[2 * b] += cell * cell;
      }
    }
  }
  std::fill(out, out + count, std::uint64_t{0});
  for (int b = 0; b < g; ++b) {
    const std::uint64_t* from = across.data() + 2 * b * h;
    for (int i = 0; i < count; ++i) out[i] += from[static_cast<std::size_t>(i) * step];
  }
}

std::size_t BoxSums::Bytes() const {
  std::size_t bytes = 0;
  for (int c = 0; c < 4; ++c) bytes += sum_[c].size() * sizeof(std::uint32_t) + sq_[c].size() * sizeof(std::uint64_t);
  return bytes;
}

namespace {

// sqrt(num / h^2) for an exact integer num >= 0.
double RootOver(__int128 num, int h) {
  if (num <= 0) return 0.0;
  return std::sqrt(static_cast<double>(num) / (static_cast<double>(h) * h));
}

}  // namespace

RangeGrid MakeRangeGrid(const std::uint8_t* range, int R, int g) {
  RangeGrid r;
  if (g > R || g > 32 || R % g != 0) return r;
  r.G = g;
  r.H = R / g;
  const int cells = g * g;
  r.Sums.assign(static_cast<std::size_t>(8) * cells, 0.0);
  std::vector<std::int64_t> sums(static_cast<std::size_t>(g) * g, 0);
  std::uint64_t sumSq = 0;
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < R; ++j) {
      const int v = range[static_cast<std::size_t>(i) * R + j];
      sums[(i / r.H) * g + j / r.H] += v;
      sumSq += static_cast<std::uint64_t>(v) * v;
    }
  }
  // Isometry k takes range sub-block (a, b) onto the domain sub-block holding the source of its
  // first pixel; the grid maps onto itself.
  for (int k = 0; k < 8; ++k) {
    for (int a = 0; a < g; ++a) {
      for (int b = 0; b < g; ++b) {
        int sx = 0, sy = 0;
        IsometrySource(static_cast<std::uint8_t>(k + 1), R - 1, a * r.H, b * r.H, sx, sy);
        r.Sums[static_cast<std::size_t>(k) * cells + (sx / r.H) * g + sy / r.H] =
            static_cast<double>(sums[a * g + b]);
      }
    }
  }
  __int128 squares = 0;
  for (int c = 0; c < cells; ++c) squares += static_cast<__int128>(sums[c]) * sums[c];
  const __int128 h2 = static_cast<__int128>(r.H) * r.H;
  r.Rest = RootOver(h2 * sumSq - squares, r.H) * (1.0 + kBoundRaise);
  return r;
}

double DomainRest(const DomainGrid& d, int g, int h) {
  __int128 squares = 0;
  for (int c = 0; c < g * g; ++c) squares += static_cast<__int128>(d.Sums[c]) * d.Sums[c];
  return DomainRest(squares, d.SumSq, h);
}

double DomainRest(__int128 squares, std::uint64_t sumSq, int h) {
  const __int128 h2 = static_cast<__int128>(h) * h;
  return RootOver(h2 * sumSq - squares, h) * (1.0 + kBoundRaise);
}

Bands BlockBands(const std::uint32_t* g2, const std::uint32_t* g4, std::uint64_t sum, std::uint64_t sumSq,
                 int h2) {
  __int128 s2 = 0, s4 = 0;
  for (int c = 0; c < 4; ++c) s2 += static_cast<__int128>(g2[c]) * g2[c];
  if (g4 != nullptr) {
    for (int c = 0; c < 16; ++c) s4 += static_cast<__int128>(g4[c]) * g4[c];
  }
  return BlockBands(s2, g4 != nullptr ? &s4 : nullptr, sum, sumSq, h2);
}

Bands BlockBands(__int128 s2, const __int128* s4, std::uint64_t sum, std::uint64_t sumSq, int h2) {
  const __int128 hh = static_cast<__int128>(h2) * h2;
  const __int128 total = static_cast<__int128>(sum);
  Bands b;
  // |P2 d - mean|^2 = s2 / h2^2 - sum^2 / (4 h2^2)
  b.Coarse = RootOver(4 * s2 - total * total, 2 * h2) * (1.0 + kBoundRaise);
  if (s4 != nullptr) {
    // |(P4 - P2) d|^2 = s4 / (h2 / 2)^2 - s2 / h2^2;  |(1 - P4) d|^2 = sumSq - s4 / (h2 / 2)^2
    b.Middle = RootOver(4 * *s4 - s2, h2) * (1.0 + kBoundRaise);
    b.Fine = RootOver(hh * sumSq - 4 * *s4, h2) * (1.0 + kBoundRaise);
  } else {
    b.Fine = RootOver(hh * sumSq - s2, h2) * (1.0 + kBoundRaise);
  }
  return b;
}

double DotBound(const RangeGrid& r, const DomainGrid& d, int k, double domainRest) {
  const int cells = r.G * r.G;
  const double* w = r.Sums.data() + static_cast<std::size_t>(k) * cells;
  double dot = 0.0;
  for (int c = 0; c < cells; ++c) dot += w[c] * static_cast<double>(d.Sums[c]);
  const double h2 = static_cast<double>(r.H) * r.H;
  return (dot / h2 + r.Rest * domainRest) * (1.0 + kBoundRaise);
}

}  // namespace fic
