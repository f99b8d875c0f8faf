// Correlation through FFTW against plain integer sums, and the fast search on large blocks
// against the reference, bit for bit.
#include "codec/search_fft.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "codec/block_ops.h"
#include "codec/encoder.h"
#include "codec/search.h"
#include "codec/search_fast.h"
#include "codec/block_match_compare.h"
#include "support/bmp.h"
#include "support/test_support.h"

namespace fic {
namespace {

using test::Describe;
using test::MakePlane;
using test::SameBits;
using test::RandomPlane;

const RunEverywhere kSerial = [](const std::function<void()>& job) { job(); };

RunEverywhere OnThreads(int threads) {
  return [threads](const std::function<void()>& job) {
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i) helpers.emplace_back(job);
    job();
    for (std::thread& t : helpers) t.join();
  };
}

// The sum the correlator must give, from the block operations and integers alone.
std::int64_t ExactSum(const DIMatrix& plane, const DIMatrix& range, int x, int y, int k) {
  const int R = range.Side();
  const DIMatrix turned = TransformBlock(ShrinkDomain(x, y, R, plane), static_cast<std::uint8_t>(k));
  std::int64_t sum = 0;
  for (int i = 0; i < R; ++i) {
    for (int j = 0; j < R; ++j) sum += static_cast<std::int64_t>(range[i][j]) * turned[i][j];
  }
  return sum;
}

struct CorrelationCase {
  int N, X, Y, R, Step;
  std::uint32_t Seed;
};

// How a correlation is split: digits of the range and of the plane (9: the whole value), tiles of
// the range per axis.
struct Pieces {
  int Bits = 0, PlaneBits = 0, Tiles = 1;
  bool operator==(const Pieces&) const = default;
};

// Correlates the range at (X, Y) and checks every start and isometry; returns the route taken.
FftRoute CheckCorrelation(const DIMatrix& plane, const CorrelationCase& c, int threads,
                          const FftRoute* forced, Pieces forcedPieces = {}, Pieces* used = nullptr) {
  const int count = DomainStartCount(c.N, c.R, c.Step);
  const DIMatrix range = CopyRange(plane, c.X, c.Y, c.R);
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < c.R; ++i) {
    for (int j = 0; j < c.R; ++j) bytes.push_back(range[i][j]);
  }
  FftCorrelator correlator(plane, threads);
  if (forced != nullptr) {
    correlator.ForceRoute(*forced, forcedPieces.Bits, forcedPieces.PlaneBits, forcedPieces.Tiles);
  }
  const FftRequest request{c.R, c.Step, count, bytes.data()};
  std::vector<std::int64_t> out(static_cast<std::size_t>(count) * 8 * (count + 3), -1);
  EXPECT_TRUE(correlator.Correlate(request, out.data(), count + 3,
                                   threads > 1 ? OnThreads(threads) : kSerial, {}, {}));
  for (int ix = 0; ix < count; ++ix) {
    for (int iy = 0; iy < count; ++iy) {
      for (int k = 1; k <= 8; ++k) {
        const std::int64_t got = out[(static_cast<std::size_t>(ix) * 8 + k - 1) * (count + 3) + iy];
        const std::int64_t want = ExactSum(plane, range, ix * c.Step, iy * c.Step, k);
        if (got != want) {
          ADD_FAILURE() << "side " << c.N << " R " << c.R << " start " << ix * c.Step << ","
                        << iy * c.Step << " k " << k << ": " << got << " != " << want;
          return correlator.LastRoute();
        }
      }
    }
  }
  if (used != nullptr) *used = {correlator.LastDigitBits(), correlator.LastPlaneBits(), correlator.LastTiles()};
  return correlator.LastRoute();
}

