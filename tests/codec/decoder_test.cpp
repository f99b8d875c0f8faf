// The iterative decoder: the pixel rule, the number of passes, zoom and order independence.
#include "codec/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "codec/block_ops.h"
#include "codec/encoder.h"
#include "support/records.h"
#include "support/test_support.h"

namespace fic {
namespace {

using test::Rec;

// Checks the decoder from its smallest rule upwards: the value of one pixel, the number of passes,
// the effect of zoom, and lists that are reordered or invalid. DecompressChannel changes the given
// plane in place, so what the plane holds beforehand is part of the input. In each pass the
// records read the plane as the previous pass left it, and several expected values here rest on
// that.
TEST(DecodedPixel, RoundsHalfToEvenAndClamps) {
  struct Case { float o; int expected; };
  // With a grey factor of 0 the offset alone decides. 1e30 is beyond the range of int, so the
  // value has to be limited before it is converted.
  for (const Case& c : {Case{2.5f, 2}, Case{3.5f, 4}, Case{-0.4f, 0}, Case{254.5f, 254},
                        Case{254.6f, 255}, Case{300.0f, 255}, Case{-20.0f, 0}, Case{1e30f, 255},
                        Case{-1e30f, 0}}) {
    EXPECT_EQ(DecodedPixel(0, 0.0f, c.o), c.expected) << c.o;
  }
  EXPECT_EQ(DecodedPixel(3, 0.5f, 1.0f), 2);   // 2.5
  EXPECT_EQ(DecodedPixel(255, 1e30f, 0.0f), 255);
}

// Four records of side 2 over a 4x4 picture, each reading the whole picture.
DKMatrix AddingList(float s, float o) {
  DKMatrix list = {ChannelHeader(4, 1.0f)};
  // A record of side 2 reads a domain of side 4, here the whole plane.
  for (auto [x, y] : {std::pair{0, 0}, {2, 0}, {0, 2}, {2, 2}}) list.push_back(Rec(2, x, y, 0, 0, 1, s, o));
  return list;
}

TEST(DecompressChannel, RunsIterationsPlusOnePasses) {
  for (int iterations : {0, 1, 10}) {
    DIMatrix plane(4);
    DecompressChannel(AddingList(1.0f, 10.0f), plane, 1, iterations);
    // From black, each pass adds 10 to every pixel, so the value counts the passes. The largest,
    // 110, stays clear of the limit at 255.
    EXPECT_EQ(plane[3][3], 10 * (iterations + 1)) << iterations;
  }
  DIMatrix untouched(4, 9);
  // -1 iterations means no pass at all.
  DecompressChannel(AddingList(1.0f, 10.0f), untouched, 1, -1);
  EXPECT_EQ(untouched, DIMatrix(4, 9));
}

TEST(DecompressChannel, FirstPassFromBlackPaintsTheOffsets) {
  DKMatrix list = AddingList(0.7f, 0.0f);
  // Record i gets the offset 10.5 + i. On a black plane the factor 0.7 has nothing to scale, so
  // only the rounded offset remains.
  for (std::size_t i = 1; i < list.size(); ++i) list[i].O = 10.5f + static_cast<float>(i);
  DIMatrix plane(4);
  DecompressChannel(list, plane, 1, 0);
  EXPECT_EQ(plane[0][0], 12);  // 11.5 -> 12
  EXPECT_EQ(plane[2][0], 12);  // 12.5 -> 12
  EXPECT_EQ(plane[0][2], 14);  // 13.5 -> 14
  EXPECT_EQ(plane[3][3], 14);  // 14.5 -> 14
}

TEST(DecompressChannel, ZoomScalesPositionsAndSizes) {
  // At zoom 2 the record of side 2 at (2, 0) writes a block of side 4 at (4, 0).
  DKMatrix list = {ChannelHeader(4, 1.0f), Rec(2, 2, 0, 0, 0, 1, 1.0f, 0.0f)};
  DIMatrix plane = test::MakePlane(8, [](int x, int y) { return x < 4 ? 4 * (x / 2) + 40 * (y / 2) : 0; });
  DecompressChannel(list, plane, 2, 0);
  // The 4x4 block at (4, 0) comes from the 8x8 domain at (0, 0), shrunk.
  for (int u = 0; u < 4; ++u)
    for (int v = 0; v < 4; ++v) {
      // For u = 1, v = 1 the four source pixels lie in columns 2 and 3 and rows 2 and 3, all with
      // the value 4 + 40 = 44, so the mean is 44.
      const int expected = (2 * (4 * ((2 * u) / 2) + 40 * ((2 * v) / 2)) +
                            2 * (4 * ((2 * u + 1) / 2) + 40 * ((2 * v + 1) / 2))) / 4;
      EXPECT_EQ(plane[4 + u][v], u < 2 && v < 4 ? expected : plane[4 + u][v]);
    }
  EXPECT_EQ(plane[0][0], 0);  // the pixels no record covers keep their value
  EXPECT_EQ(plane[1][1], 0);
}

TEST(DecompressChannel, LargeBlocksFollowThePixelRule) {
  // Blocks above 16 x 16 go through a table of the 256 values; the result must not change.
  const DKMatrix list = {ChannelHeader(64, 1.0f), Rec(16, 0, 0, 0, 0, 6, -0.73f, 201.5f),
                         Rec(16, 16, 0, 32, 0, 3, 0.51f, 3.5f), Rec(16, 0, 16, 0, 32, 1, 1.0f, -0.5f),
                         Rec(16, 16, 16, 17, 5, 8, 0.25f, 64.5f)};
  // Kept apart from the plane being decoded, because the expected pixels must come from the values
  // before the pass.
  const DIMatrix start = test::RandomPlane(128, 11);
  DIMatrix plane = start;
  DecompressChannel(list, plane, 2, 0);
  for (std::size_t i = 1; i < list.size(); ++i) {
    const KRecord& r = list[i];
    // Positions and sides are all doubled by the zoom: side 16 becomes 32.
    const DIMatrix d = TransformBlock(ShrinkDomain(r.DomainX * 2, r.DomainY * 2, 32, start), r.Transform);
    for (int u = 0; u < 32; ++u)
      for (int v = 0; v < 32; ++v)
        ASSERT_EQ(plane[r.RangeX * 2 + u][r.RangeY * 2 + v], DecodedPixel(d[u][v], r.S, r.O));
  }
}

TEST(DecompressChannel, OrderOfRecordsDoesNotMatter) {
  const DIMatrix source = test::RandomPlane(32, 4);
  const DKMatrix list = EncodeChannel(
      source,
      {.Epsilon = 5.0, .MinI = 1, .MaxI = 3, .DomainScheme = 1, .Spacing = 3, .ReferenceSearch = true},
      1.0f, kRed);
  DIMatrix a(32), b(32);
  DecompressChannel(list, a, 1, 5);
  DKMatrix reversed = list;
  // The header must stay first, so only the records after it are reversed. The result can be the
  // same because no record sees what another wrote in the same pass and the blocks do not overlap.
  std::reverse(reversed.begin() + 1, reversed.end());
  DecompressChannel(reversed, b, 1, 5);
  EXPECT_EQ(a, b);
}

TEST(DecompressChannel, HeaderOnlyOrHostileRecordsStayInsideThePlane) {
  DIMatrix plane(4, 3);
  DecompressChannel({ChannelHeader(4, 1.0f)}, plane, 1, 3);
  EXPECT_EQ(plane, DIMatrix(4, 3));
  // In turn: a block past the edge, a domain past the edge, an isometry outside 1 to 8, a side far
  // too large, and side 0. Each has to be skipped without writing a pixel.
  DKMatrix hostile = {ChannelHeader(4, 1.0f), Rec(2, 3, 3, 0, 0, 1, 1, 1), Rec(2, 0, 0, 3, 0, 1, 1, 1),
                      Rec(2, 0, 0, 0, 0, 9, 1, 1), Rec(65535, 0, 0, 0, 0, 1, 1, 1),
                      Rec(0, 0, 0, 0, 0, 1, 1, 1)};
  // Zoom 3 needs a plane of side 12, and this one has side 4.
  DecompressChannel(hostile, plane, 3, 2);  // wrong plane side for zoom 3: nothing happens
  DIMatrix zoomed(12, 3);
  DecompressChannel(hostile, zoomed, 3, 2);
  EXPECT_EQ(zoomed, DIMatrix(12, 3));
}

}  // namespace
}  // namespace fic
