// The bounds that drop candidates before any dot product: the block sums they start from are
// exact, and no bound ever falls below the dot product it stands for.
#include "codec/search_bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/block_ops.h"
#include "codec/cancelled.h"
#include "support/test_support.h"

namespace fic {
namespace {

using test::MakePlane;
using test::RandomPlane;

// S[u][v]: the floor of the mean of the 2x2 pixels at (u, v).
int Shrunk(const DIMatrix& plane, int u, int v) {
  // Reads one pixel past u and v, so both may be at most Side() - 2; this is why the tests below
  // take M = side - 1 as the side of S. Integer division does the flooring: pixels 0, 255, 255, 0
  // give 510 / 4 = 127.
  return (plane[u][v] + plane[u + 1][v] + plane[u][v + 1] + plane[u + 1][v + 1]) / 4;
}

TEST(BoxSums, EqualPlainSumsForEveryParityAndBox) {
  for (int side : {9, 16, 33}) {
    const DIMatrix plane = RandomPlane(side, 5u + side);
    const BoxSums boxes(plane);
    const int M = side - 1;
    for (int x = 0; x < M; ++x) {
      for (int y = 0; y < M; ++y) {
        // How many pixels of S lie on the line x, x + 2, x + 4, ... before it leaves S. For side
        // 9, M is 8: x = 0 gives 7 / 2 + 1 = 4 (the last at 6), and x = 7 gives 1.
        const int across = (M - 1 - x) / 2 + 1, down = (M - 1 - y) / 2 + 1;
        // The box starts away from the origin where there is room and ends at the last pixel
        // available, so both inner and edge positions are exercised. It is never empty: a count of
        // 1 gives the box from 0 to 1.
        const int i0 = across / 3, i1 = across, j0 = down / 2, j1 = down;
        std::uint64_t sum = 0, sq = 0;
        for (int i = i0; i < i1; ++i) {
          for (int j = j0; j < j1; ++j) {
            const std::uint64_t s = static_cast<std::uint64_t>(Shrunk(plane, x + 2 * i, y + 2 * j));
            sum += s;
            sq += s * s;
          }
        }
        ASSERT_EQ(boxes.Sum(x, y, i0, i1, j0, j1), sum) << side << " " << x << "," << y;
        ASSERT_EQ(boxes.SumSq(x, y, i0, i1, j0, j1), sq) << side << " " << x << "," << y;
      }
    }
  }
}

TEST(BoxSums, StopWhenACancelIsSet) {
  const DIMatrix plane = RandomPlane(256, 4);
  // Set before construction, so the constructor itself has to look at the flag and throw.
  std::atomic<bool> cancel{true};
  EXPECT_THROW(BoxSums(plane, &cancel), Cancelled);
  cancel = false;
  EXPECT_NO_THROW(BoxSums(plane, &cancel));
}

TEST(BoxSums, GridCellsAreTheBoxesOfTheirSubBlocks) {
  const DIMatrix plane = RandomPlane(70, 11);
  const BoxSums boxes(plane);
  std::uint32_t cells[16];
  // The starts cover both parities of x and y. A block of 4 cells of 4 pixels reaches 30 past its
  // start, so (37, 36) ends at 67 and 66, inside S whose last index is 68.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {5, 3}, {37, 36}}) {
    boxes.Grid(x, y, 4, 4, cells);
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(cells[a * 4 + b], boxes.Sum(x, y, 4 * a, 4 * a + 4, 4 * b, 4 * b + 4));
      }
    }
  }
}

// The column form against each start's own grid, for both parities of the column and of the
// starts, several steps, and a bright plane whose squares pass 2^32.
TEST(BoxSums, GridSquaresOfAColumnAreThoseOfEachStartsGrid) {
  struct Case {
    int G, H, Step;
  };
  // Values run from 200 to 255. With 4 x 4 cells of 16 x 16 pixels each cell sums to at least
  // 51200, and the 16 squares together to more than 4 * 10^10, well beyond 32 bits.
  const DIMatrix bright = MakePlane(150, [](int u, int v) { return 200 + (u * 7 + v * 3) % 56; });
  for (const DIMatrix& plane : {RandomPlane(150, 21), bright}) {
    const BoxSums boxes(plane);
    const int M = plane.Side() - 1;
    for (const Case& c : {Case{4, 8, 1}, Case{8, 4, 1}, Case{4, 16, 3}, Case{16, 2, 2}, Case{2, 1, 5}}) {
      const int R = c.G * c.H;
      // The last pixel of a block lies 2 * (R - 1) past its start and must not exceed M - 1. With
      // M = 149, R = 64 and step 3 this gives 22 / 3 + 1 = 8 starts, the last at 21, ending at
      // 147.
      const int count = (M - 2 * (R - 1) - 1) / c.Step + 1;  // starts whose block lies inside S
      for (int x : {0, 1, 2, M - 2 * R + 1}) {
        std::vector<std::uint64_t> column(static_cast<std::size_t>(count));
        boxes.GridSquares(x, c.Step, count, c.G, c.H, column.data());
        std::vector<std::uint32_t> cells(static_cast<std::size_t>(c.G) * c.G);
        for (int i = 0; i < count; ++i) {
          boxes.Grid(x, i * c.Step, c.G, c.H, cells.data());
          std::uint64_t squares = 0;
          for (std::uint32_t cell : cells) squares += std::uint64_t{cell} * cell;
          ASSERT_EQ(column[static_cast<std::size_t>(i)], squares) << "g " << c.G << " x " << x << " start " << i;
        }
      }
    }
  }
}