TEST(FftCorrelation, MatchesExactIntegerSumsOnRandomPictures) {
  // Random pictures have the largest norms a picture of their side can have on average, and
  // range sides that are no power of two leave parts of the transforms unused.
  const std::vector<CorrelationCase> cases = {
      {4, 0, 0, 2, 1, 1},         {16, 4, 8, 2, 1, 2},      {16, 0, 8, 8, 1, 3},
      {64, 8, 40, 8, 1, 4},       {64, 32, 0, 16, 3, 5},    {128, 17, 90, 17, 5, 6},
      {256, 0, 128, 64, 7, 7},    {256, 100, 3, 100, 1, 8}, {512, 256, 0, 128, 23, 9},
      {1024, 512, 256, 256, 61, 10}, {1024, 0, 0, 300, 47, 11}, {2048, 1024, 0, 512, 127, 12},
      // Even steps: every start on the even parity plane.
      {64, 6, 30, 10, 2, 13},     {256, 40, 100, 50, 4, 14}, {512, 0, 300, 64, 26, 15},
  };
  for (const CorrelationCase& c : cases) {
    const DIMatrix plane = RandomPlane(c.N, c.Seed);
    CheckCorrelation(plane, c, c.N >= 512 ? 2 : 1, nullptr);
  }
}

TEST(FftCorrelation, EveryRouteGivesTheSameSums) {
  const DIMatrix random = RandomPlane(256, 21);
  const DIMatrix white(128, 255);
  const DIMatrix edges = MakePlane(256, [](int x, int y) { return (x / 3 + y / 5) % 2 ? 255 : 0; });
  for (FftRoute route : {FftRoute::Whole, FftRoute::Split, FftRoute::Direct}) {
    EXPECT_EQ(CheckCorrelation(random, {256, 64, 32, 32, 9, 0}, 2, &route), route);
    EXPECT_EQ(CheckCorrelation(white, {128, 0, 0, 40, 3, 0}, 1, &route), route);
    EXPECT_EQ(CheckCorrelation(edges, {256, 128, 128, 64, 11, 0}, 2, &route), route);
  }
}

// Every split gives the exact sums, also for the extreme centred values +-255: a range of zeros
// with one 255 (its mean rounds to 0) and its inverse, on planes of the same kind. Sides 20 and 5
// leave tiles of unequal sizes, and empty ones.
TEST(FftCorrelation, EverySplitGivesTheSameSums) {
  const DIMatrix random = RandomPlane(256, 23);
  const DIMatrix dark = MakePlane(128, [](int x, int y) { return x % 61 == 7 && y % 53 == 9 ? 255 : 0; });
  const DIMatrix light = MakePlane(128, [](int x, int y) { return x % 61 == 7 && y % 53 == 9 ? 0 : 255; });
  const FftRoute split = FftRoute::Split;
  const std::vector<Pieces> splits = {
      {4, 9, 1}, {2, 9, 1}, {1, 9, 1}, {9, 4, 1}, {9, 2, 1}, {9, 1, 1}, {4, 4, 1},
      {2, 1, 1}, {1, 1, 1}, {9, 9, 2}, {9, 9, 4}, {9, 9, 8}, {2, 4, 4}, {1, 1, 2},
  };
  for (const Pieces& pieces : splits) {
    SCOPED_TRACE(testing::Message() << "range bits " << pieces.Bits << " plane bits " << pieces.PlaneBits
                                    << " tiles " << pieces.Tiles);
    for (const auto& [plane, c, threads] : {std::tuple{&random, CorrelationCase{256, 64, 32, 32, 9, 0}, 2},
                                            std::tuple{&random, CorrelationCase{256, 3, 70, 20, 4, 0}, 1},
                                            std::tuple{&random, CorrelationCase{256, 0, 0, 5, 7, 0}, 2},
                                            std::tuple{&dark, CorrelationCase{128, 0, 0, 32, 3, 0}, 1},
                                            std::tuple{&light, CorrelationCase{128, 0, 0, 32, 5, 0}, 2}}) {
      Pieces used;
      EXPECT_EQ(CheckCorrelation(*plane, c, threads, &split, pieces, &used), split);
      EXPECT_EQ(used, pieces);
    }
  }
}

