// Block primitives: shrinking, the eight isometries and the exactly rounded float sums.
#include "codec/block_ops.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace fic {
namespace {

using test::MakePlane;

// Checks the block primitives against values worked out by hand, on blocks small enough to follow.
// Blocks are indexed column first, as [x][y], and the expected values depend on it. The later
// tests pin down the float sums, where the order of the additions and the rounding after each are
// part of the result.
TEST(ShrinkDomain, FloorsTheMeanOfFour) {
  struct Case { int a, b, c, d, expected; };
  for (const Case& k : {Case{1, 2, 2, 2, 1}, Case{255, 255, 255, 254, 254}, Case{255, 255, 255, 255, 255},
                        Case{0, 0, 0, 3, 0}}) {
    DIMatrix p(2);
    p[0][0] = k.a; p[1][0] = k.b; p[0][1] = k.c; p[1][1] = k.d;
    EXPECT_EQ(ShrinkDomain(0, 0, 1, p)[0][0], k.expected);
  }
}

TEST(ShrinkDomain, ReadsTheAreaAtItsStartUpToThePlaneEdge) {
  // Each value spells its own position: 44 is column 4, row 4.
  const DIMatrix p = MakePlane(8, [](int x, int y) { return 10 * x + y; });
  const DIMatrix d = ShrinkDomain(4, 4, 2, p);  // ends on the last column and row
  ASSERT_EQ(d.Side(), 2);
  EXPECT_EQ(d[0][0], (44 + 54 + 45 + 55) / 4);
  EXPECT_EQ(d[1][1], (66 + 76 + 67 + 77) / 4);
  // Tells the axes apart: 278 / 4 gives 69, while the block at [0][1] would give 206 / 4 = 51.
  EXPECT_EQ(d[1][0], (64 + 74 + 65 + 75) / 4);
}

TEST(CopyRange, CopiesTheBlockAtItsCorner) {
  const DIMatrix p = MakePlane(8, [](int x, int y) { return 10 * x + y; });
  const DIMatrix b = CopyRange(p, 2, 4, 3);
  EXPECT_EQ(b[0][0], 24);
  // Column 2 + 2 and row 4 + 1 of the plane.
  EXPECT_EQ(b[2][1], 45);
}

// The 2x2 block a b / c d (top row a b) after each isometry, written the same way.
TEST(TransformBlock, EightIsometriesOnATwoByTwoBlock) {
  enum { a = 1, b = 2, c = 3, d = 4 };
  DIMatrix s(2);
  s[0][0] = a; s[1][0] = b; s[0][1] = c; s[1][1] = d;
  // Isometries count from 1, so entry 0 is only a filler that lets k index the table.
  const int expected[9][4] = {
      {}, {a, b, c, d}, {b, a, d, c}, {c, d, a, b}, {a, c, b, d},
      {d, b, c, a}, {b, d, a, c}, {d, c, b, a}, {c, a, d, b}};
  for (std::uint8_t k = 1; k <= 8; ++k) {
    const DIMatrix t = TransformBlock(s, k);
    EXPECT_EQ((std::vector<int>{t[0][0], t[1][0], t[0][1], t[1][1]}),
              (std::vector<int>(expected[k], expected[k] + 4)))
        << "isometry " << int(k);
  }
}

TEST(TransformBlock, InversesAndDegenerateCases) {
  const DIMatrix s = test::RandomPlane(5, 7);
  // The mirrors 2 to 5 and the half turn 7 undo themselves; the quarter turns 6 and 8 undo each
  // other.
  for (std::uint8_t k : {2, 3, 4, 5, 7}) EXPECT_EQ(TransformBlock(TransformBlock(s, k), k), s);
  EXPECT_EQ(TransformBlock(TransformBlock(s, 6), 8), s);
  EXPECT_EQ(TransformBlock(TransformBlock(s, 8), 6), s);
  // A number outside 1 to 8 gives a black block of the same side.
  EXPECT_EQ(TransformBlock(s, 0), DIMatrix(5));
  EXPECT_EQ(TransformBlock(s, 9), DIMatrix(5));
  DIMatrix one(1, 42);
  for (std::uint8_t k = 1; k <= 8; ++k) EXPECT_EQ(TransformBlock(one, k)[0][0], 42);
}

// Whole columns for the isometries that keep the axes, tiles for those that swap them: both must
// be the pixel-by-pixel copy, on sides around the tile's and for every isometry.
TEST(TransformBlock, SameAsThePixelByPixelCopy) {
  for (int n : {1, 2, 3, 7, 63, 64, 65, 129, 300}) {
    const DIMatrix s = test::RandomPlane(n, static_cast<std::uint32_t>(n) + 11);
    for (int k = 0; k <= 9; ++k) {
      EXPECT_EQ(TransformBlock(s, static_cast<std::uint8_t>(k)), TransformBlockPlain(s, static_cast<std::uint8_t>(k)))
          << "side " << n << " isometry " << k;
    }
  }
}

TEST(BlockSums, RoundToFloatAfterEveryAddition) {
  const DIMatrix b256(256, 255);
  // The total, 16711680, is below 2^24, so each partial sum is exact.
  EXPECT_EQ(BlockSum(b256), 255.0f * 65536.0f);

  const DIMatrix b512(512, 255);
  const float sum512 = BlockSum(b512);
  // Beyond 2^24 a float cannot hold every integer, and the rounding of each addition drifts
  // upwards here.
  EXPECT_GT(sum512, 255.0f * 262144.0f);
  double wide = 0;
  for (int i = 0; i < 512 * 512; ++i) wide += 255;
  EXPECT_NE(static_cast<double>(sum512), wide);

  // 16646400 still fits below 2^24; the block of side 32 passes it and loses part of its total.
  EXPECT_EQ(BlockSumOfSquares(DIMatrix(16, 255)), 256.0f * 65025.0f);
  EXPECT_LT(static_cast<double>(BlockSumOfSquares(DIMatrix(32, 255))), 1024.0 * 65025.0);

  const DIMatrix r = test::RandomPlane(64, 3);
  EXPECT_EQ(BlockDot(r, r), BlockSumOfSquares(r));
}

TEST(BlockSums, FollowTheFixedOrderColumnByColumn) {
  // One large value first makes later small terms round away; the order decides the total.
  DIMatrix b(2048);
  float expected = 0.0f;
  // x must stay the outer loop, the order BlockSum adds in; the total runs far past 2^24, where
  // another order may round differently.
  for (int x = 0; x < 2048; ++x)
    for (int y = 0; y < 2048; ++y) {
      b[x][y] = static_cast<std::uint8_t>((x * 7 + y * 13) & 0xff);
      expected += static_cast<float>(b[x][y]);
    }
  EXPECT_EQ(BlockSum(b), expected);
}

}  // namespace
}  // namespace fic