// Domain and range pairs: random, smooth, extreme and matching ones.
struct Pair {
  const char* Name;
  DIMatrix Plane;
  int X, Y, R;  // range block
  int Dx, Dy;   // domain start
};

std::vector<Pair> Pairs() {
  std::vector<Pair> pairs;
  const DIMatrix noise = RandomPlane(64, 3);
  const DIMatrix smooth = MakePlane(64, [](int x, int y) { return (x * 3 + y * 2) % 256; });
  const DIMatrix white(64, 255);
  // Each 2x2 square holds two black and two white pixels, so the shrunk domain is flat at 127
  // while the range keeps full contrast.
  const DIMatrix checker = MakePlane(64, [](int x, int y) { return ((x + y) % 2) * 255; });
  // At R = 4 both blocks are entirely black, so the exact product is 0; at R = 16 the range
  // crosses both edges of the pattern.
  const DIMatrix halves = MakePlane(64, [](int x, int y) { return x < 32 ? (y < 40 ? 0 : 255) : 255 - y; });
  for (int R : {4, 8, 16}) {
    pairs.push_back({"noise", noise, 0, 0, R, 3, 5});
    pairs.push_back({"noise", noise, 16, 32, R, 30, 1});
    pairs.push_back({"smooth", smooth, 8, 8, R, 0, 0});
    pairs.push_back({"white", white, 0, 0, R, 7, 2});
    pairs.push_back({"checker", checker, 4, 4, R, 1, 0});
    pairs.push_back({"halves", halves, 24, 32, R, 20, 25});
  }
  return pairs;
}