// The split that carries every side allowed, whatever the picture: range and plane in digits of
// 1 bit (|digit| <= 1, the last within -2..2) and the range in 8 x 8 tiles, on the largest
// transform (F = 16384) and the largest block (R = F).
TEST(FftCorrelation, SomeSplitPassesOnEverySide) {
  const double F = kMaxPictureSide / 2;
  for (double R : {F, F / 2, F / 64}) {
    const double tile = R / 8;
    EXPECT_LT(FftCorrelationErrorBound(kMaxPictureSide / 2, 2.0 * tile * tile, 2.0 * tile, 2.0 * F), kMaxFftError)
        << "R " << R;
  }
  // The whole values of the same block are far beyond the bound.
  EXPECT_GT(FftCorrelationErrorBound(kMaxPictureSide / 2, 255.0 * F * F, 255.0 * F, 255.0 * F), kMaxFftError);
}

// A block with few starts costs less in the integer loops than in forty transforms of the plane.
TEST(FftCorrelation, FewStartsTakeTheIntegerLoops) {
  const DIMatrix plane = RandomPlane(256, 29);
  EXPECT_EQ(CheckCorrelation(plane, {256, 0, 0, 128, 1, 0}, 2, nullptr), FftRoute::Direct);
  EXPECT_EQ(CheckCorrelation(plane, {256, 0, 0, 100, 1, 0}, 2, nullptr), FftRoute::Whole);
}

TEST(FftCorrelation, BoundRefusesTransformsTooLargeForDoubles) {
  // Full-scale values on the largest sides: the bound must send these to the other routes.
  const int F = 16384;
  const double range = 16384.0 * 16384.0;
  EXPECT_GT(FftCorrelationErrorBound(F, 128.0 * range, 128.0 * 16384.0, 128.0 * F), kMaxFftError);
  // And accept what a modest block of a modest picture needs.
  EXPECT_LT(FftCorrelationErrorBound(256, 40.0 * 64 * 64, 50.0 * 64, 60.0 * 256), kMaxFftError);
}

TEST(FftCorrelation, StopsWhenCancelled) {
  const DIMatrix plane = RandomPlane(256, 31);
  const DIMatrix range = CopyRange(plane, 0, 0, 64);
  std::vector<std::uint8_t> bytes(range.Data(), range.Data() + range.Size());
  FftCorrelator correlator(plane, 2);
  const int count = DomainStartCount(256, 64, 1);
  std::vector<std::int64_t> out(static_cast<std::size_t>(count) * 8 * count);
  int asked = 0;
  EXPECT_FALSE(correlator.Correlate({64, 1, count, bytes.data()}, out.data(), count, OnThreads(2),
                                    [&] { return ++asked > 3; }, {}));
  // The integer loops ask start by start, not only between columns (a column of a large block
  // takes seconds there).
  correlator.ForceRoute(FftRoute::Direct);
  const DIMatrix small = CopyRange(plane, 0, 0, 8);
  std::vector<std::uint8_t> smallBytes(small.Data(), small.Data() + small.Size());
  const int starts = DomainStartCount(256, 8, 1);
  std::vector<std::int64_t> sums(static_cast<std::size_t>(starts) * 8 * starts);
  long asks = 0;
  EXPECT_TRUE(correlator.Correlate({8, 1, starts, smallBytes.data()}, sums.data(), starts, kSerial,
                                   [&] { ++asks; return false; }, {}));
  EXPECT_GE(asks, static_cast<long>(starts) * starts);
}

