// The quadtree encoder: splits, stores, coverage, and the blocks where no candidate fits.
#include "codec/encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "codec/block_ops.h"
#include "codec/fit.h"
#include "support/test_support.h"

namespace fic {
namespace {

// One store callback's arguments without the list. The helper below keeps the finished list, so a
// check can pair both.
struct Stored {
  int index;
  std::int32_t percent;
  float error;
  std::uint8_t channel;
};

// Encodes one plane the way a compression run does and keeps every store callback.
struct Encoding {
  DKMatrix list;
  std::vector<Stored> stored;
};

// The block side at level n is the plane's side over 2^(n - 1), and blocks are stored from level
// minI + 1 to level maxI + 1. A plane of 16 with limits 1 and 2 therefore gives sides 8 and 4.
Encoding Encode(const DIMatrix& plane, int minI, int maxI, double epsilon, int scheme = 3,
                int spacing = 4) {
  const EncodeOptions options{.Epsilon = epsilon,
                              .MinI = minI,
                              .MaxI = maxI,
                              .DomainScheme = scheme,
                              .Spacing = spacing,
                              .ReferenceSearch = true};
  Encoding e;
  e.list = EncodeChannel(plane, options, 1.0f, kRed,
                         [&](const DKMatrix&, int index, std::int32_t percent, float error,
                             std::uint8_t channel) {
                           e.stored.push_back({index, percent, error, channel});
                         });
  // Record 0 is the channel header, so block records start at 1 and the store of list[i] is
  // stored[i - 1].
  EXPECT_EQ(e.list[0], ChannelHeader(plane.Side(), 1.0f));
  std::int64_t covered = 0;
  for (std::size_t i = 1; i < e.list.size(); ++i) covered += e.list[i].RangeSize * e.list[i].RangeSize;
  // The squares of the stored sides must add up to the plane: four blocks of side 4 give 4 * 16 =
  // 64 = 8 * 8.
  EXPECT_EQ(covered, std::int64_t{plane.Side()} * plane.Side());
  EXPECT_EQ(e.stored.back().percent, 100);
  return e;
}

TEST(CompressBlock, EqualLevelLimitsGiveAUniformGrid) {
  // Level 1 is always split here and level 2 is already the finest, so the four blocks of side 4
  // are stored whatever their error. With the header that makes 5 records.
  const Encoding e = Encode(test::RandomPlane(8, 1), 1, 1, 2.0);
  ASSERT_EQ(e.list.size(), 5u);
  // The x coordinate moves first, then y. A change in the order of the four quarters shows up
  // here.
  const int expected[4][2] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e.list[i + 1].RangeSize, 4);
    EXPECT_EQ(e.list[i + 1].RangeX, expected[i][0]);
    EXPECT_EQ(e.list[i + 1].RangeY, expected[i][1]);
    // A level-2 block has one domain start.
    EXPECT_EQ(e.list[i + 1].DomainX, 0);
    EXPECT_EQ(e.list[i + 1].DomainY, 0);
    EXPECT_EQ(e.stored[i].index, i + 1);
    // One block covers 16 of 64 pixels, hence steps of 25.
    EXPECT_EQ(e.stored[i].percent, 25 * (i + 1));
  }
}

TEST(CompressBlock, FlatBlockFitsTheFirstCandidateExactly) {
  // Limit 3 would allow splitting down to side 2, but an error of 0 is within an Epsilon of 0, so
  // the four blocks of side 8 stay whole.
  const Encoding e = Encode(DIMatrix(16, 77), 1, 3, 0.0);
  ASSERT_EQ(e.list.size(), 5u);  // exact fits are stored without splitting
  for (std::size_t i = 1; i < e.list.size(); ++i) {
    const KRecord& r = e.list[i];
    // On a flat plane the candidates tie at error 0, so the start (0, 0) with isometry 1 shows
    // that the first of equals is kept.
    EXPECT_EQ(r.DomainX, 0);
    EXPECT_EQ(r.DomainY, 0);
    EXPECT_EQ(r.Transform, 1);
    EXPECT_EQ(r.S, 0.0f);
    // With a scale of 0 the offset is the range's mean: 64 * 77 / 64 = 77.
    EXPECT_EQ(r.O, 77.0f);
    EXPECT_EQ(e.stored[i - 1].error, 0.0f);
  }
}

