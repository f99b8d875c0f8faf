// Exact upper bounds on a candidate's dot product from block sums, so that most candidates are
// dropped before any dot product is formed (successive elimination).
//
// Let P average a block over a grid of g x g sub-blocks of side h. P is an orthogonal
// projection, so for a range block r and a shrunk domain block d
//   sum r d = <Pr, Pd> + <(1 - P) r, (1 - P) d> <= <Pr, Pd> + |(1 - P) r| |(1 - P) d|
// by Cauchy-Schwarz, where <Pr, Pd> = sum over sub-blocks of (range sum)(domain sum) / h^2 and
// |(1 - P) d|^2 = sum d^2 - sum over sub-blocks of (domain sum)^2 / h^2. The sub-block grid is
// the same for all eight isometries, which only permute the range's sub-block sums. A finer
// grid gives a tighter bound at more cost; at h = 1 it is the dot product itself.
//
// Every sum of the domain comes from integral images of the 2x2-floor plane, one per parity
// class of the start, in exact integers. The bounds are formed in double from exact integers;
// each is raised by kBoundRaise, far above the few roundings they take (all terms >= 0).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "codec/model.h"

namespace fic {

// The domain rectangle {i0, i1, j0, j1} (rows i0..i1 - 1, columns j0..j1 - 1 of a shrunk domain
// block of side R) whose pixels isometry k carries onto range rows 0..rows - 1.
std::array<int, 4> IsometryRowsSource(std::uint8_t k, int R, int rows);

// Relative raise of a computed upper bound (and lowering of a lower one): covers at most
// 4 + g^2 double roundings of non-negative terms, g <= 32, each below 2^-53.
constexpr double kBoundRaise = 0x1p-40;

// Sums of the 2x2-floor plane S of a plane over the pixels a shrunk domain block takes:
// S[x + 2i][y + 2j].
class BoxSums {
 public:
  // Throws Cancelled between rows once *cancel is set (the tables of a large picture take a
  // good part of a second).
  explicit BoxSums(const DIMatrix& plane, const std::atomic<bool>* cancel = nullptr);

  // The sum over i in [i0, i1), j in [j0, j1) of S[x + 2i][y + 2j]. Exact while the true sum is
  // below 2^32 (the images wrap modulo 2^32): 255 (i1 - i0)(j1 - j0) < 2^32.
  std::uint32_t Sum(int x, int y, int i0, int i1, int j0, int j1) const;
  // The same for S^2, exact below 2^64.
  std::uint64_t SumSq(int x, int y, int i0, int i1, int j0, int j1) const;
  // out[a * g + b] = Sum over sub-block (a, b) of the g x g grid of side h at (x, y).
  void Grid(int x, int y, int g, int h, std::uint32_t* out) const;
  // out[i] = the sum of the squares of Grid(x, i * step, g, h) for i < count: a column of starts
  // at once, each row of sub-blocks formed once for all of them. Exact where g h <= kMaxSquaresSide.
  void GridSquares(int x, int step, int count, int g, int h, std::uint64_t* out) const;
  // The sum of the squares of a block's sub-block sums is at most its whole sum squared,
  // (255 (g h)^2)^2, which lies below 2^64 up to this side.
  static constexpr int kMaxSquaresSide = 4096;

  std::size_t Bytes() const;

 private:
  // The box [a0, a1) x [b0, b1) of an integral image of row width w, in its own (wrapping) type.
  template <typename T>
  static T Box(const T* J, std::size_t w, std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
    return J[a1 * w + b1] - J[a0 * w + b1] - J[a1 * w + b0] + J[a0 * w + b0];
  }