// A cancel at any moment, also while the plane's tables and transforms are made, leaves nothing
// half made: the same correlator asked again without a cancel gives the exact sums. The range
// needs the plane in digits (a set of transforms made for it), so every kind of table is met.
TEST(FftCorrelation, ACancelAnywhereLeavesNothingHalfMade) {
  const DIMatrix plane = RandomPlane(256, 37);
  const DIMatrix range = CopyRange(plane, 16, 16, 64);
  std::vector<std::uint8_t> bytes(range.Data(), range.Data() + range.Size());
  const int count = DomainStartCount(256, 64, 3);
  const std::size_t size = static_cast<std::size_t>(count) * 8 * count;
  std::vector<std::int64_t> want(size);
  {
    FftCorrelator fresh(plane, 2);
    fresh.ForceRoute(FftRoute::Split, 0, 4);
    ASSERT_TRUE(fresh.Correlate({64, 3, count, bytes.data()}, want.data(), count, OnThreads(2), {}, {}));
  }
  int asksInAll = 0;
  {
    FftCorrelator counted(plane, 2);
    counted.ForceRoute(FftRoute::Split, 0, 4);
    ASSERT_TRUE(counted.Correlate({64, 3, count, bytes.data()}, want.data(), count, kSerial,
                                  [&] { ++asksInAll; return false; }, {}));
  }
  for (int stopAt = 1; stopAt < asksInAll; stopAt += 1 + stopAt / 4) {
    FftCorrelator correlator(plane, 2);
    correlator.ForceRoute(FftRoute::Split, 0, 4);
    std::vector<std::int64_t> got(size, -1);
    int asked = 0;
    EXPECT_FALSE(correlator.Correlate({64, 3, count, bytes.data()}, got.data(), count, kSerial,
                                      [&] { return ++asked >= stopAt; }, {}))
        << "stopped at ask " << stopAt;
    EXPECT_TRUE(correlator.Correlate({64, 3, count, bytes.data()}, got.data(), count, OnThreads(2), {}, {}));
    EXPECT_TRUE(got == want) << "stopped at ask " << stopAt << " of " << asksInAll;
    EXPECT_EQ(correlator.LastPlaneBits(), 4);
  }
}

// -- The fast search on large blocks against the reference --------------------------------

// A spacing that gives about `starts` domain starts per axis under the scheme, so that the
// reference finishes quickly even for large blocks.
int SpacingFor(int scheme, int N, int R, int starts) {
  const int wantStep = std::max(1, (N - 2 * R + 1) / starts);
  if (scheme == 1) return wantStep;
  if (scheme == 2) return std::max(1, 2 * (R - 1) / wantStep);
  return wantStep * 2 * (R - 1);
}

// Pictures of 512 and 1024 made for large blocks: texture at several scales, flat areas,
// exact self-similar copies, and bright areas whose sums pass 2^24.
std::vector<std::pair<std::string, DIMatrix>> LargePictures(int N) {
  std::vector<std::pair<std::string, DIMatrix>> pictures;
  pictures.emplace_back("waves", MakePlane(N, [N](int x, int y) {
    const double v = 128 + 70 * std::sin(x * 6.0 / N) * std::cos(y * 9.0 / N) + 25 * std::sin((x + 2 * y) * 0.3);
    return static_cast<int>(v) & 255;
  }));
  pictures.emplace_back("flat", DIMatrix(N, 77));
  pictures.emplace_back("bright", MakePlane(N, [](int x, int y) { return 200 + (x * 37 + y * 11 + x * y) % 56; }));
  pictures.emplace_back("halves", MakePlane(N, [N](int x, int y) {
    return x < N / 2 ? 140 : (x * 13 + y * 7) % 251;
  }));
  pictures.emplace_back("random", RandomPlane(N, static_cast<std::uint32_t>(N)));
  return pictures;
}

struct LargeCase {
  const char* Picture;
  int N, R, Scheme, Starts;
  double Epsilon;
};