TEST(CompressBlock, ZeroEpsilonSplitsEverythingButExactFits) {
  const Encoding e = Encode(test::RandomPlane(16, 5), 1, 2, 0.0);
  for (std::size_t i = 1; i < e.list.size(); ++i) {
    // Level MaxI + 1 = 3 holds blocks of side 4, stored whatever their error.
    if (e.list[i].RangeSize != 4) {
      EXPECT_EQ(e.stored[i - 1].error, 0.0f);
    }
  }
  // Four unsplit blocks and the header would make 5 records, so more than 5 proves that at least
  // one block was split.
  EXPECT_GT(e.list.size(), 5u);
}

TEST(CompressBlock, ErrorEqualToEpsilonIsStored) {
  const DIMatrix plane = test::RandomPlane(16, 9);
  const SearchParams params{.DomainScheme = 3, .Spacing = 4, .Epsilon = 0.0};
  // The block at (0, 0) is the first one stored, so its least error, found here with the reference
  // search, decides the side of list[1] below.
  const float error = MakeReferenceSearcher(plane, params)->Search(0, 0, 8).Error;
  // An exact fit would be stored at any Epsilon, and the second half of the test could not force a
  // split.
  ASSERT_GT(error, 0.0f);
  const Encoding at = Encode(plane, 1, 2, static_cast<double>(error));
  EXPECT_EQ(at.list[1].RangeSize, 8);
  // The step down is one double, far finer than a float's spacing. Narrowing Epsilon to float
  // would round it back to the error and the block would not split.
  const Encoding below = Encode(plane, 1, 2, std::nextafter(static_cast<double>(error), 0.0));
  EXPECT_EQ(below.list[1].RangeSize, 4);
}

TEST(CompressBlock, PercentagesNeverFallAndEndAtHundred) {
  const Encoding e = Encode(test::RandomPlane(32, 2), 1, 4, 8.0);
  for (std::size_t i = 1; i < e.stored.size(); ++i) {
    EXPECT_GE(e.stored[i].percent, e.stored[i - 1].percent);
  }
  EXPECT_EQ(e.stored.back().percent, 100);
}

TEST(CompressBlock, NoCandidateAcceptedStoresTheFlatFit) {
  // Look for a level-2 block (one domain start) where all eight isometries give s < 0.
  for (std::uint32_t seed = 0; seed < 5000; ++seed) {
    const DIMatrix plane = test::RandomPlane(8, seed);
    const SearchParams params{.DomainScheme = 3, .Spacing = 4, .Epsilon = 2.0};
    auto searcher = MakeReferenceSearcher(plane, params);
    for (const auto& [x, y] : {std::pair{0, 0}, {4, 0}, {0, 4}, {4, 4}}) {
      // Transform 0 marks a search that accepted no candidate; accepted ones carry 1 to 8.
      if (searcher->Search(x, y, 4).Transform != 0) continue;
      const Encoding e = Encode(plane, 1, 1, 2.0);
      const KRecord* rec = nullptr;
      int index = 0;
      for (std::size_t i = 1; i < e.list.size(); ++i) {
        // Found by position, so this check does not depend on the order in which the quarters are
        // stored.
        if (e.list[i].RangeX == x && e.list[i].RangeY == y) {
          rec = &e.list[i];
          index = static_cast<int>(i);
        }
      }
      ASSERT_NE(rec, nullptr);
      const DIMatrix range = CopyRange(plane, x, y, 4);
      const float sumR = BlockSum(range), sumR2 = BlockSumOfSquares(range);
      EXPECT_EQ(rec->Transform, 1);
      EXPECT_EQ(rec->DomainX, 0);
      EXPECT_EQ(rec->DomainY, 0);
      EXPECT_EQ(rec->S, 0.0f);
      // With s = 0 the domain's sum drops out, so 0 can stand in for it and the offset is sumR /
      // 16, the block's mean.
      EXPECT_EQ(rec->O, FitOffset(4, 0.0f, 0.0f, sumR));
      // The absolute value matters when rounding leaves the collage error just below zero: its
      // root would be NaN, which compares equal to nothing.
      EXPECT_EQ(e.stored[index - 1].error,
                std::sqrt(std::fabs(CollageError(4, 0.0f, rec->O, 0, 0, 0, sumR, sumR2))));
      return;
    }
  }
  // Without this the test would pass without having checked a single block.
  FAIL() << "no block without an accepted candidate found";
}