  // Parity class c = 2 (x & 1) + (y & 1): S[2a + (x & 1)][2b + (y & 1)] summed over a' < a,
  // b' < b at a * cols_[c] + b.
  int rows_[4] = {}, cols_[4] = {};
  // Fresh zero pages (a gigabyte at side 8192), touched first by the rows that fill them, which
  // ask for a cancel: cleared in one go they held a cancel for half a second.
  std::vector<std::uint32_t, ZeroedAllocator<std::uint32_t>> sum_[4];
  std::vector<std::uint64_t, ZeroedAllocator<std::uint64_t>> sq_[4];
};

// The per-start sums below are taken millions of times a side: defined here, they are compiled
// into the loops that take them, with the grid's size known there.
inline std::uint32_t BoxSums::Sum(int x, int y, int i0, int i1, int j0, int j1) const {
  const int c = 2 * (x & 1) + (y & 1);
  const std::size_t ax = static_cast<std::size_t>(x >> 1), by = static_cast<std::size_t>(y >> 1);
  return Box(sum_[c].data(), static_cast<std::size_t>(cols_[c]), ax + i0, ax + i1, by + j0, by + j1);
}

inline std::uint64_t BoxSums::SumSq(int x, int y, int i0, int i1, int j0, int j1) const {
  const int c = 2 * (x & 1) + (y & 1);
  const std::size_t ax = static_cast<std::size_t>(x >> 1), by = static_cast<std::size_t>(y >> 1);
  return Box(sq_[c].data(), static_cast<std::size_t>(cols_[c]), ax + i0, ax + i1, by + j0, by + j1);
}

inline void BoxSums::Grid(int x, int y, int g, int h, std::uint32_t* out) const {
  const int c = 2 * (x & 1) + (y & 1);
  const std::size_t w = static_cast<std::size_t>(cols_[c]);
  const std::uint32_t* J = sum_[c].data() + static_cast<std::size_t>(x >> 1) * w + (y >> 1);
  std::uint32_t corner[33 * 33];
  for (int a = 0; a <= g; ++a) {
    const std::uint32_t* row = J + static_cast<std::size_t>(a) * h * w;
    for (int b = 0; b <= g; ++b) corner[a * (g + 1) + b] = row[b * h];
  }
  for (int a = 0; a < g; ++a) {
    for (int b = 0; b < g; ++b) {
      const int t = a * (g + 1) + b;
      out[a * g + b] = corner[t + g + 2] - corner[t + 1] - corner[t + g + 1] + corner[t];
    }
  }
}

// What the bound at one grid needs of a range block.
struct RangeGrid {
  int G = 0;  // sub-blocks per axis; 0 when the side does not split into a g x g grid
  int H = 0;  // sub-block side
  // [8][G * G]: the range's sub-block sums placed where isometry k + 1 takes them on the domain.
  std::vector<double> Sums;
  double Rest = 0;  // |(1 - P) r|, raised
};

// range: R * R pixels, (i, j) at i * R + j. G is 0 (no grid) when R is not a multiple of g or
// g > R.
RangeGrid MakeRangeGrid(const std::uint8_t* range, int R, int g);

// Exact block sums of one domain start at one grid.
struct DomainGrid {
  std::uint32_t Sums[32 * 32];
  std::uint64_t Sum = 0;    // sum d
  std::uint64_t SumSq = 0;  // sum d^2
};

// |(1 - P) d| (raised) for the grid sums of a domain block.
double DomainRest(const DomainGrid& d, int g, int h);
// The same from the sum of the squares of its grid sums (cells of side h) and its sum of d^2.
double DomainRest(__int128 squares, std::uint64_t sumSq, int h);

// A block split into three orthogonal parts: its 2x2-grid averages less the mean, what the 4x4
// grid adds to them, and the rest. With a = these norms for the range and b for the domain,
// sum r d <= sumR sumD / n^2 + a . b for every isometry, by Cauchy-Schwarz on each part. Where
// the side does not split into a 4x4 grid the middle part is 0 and the rest is the 2x2 rest.
struct Bands {
  double Coarse = 0, Middle = 0, Fine = 0;  // raised
};

// g2: the 2x2 grid's sums (side h2), g4: the 4x4 grid's or null; sum and sumSq of the block.
Bands BlockBands(const std::uint32_t* g2, const std::uint32_t* g4, std::uint64_t sum, std::uint64_t sumSq,
                 int h2);
// The same from the sums of the squares of those grids' sums (s4 null: no 4x4 grid).
Bands BlockBands(__int128 s2, const __int128* s4, std::uint64_t sum, std::uint64_t sumSq, int h2);

// Upper bound on sum r d for isometry k (0-based) at one grid, raised.
double DotBound(const RangeGrid& r, const DomainGrid& d, int k, double domainRest);

}  // namespace fic