TEST(FastSearchLargeBlocks, SameResultsAsTheReference) {
  // Few starts per axis keep the reference quick on large blocks; sides above 256 take the
  // 64-bit sums, 200 and 300 are no powers of two. Sides of one or two starts per axis go to the
  // reference's own loop; the others take three or more.
  const std::vector<LargeCase> cases = {
      {"waves", 512, 32, 3, 6, 0.0},   {"waves", 512, 64, 1, 4, 2.0},   {"waves", 512, 128, 2, 3, 9.0},
      {"waves", 512, 200, 3, 3, 2.0},  {"waves", 1024, 256, 1, 3, 0.0}, {"waves", 1024, 300, 2, 3, 2.0},
      {"waves", 1024, 512, 3, 1, 0.0}, {"flat", 512, 64, 3, 4, 0.0},    {"flat", 512, 256, 1, 1, 2.0},
      {"flat", 1024, 300, 1, 3, 0.0},  {"bright", 512, 32, 2, 5, 0.0},  {"bright", 512, 128, 1, 3, 2.0},
      {"bright", 1024, 256, 3, 3, 9.0}, {"bright", 1024, 384, 2, 3, 0.0}, {"halves", 512, 64, 2, 4, 2.0},
      {"halves", 512, 128, 3, 3, 0.0}, {"halves", 1024, 256, 1, 3, 2.0}, {"halves", 1024, 320, 3, 3, 9.0},
      {"random", 512, 64, 1, 4, 2.0},  {"random", 512, 100, 3, 3, 0.0}, {"random", 1024, 256, 2, 3, 2.0},
      {"random", 1024, 300, 1, 2, 2.0},
  };
  std::map<std::pair<std::string, int>, DIMatrix> pictures;
  for (int N : {512, 1024}) {
    for (auto& [name, plane] : LargePictures(N)) pictures[{name, N}] = std::move(plane);
  }
  for (const LargeCase& c : cases) {
    const DIMatrix& plane = pictures.at({c.Picture, c.N});
    SearchParams params;
    params.DomainScheme = c.Scheme;
    params.Spacing = SpacingFor(c.Scheme, c.N, c.R, c.Starts);
    params.Epsilon = c.Epsilon;
    auto reference = MakeReferenceSearcher(plane, params);
    // Correlation from the smallest side up, and from the default side up.
    auto fromTwo = MakeFastSearcher(plane, params, 2, FastKernel::Auto, 2);
    auto fromDefault = MakeFastSearcher(plane, params, 1);
    for (const auto& [X, Y] : {std::pair{0, 0}, std::pair{c.N - c.R, c.N / 2 - c.R / 2}}) {
      const BlockMatch want = reference->Search(X, Y, c.R);
      for (auto* fast : {fromTwo.get(), fromDefault.get()}) {
        const std::string where = std::string(c.Picture) + " side " + std::to_string(c.N) + " R " + std::to_string(c.R) +
                                  " at " + std::to_string(X) + "," + std::to_string(Y) + " scheme " +
                                  std::to_string(c.Scheme) + " spacing " + std::to_string(params.Spacing) +
                                  " eps " + std::to_string(c.Epsilon);
        const BlockMatch got = fast->Search(X, Y, c.R);
        EXPECT_TRUE(SameBits(want, got)) << where << "\n want " << Describe(want) << "\n got  " << Describe(got);
        // Within Epsilon: correlated (from side two up) or one by one (by default, few starts).
        const BlockMatch within = fast->SearchWithin(X, Y, c.R);
        if (want.Error <= c.Epsilon) {
          EXPECT_TRUE(SameBits(want, within)) << where << " within\n got  " << Describe(within);
        } else {
          EXPECT_GT(within.Error, c.Epsilon) << where << " within";
        }
      }
    }
  }
}

// Smooth over the whole picture: a few periods of a product of sines.
DIMatrix SmoothPicture(int N) {
  return MakePlane(N, [N](int x, int y) {
    return static_cast<int>(128 + 100 * std::sin(x * 3.0 / N) * std::cos(y * 5.0 / N));
  });
}

// A search asked only for a match within Epsilon gives the full search's match where that one is
// within Epsilon, and otherwise one the caller will refuse.
void ExpectWithinAgrees(const BlockMatch& full, const BlockMatch& got, double epsilon, const std::string& where) {
  if (full.Error <= epsilon) {
    EXPECT_TRUE(SameBits(full, got)) << where << "\n want " << Describe(full) << "\n got  " << Describe(got);
  } else {
    EXPECT_GT(got.Error, epsilon) << where;
  }
}