TEST(RoundedPercent, HalvesGoToTheEvenNeighbour) {
  EXPECT_EQ(RoundedPercent(32, 256), 12);  // 12.5
  EXPECT_EQ(RoundedPercent(96, 256), 38);  // 37.5
  EXPECT_EQ(RoundedPercent(4, 256), 2);    // 1.5625
  EXPECT_EQ(RoundedPercent(256, 256), 100);
  // 100 * 2^30 does not fit 32 bits, so the product needs 64-bit arithmetic.
  EXPECT_EQ(RoundedPercent(std::int64_t{1} << 30, std::int64_t{1} << 30), 100);
}

TEST(DomainStarts, FollowTheStepAndLeaveOutTheTail) {
  // N = 64, R = 4, step 4: starts 0, 4, ..., 52 (56 is not tried).
  EXPECT_EQ(DomainStartCount(64, 4, 4), 14);
  // With P = N - 2R = 56, step 1 does reach start 56. The four counts agree with (P + 1) / step
  // rounded down and raised to at least 1: 57 / 4 gives 14, 49 / 100 gives 1.
  EXPECT_EQ(DomainStartCount(64, 4, 1), 57);
  EXPECT_EQ(DomainStartCount(64, 32, 1), 1);    // one start for a level-2 block
  EXPECT_EQ(DomainStartCount(64, 8, 100), 1);   // a step beyond P tries start 0 alone
  // The steps of the three schemes for R = 8 and R = 2 with l = 4.
  EXPECT_EQ(DomainStep(1, 4, 8), 4);
  // From R = 2 to R = 8 scheme 1 stays at the spacing, scheme 2 widens from 1 to 3 and scheme 3
  // narrows from 2 to 1.
  EXPECT_EQ(DomainStep(2, 4, 8), 3);
  EXPECT_EQ(DomainStep(3, 4, 8), 1);
  EXPECT_EQ(DomainStep(1, 4, 2), 4);
  EXPECT_EQ(DomainStep(2, 4, 2), 1);
  EXPECT_EQ(DomainStep(3, 4, 2), 2);
  // A step of 0 could never move on from the first start.
  EXPECT_EQ(DomainStep(2, 100, 8), 1);  // a zero quotient is raised to 1
}

TEST(FitRoutines, FlatDomainGivesZeroDenominator) {
  const DIMatrix d(4, 9);
  const float sumD = BlockSum(d), sumD2 = BlockSumOfSquares(d);
  // Sixteen pixels of 9 give sums 144 and 1296, and 16 * 1296 = 144 * 144 = 20736.
  EXPECT_EQ(FitDenominator(4, sumD, sumD2), 0.0f);
  EXPECT_EQ(FitOffset(4, 0.0f, sumD, 160.0f), 10.0f);
}

TEST(FitRoutines, EvaluateInExtendedPrecisionAndRoundOnce) {
  // 4097^2 needs 25 bits: a float product would round it before the subtraction.
  EXPECT_EQ(FitDenominator(4, 4097.0f, 1049089.0f), 15.0f);
  const float sumD = 4097.0f, sumD2 = 1049089.0f;
  const float viaFloat = 16.0f * sumD2 - sumD * sumD;
  // The exact value is 16785424 - 16785409 = 15, but floats above 2^24 are 2 apart, so the square
  // becomes 16785408 and the difference 16. This needs the product rounded on its own: a fused
  // multiply and subtract would give 15.
  EXPECT_EQ(viaFloat, 16.0f);
}

TEST(EncodeChannel, FastAndReferenceSearchesGiveTheSameList) {
  const DIMatrix plane = test::RandomPlane(64, 12);
  for (int threads : {1, 2}) {
    const EncodeOptions fast{.Epsilon = 6.0, .MinI = 1, .MaxI = 4, .Threads = threads};
    EncodeOptions reference = fast;
    reference.ReferenceSearch = true;
    EXPECT_EQ(EncodeChannel(plane, fast, 0.0f, kGreen), EncodeChannel(plane, reference, 0.0f, kGreen))
        << threads << " threads";
  }
}