TEST(DotBounds, NeverFallBelowTheExactDotProduct) {
  for (const Pair& p : Pairs()) {
    const int R = p.R;
    const DIMatrix range = CopyRange(p.Plane, p.X, p.Y, R);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(R) * R);
    std::uint64_t sumR = 0;
    for (int i = 0; i < R; ++i) {
      for (int j = 0; j < R; ++j) {
        bytes[static_cast<std::size_t>(i) * R + j] = range[i][j];
        sumR += range[i][j];
      }
    }
    const BoxSums boxes(p.Plane);
    std::uint64_t sumD = 0, sumD2 = 0;
    for (int i = 0; i < R; ++i) {
      for (int j = 0; j < R; ++j) {
        // Domain pixels are two plane pixels apart, so the block covers 2R x 2R of the plane.
        const std::uint64_t d = static_cast<std::uint64_t>(Shrunk(p.Plane, p.Dx + 2 * i, p.Dy + 2 * j));
        sumD += d;
        sumD2 += d * d;
      }
    }
    // The bound for every isometry, from the three parts of both blocks.
    std::uint32_t r2[4] = {}, r4[16] = {}, d2[4], d4[16];
    std::uint64_t sumR2 = 0;
    for (int i = 0; i < R; ++i) {
      for (int j = 0; j < R; ++j) {
        // Row-major cell index, in the layout Grid uses for the domain. For R = 8, pixel (5, 2)
        // goes to cell 2 of the 2 x 2 grid and to cell 9 of the 4 x 4 grid.
        r2[(i / (R / 2)) * 2 + j / (R / 2)] += range[i][j];
        r4[(i / (R / 4)) * 4 + j / (R / 4)] += range[i][j];
        sumR2 += static_cast<std::uint64_t>(range[i][j]) * range[i][j];
      }
    }
    boxes.Grid(p.Dx, p.Dy, 2, R / 2, d2);
    boxes.Grid(p.Dx, p.Dy, 4, R / 4, d4);
    const Bands rb = BlockBands(r2, r4, sumR, sumR2, R / 2);
    const Bands db = BlockBands(d2, d4, sumD, sumD2, R / 2);
    // The first term is the product of the two blocks' means, times the pixel count. An isometry
    // only moves pixels and leaves the sums alone, so one value is computed here and checked
    // against all eight below. For white blocks of side 4 this term is 4080 * 4080 / 16 = 1040400,
    // already the exact product.
    const double any = static_cast<double>(sumR) * static_cast<double>(sumD) / (R * R) +
                       rb.Coarse * db.Coarse + rb.Middle * db.Middle + rb.Fine * db.Fine;

    for (int k = 0; k < 8; ++k) {
      std::int64_t exact = 0;
      for (int i = 0; i < R; ++i) {
        for (int j = 0; j < R; ++j) {
          int sx = 0, sy = 0;
          // IsometrySource numbers the isometries from 1 and takes the last index, R - 1; DotBound
          // below takes k from 0.
          IsometrySource(static_cast<std::uint8_t>(k + 1), R - 1, i, j, sx, sy);
          exact += static_cast<std::int64_t>(range[i][j]) * Shrunk(p.Plane, p.Dx + 2 * sx, p.Dy + 2 * sy);
        }
      }
      // The raise is applied here because the sum above is plain double arithmetic, which may
      // round below an exact product it should equal. DotBound's result is compared without one,
      // so it must already allow for its own rounding.
      EXPECT_GE(any * (1.0 + kBoundRaise), static_cast<double>(exact)) << p.Name << " R " << R << " k " << k;
      for (int g = 2; g <= R; g *= 2) {
        const RangeGrid grid = MakeRangeGrid(bytes.data(), R, g);
        ASSERT_EQ(grid.G, g);
        DomainGrid d;
        boxes.Grid(p.Dx, p.Dy, g, R / g, d.Sums);
        // Grid fills only the cell sums; the sum of squares has to be set before DomainRest and
        // DotBound use the struct.
        d.SumSq = sumD2;
        const double bound = DotBound(grid, d, k, DomainRest(d, g, R / g));
        EXPECT_GE(bound, static_cast<double>(exact)) << p.Name << " R " << R << " g " << g << " k " << k;
        // One pixel per sub-block: the bound is the dot product itself.
        if (g == R) {
          // The absolute 1e-9 matters when the exact product is 0, as for the black blocks, where
          // a relative margin alone would leave no room.
          EXPECT_LE(bound, static_cast<double>(exact) * (1.0 + 0x1p-30) + 1e-9);
        }
      }
    }
  }
}

// The rectangle is exactly the set of domain pixels the range rows come from, for every
// isometry and every number of rows.
TEST(IsometryRowsSource, IsWhereTheRangeRowsComeFrom) {
  for (int R : {1, 2, 5, 8, 16}) {
    for (std::uint8_t k = 1; k <= 8; ++k) {
      for (int rows = 1; rows <= R; ++rows) {
        const std::array<int, 4> rect = IsometryRowsSource(k, R, rows);
        // The rectangle is half-open: rect[0] to rect[1] bounds sx, rect[2] to rect[3] bounds sy.
        // Area and containment together prove equality, since an isometry sends different range
        // pixels to different domain pixels: 3 rows of side 8 need 24 distinct pixels, which fill
        // a rectangle of area 24.
        EXPECT_EQ((rect[1] - rect[0]) * (rect[3] - rect[2]), rows * R) << "R " << R << " k " << int{k};
        for (int i = 0; i < rows; ++i) {
          for (int j = 0; j < R; ++j) {
            int sx = 0, sy = 0;
            IsometrySource(k, R - 1, i, j, sx, sy);
            EXPECT_TRUE(sx >= rect[0] && sx < rect[1] && sy >= rect[2] && sy < rect[3])
                << "R " << R << " k " << int{k} << " rows " << rows << " pixel " << i << "," << j;
          }
        }
      }
    }
  }
}

// G = 0 is the answer for "no grid". Side 12 does not divide into 8 cells but does into 4 cells of
// 3 pixels, and side 2 has fewer pixels than 4 cells.
TEST(DotBounds, SidesThatDoNotSplitHaveNoGrid) {
  const std::vector<std::uint8_t> range(12 * 12, 9);
  EXPECT_EQ(MakeRangeGrid(range.data(), 12, 8).G, 0);
  EXPECT_EQ(MakeRangeGrid(range.data(), 12, 4).G, 4);
  EXPECT_EQ(MakeRangeGrid(range.data(), 2, 4).G, 0);
}

}  // namespace
}  // namespace fic