// On a smooth picture the bounds leave many candidates within Epsilon, on a textured one few.
// Either way the result is the full search's at the same Epsilon (itself checked against the
// reference above).
TEST(FastSearchLargeBlocks, WithinEpsilonAgreesWithTheFullSearch) {
  const int N = 512, R = 128;
  const DIMatrix smooth = SmoothPicture(N);
  const DIMatrix waves = LargePictures(N).front().second;
  for (const DIMatrix* plane : {&smooth, &waves}) {
    SearchParams params;
    params.DomainScheme = 1;
    params.Spacing = 1;
    params.Epsilon = 0.0;
    for (const auto& [X, Y] : {std::pair{0, 0}, std::pair{N - R, N / 2}}) {
      const BlockMatch best = MakeFastSearcher(*plane, params, 2)->Search(X, Y, R);
      ASSERT_LT(best.Error, kNoMatchError);
      for (const double epsilon : {std::nextafter(static_cast<double>(best.Error), 0.0), static_cast<double>(best.Error),
                                   best.Error * 1.5 + 0.5, best.Error * 4.0 + 2.0}) {
        SearchParams within = params;
        within.Epsilon = epsilon;
        auto fast = MakeFastSearcher(*plane, within, 2);
        const BlockMatch full = fast->Search(X, Y, R);
        const BlockMatch got = fast->SearchWithin(X, Y, R);
        ExpectWithinAgrees(full, got, epsilon,
                           "at " + std::to_string(X) + "," + std::to_string(Y) + " eps " + std::to_string(epsilon));
      }
    }
  }
}

// A side whose first search is one within Epsilon (as an encoder's levels above the finest are)
// runs the scaled grid tests before anything else, also above side 256, where a search for the
// best match correlates: the result must still be the full search's at the same Epsilon. Smooth
// pictures, where those tests drop most candidates: one with sums beyond 2^24, a photograph
// enlarged; sides that are no powers of two.
TEST(FastSearchLargeBlocks, WithinEpsilonFirstAtLargeSides) {
  struct Case {
    std::string Name;
    DIMatrix Plane;
    int R;
    bool TwoBlocks;
  };
  std::vector<Case> cases = {
      {"smooth", SmoothPicture(1088), 512, true},
      {"bright", MakePlane(1088, [](int x, int y) {
         return static_cast<int>(200 + 40 * std::sin(x * 0.004 + y * 0.0015)) + (x * 7 + y * 3) % 5;
       }), 384, false},
  };
  const std::string path = test::TestPicture("camera-512.bmp");
  if (!path.empty()) {
    const test::BmpPicture pic = test::ReadBmp(path);
    const DIMatrix& camera = pic.Planes[0];
    // Twice the side, between the pixels in proportion.
    cases.push_back({"camera enlarged", MakePlane(1024, [&](int x, int y) {
                       const int u = std::min(x / 2, 510), v = std::min(y / 2, 510);
                       const int fx = x - 2 * u, fy = y - 2 * v;  // 0..2 at the edge
                       const int sum = camera[u][v] * (2 - fx) * (2 - fy) + camera[u + 1][v] * fx * (2 - fy) +
                                       camera[u][v + 1] * (2 - fx) * fy + camera[u + 1][v + 1] * fx * fy;
                       return (sum + 2) / 4;
                     }),
                     480, true});
  }
  for (const Case& c : cases) {
    const int N = c.Plane.Side();
    SearchParams params;
    params.DomainScheme = 1;
    params.Spacing = 1;
    params.Epsilon = 0.0;
    std::vector<std::pair<int, int>> blocks = {{0, 0}};
    if (c.TwoBlocks) blocks.emplace_back(N - c.R, N / 2 - c.R / 2);
    for (const auto& [X, Y] : blocks) {
      const BlockMatch best = MakeFastSearcher(c.Plane, params, 2)->Search(X, Y, c.R);
      ASSERT_LT(best.Error, kNoMatchError);
      const double e = best.Error;
      for (const double epsilon : {std::nextafter(e, 0.0), e, e * 1.5 + 0.5}) {
        SearchParams within = params;
        within.Epsilon = epsilon;
        auto fast = MakeFastSearcher(c.Plane, within, 2);
        // Twice: the second search takes the tests at the thresholds of the rows whose sums the
        // first one formed.
        const BlockMatch first = fast->SearchWithin(X, Y, c.R);
        const BlockMatch second = fast->SearchWithin(X, Y, c.R);
        const BlockMatch full = fast->Search(X, Y, c.R);
        const std::string where = c.Name + " side " + std::to_string(N) + " R " + std::to_string(c.R) + " at " +
                                  std::to_string(X) + "," + std::to_string(Y) + " eps " + std::to_string(epsilon);
        ExpectWithinAgrees(full, first, epsilon, where);
        ExpectWithinAgrees(full, second, epsilon, where + " again");
      }
    }
  }
}