// Blocks stored above the finest level count the searches below them as done: a flat picture
// stores its first blocks, a half flat one stores blocks at every level.
TEST(EncodeChannel, ProgressNeverFallsAndEndsAtTheTotal) {
  const DIMatrix random = test::RandomPlane(32, 3);
  const struct {
    const char* Name;
    DIMatrix Plane;
  } cases[] = {
      {"random", random},
      {"flat", test::MakePlane(32, [](int, int) { return 90; })},
      {"half flat", test::MakePlane(32, [&](int x, int y) { return x < 16 || y < 8 ? 90 : random[x][y]; })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    EncodeOptions options{.Epsilon = 4.0, .MinI = 1, .MaxI = 3};
    options.OnProgress = [&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); };
    EncodeChannel(c.Plane, options, 1.0f, kRed);
    // The first and the last call must be different ones for the checks of start and end to mean
    // anything.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front().first, 0);
    for (std::size_t i = 1; i < calls.size(); ++i) {
      EXPECT_GE(calls[i].first, calls[i - 1].first);
      // The total is fixed from the first call, although the splits are not known by then.
      EXPECT_EQ(calls[i].second, calls.front().second);
    }
    EXPECT_EQ(calls.back().first, calls.back().second);
  }
}

// Records which kind of search the encoder asks for at each block side.
class AskedSearches final : public BlockSearcher {
 public:
  explicit AskedSearches(const DIMatrix& plane, const SearchParams& params)
      : inner_(MakeReferenceSearcher(plane, params)) {}
  BlockMatch Search(int X, int Y, int R) override {
    full.push_back(R);
    return inner_->Search(X, Y, R);
  }
  // Answers with the full search, whose best match also serves a caller that wants one within
  // Epsilon. The encoding stays the same and just the kind of request is recorded.
  BlockMatch SearchWithin(int X, int Y, int R) override {
    within.push_back(R);
    return inner_->Search(X, Y, R);
  }
  // Inside this method the name within is the bool parameter, which hides the vector of the same
  // name.
  void SearchBlocks(const std::vector<BlockAt>& blocks, int R, bool within, BlockMatch* out) override {
    for (int released : releases) EXPECT_NE(released, R) << "side " << R << " searched after its release";
    BlockSearcher::SearchBlocks(blocks, R, within, out);
  }
  // Notes the side without passing the release on to inner_.
  void Release(int R) override { releases.push_back(R); }
  std::vector<int> full, within, releases;

 private:
  std::unique_ptr<BlockSearcher> inner_;
};

TEST(EncodeChannel, AsksOnlyForAMatchWithinEpsilonAboveTheFinestLevel) {
  const DIMatrix plane = test::RandomPlane(32, 8);
  const EncodeOptions options{.Epsilon = 1.0, .MinI = 1, .MaxI = 3};
  AskedSearches searcher(plane, options.Search());
  EncodeChannel(plane, searcher, options, 1.0f, kRed);
  // Levels 2 and 3 (sides 16 and 8) may be split, level 4 (side 4) is stored whatever its error.
  ASSERT_FALSE(searcher.within.empty());
  // The loops below would pass on empty lists, so both kinds of search must have happened.
  ASSERT_FALSE(searcher.full.empty());
  for (int R : searcher.within) EXPECT_GE(R, 8);
  for (int R : searcher.full) EXPECT_EQ(R, 4);
}

// The encoder searches each side in one call for the whole channel, so every side's tables can
// go once it is done.
TEST(EncodeChannel, ReleasesEverySideOnceAfterItsOnlyCall) {
  const DIMatrix plane = test::RandomPlane(64, 9);
  const EncodeOptions options{.Epsilon = 1.0, .MinI = 1, .MaxI = 4};
  AskedSearches searcher(plane, options.Search());
  EncodeChannel(plane, searcher, options, 1.0f, kRed);
  // Comparing the whole vector catches a side released twice, left out or out of order. Levels 2
  // to 5 of a plane of 64 have these four sides.
  EXPECT_EQ(searcher.releases, (std::vector<int>{32, 16, 8, 4}));
}

TEST(EncodeChannel, StopsAtTheNextBlockOnceCancelled) {
  std::atomic<bool> cancel{false};
  int stores = 0;
  const EncodeOptions options{.Epsilon = 2.0, .MinI = 1, .MaxI = 3, .Cancel = &cancel};
  EXPECT_THROW(EncodeChannel(test::RandomPlane(32, 4), options, 1.0f, kRed,
                             [&](const DKMatrix&, int, std::int32_t, float, std::uint8_t) {
                               ++stores;
                               // Set from within the first store, so the encoder has to notice the
                               // flag before it stores a second block.
                               cancel = true;
                             }),
               Cancelled);
  EXPECT_EQ(stores, 1);
}

}  // namespace
}  // namespace fic