TEST(FastSearchLargeBlocks, WholeChannelSameAsTheReference) {
  // Levels 2 to 4 of a 512 picture: blocks of 256 (a single start), 128 and 64.
  for (const auto& [name, plane] : LargePictures(512)) {
    if (name == "random" || name == "halves") continue;
    SearchParams params;
    params.DomainScheme = 1;
    params.Spacing = 60;
    params.Epsilon = 6.0;
    std::vector<KRecord> lists[2];
    for (int which = 0; which < 2; ++which) {
      auto searcher = which == 0 ? MakeReferenceSearcher(plane, params)
                                 : MakeFastSearcher(plane, params, 2, FastKernel::Auto, 2);
      lists[which] = EncodeChannel(plane, *searcher, {.Epsilon = params.Epsilon, .MinI = 1, .MaxI = 3},
                                   1.0f, kRed);
    }
    EXPECT_TRUE(lists[0] == lists[1]) << name;
  }
}

// One or two starts per axis: the reference's own loop, its blocks on every thread. Each block's
// result is the reference's, the progress moves on the calling thread, and a cancel ends the call.
TEST(FastSearchLargeBlocks, SidesOfFewStartsTakeTheReferencesLoop) {
  const DIMatrix plane = LargePictures(512).front().second;
  std::atomic<bool> cancel{false};
  SearchParams params;
  params.DomainScheme = 1;
  params.Spacing = 224;  // two starts per axis for R = 32
  params.Epsilon = 0.5;
  params.Cancel = &cancel;
  const int R = 32;
  ASSERT_EQ(DomainStartCount(512, R, DomainStep(params.DomainScheme, params.Spacing, R)), 2);
  std::vector<BlockAt> blocks;
  for (int X = 0; X < 512; X += R) {
    for (int Y = 0; Y < 512; Y += R) blocks.push_back({X, Y});
  }
  auto reference = MakeReferenceSearcher(plane, params);
  auto fast = MakeFastSearcher(plane, params, 3);
  std::vector<double> shares;
  const auto caller = std::this_thread::get_id();
  bool otherThread = false;
  fast->SetProgress([&](int, double done) {
    otherThread = otherThread || std::this_thread::get_id() != caller;
    shares.push_back(done);
  });
  for (const bool within : {false, true}) {
    std::vector<BlockMatch> got(blocks.size());
    shares.clear();
    fast->SearchBlocks(blocks, R, within, got.data());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const BlockMatch want = reference->Search(blocks[i].X, blocks[i].Y, R);
      EXPECT_TRUE(SameBits(want, got[i])) << i << " within " << within << "\n want " << Describe(want)
                                          << "\n got  " << Describe(got[i]);
    }
    EXPECT_FALSE(otherThread);
    ASSERT_FALSE(shares.empty());
    for (std::size_t i = 1; i < shares.size(); ++i) EXPECT_GT(shares[i], shares[i - 1]);
  }
  fast->SetProgress([&](int, double done) {
    if (done >= 0.25) cancel = true;
  });
  std::vector<BlockMatch> got(blocks.size());
  EXPECT_THROW(fast->SearchBlocks(blocks, R, false, got.data()), Cancelled);
}

// Fewer blocks than threads, as the finest level goes at the window's defaults: each block's
// candidates go over the threads and are then taken in the reference's order. Epsilon 0 takes
// the best of all; a large one ends at a match part way through the scan.
TEST(FastSearchLargeBlocks, ALoneBlockOfFewStartsTakesTheThreads) {
  const DIMatrix plane = LargePictures(512).front().second;
  for (const double epsilon : {0.0, 8.0, 40.0}) {
    SearchParams params;
    params.DomainScheme = 1;
    params.Spacing = 224;  // two starts per axis for R = 32, one for 64 and 256
    params.Epsilon = epsilon;
    auto reference = MakeReferenceSearcher(plane, params);
    auto fast = MakeFastSearcher(plane, params, 4);
    for (const int R : {32, 64, 256}) {
      for (const BlockAt at : {BlockAt{0, 0}, BlockAt{512 - R, R}, BlockAt{R, 512 - R}}) {
        const BlockMatch want = reference->Search(at.X, at.Y, R);
        for (const bool within : {false, true}) {
          BlockMatch got;
          fast->SearchBlocks({at}, R, within, &got);
          EXPECT_TRUE(SameBits(want, got)) << "R " << R << " at " << at.X << "," << at.Y << " eps " << epsilon
                                           << " within " << within << "\n want " << Describe(want)
                                           << "\n got  " << Describe(got);
        }
      }
    }
  }
  std::atomic<bool> cancel{true};
  SearchParams params;
  params.DomainScheme = 1;
  params.Spacing = 224;
  params.Cancel = &cancel;
  auto fast = MakeFastSearcher(plane, params, 4);
  BlockMatch got;
  EXPECT_THROW(fast->SearchBlocks({BlockAt{0, 0}}, 64, false, &got), Cancelled);
}

TEST(FastSearchLargeBlocks, ReportsProgressOnTheCallingThreadAndStopsWhenCancelled) {
  const DIMatrix plane = RandomPlane(512, 41);
  std::atomic<bool> cancel{false};
  SearchParams params;
  params.DomainScheme = 1;
  params.Spacing = 1;
  params.Epsilon = 0.0;
  params.Cancel = &cancel;
  auto fast = MakeFastSearcher(plane, params, 2);
  std::vector<double> shares;
  bool otherThread = false;
  const auto caller = std::this_thread::get_id();
  fast->SetProgress([&](int R, double done) {
    EXPECT_EQ(R, 128);
    otherThread = otherThread || std::this_thread::get_id() != caller;
    shares.push_back(done);
  });
  fast->Search(0, 0, 128);
  // The other thread may scan many rows while the calling one waits for a core, so fewer steps
  // than the 1 % ones can come.
  ASSERT_GE(shares.size(), 10u) << [&] { std::string t; for (double v : shares) t += std::to_string(v) + " "; return t; }();
  EXPECT_FALSE(otherThread);
  for (std::size_t i = 1; i < shares.size(); ++i) EXPECT_GT(shares[i], shares[i - 1]);
  EXPECT_GE(shares.back(), 0.9);

  // The flag set halfway through a block ends that block's search.
  shares.clear();
  fast->SetProgress([&](int, double done) {
    shares.push_back(done);
    if (done >= 0.5) cancel = true;
  });
  EXPECT_THROW(fast->Search(128, 128, 128), Cancelled);
  ASSERT_FALSE(shares.empty());
  EXPECT_LT(shares.back(), 0.95);
}

}  // namespace
}  // namespace fic
