// The fast domain search against the reference: every field of every result, bit for bit.
#include "codec/search_fast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "codec/block_ops.h"
#include "codec/encoder.h"
#include "codec/fit.h"
#include "codec/search_bound.h"
#include "codec/search.h"
#include "codec/search_fast_kernel.h"
#include "codec/block_match_compare.h"
#include "support/bmp.h"
#include "support/records.h"
#include "support/test_support.h"

namespace fic {
namespace {

using test::Describe;
using test::MakePlane;
using test::SameBits;
using test::RandomPlane;

struct Setting {
  int Scheme;
  int Spacing;
  double Epsilon;
};

SearchParams Params(const Setting& s) {
  SearchParams p;
  p.DomainScheme = s.Scheme;
  p.Spacing = s.Spacing;
  p.Epsilon = s.Epsilon;
  return p;
}

// Searches the given blocks with the reference and with fast searchers of several thread counts
// and kernels; returns the number of blocks compared.
int CompareBlocks(const DIMatrix& plane, const Setting& s, const std::vector<std::array<int, 3>>& blocks,
                  const std::vector<int>& threadCounts = {1, 2}, bool everyKernel = false) {
  const SearchParams params = Params(s);
  auto reference = MakeReferenceSearcher(plane, params);
  std::vector<std::unique_ptr<BlockSearcher>> fast;
  for (int t : threadCounts) {
    fast.push_back(MakeFastSearcher(plane, params, t, FastKernel::Auto));
    fast.push_back(MakeFastSearcher(plane, params, t, FastKernel::Plain));
  }
  // The narrower integer loops, where Auto picks a wider one.
  const std::size_t firstNarrow = fast.size();
  if (everyKernel && FastSearchUsesAvx2()) {
    fast.push_back(MakeFastSearcher(plane, params, threadCounts.front(), FastKernel::Avx2));
    if (fast::Avx512Kernels() != nullptr && fast::VnniKernels() != nullptr) {
      fast.push_back(MakeFastSearcher(plane, params, threadCounts.front(), FastKernel::AvxVnni));
    }
  }
  int compared = 0;
  std::map<int, std::vector<std::pair<BlockAt, BlockMatch>>> bySide;
  for (const auto& [X, Y, R] : blocks) {
    const BlockMatch want = reference->Search(X, Y, R);
    bySide[R].push_back({BlockAt{X, Y}, want});
    for (std::size_t i = 0; i < fast.size(); ++i) {
      const BlockMatch got = fast[i]->Search(X, Y, R);
      EXPECT_TRUE(SameBits(want, got))
          << "side " << plane.Side() << " block " << X << "," << Y << " R " << R << " scheme "
          << s.Scheme << " spacing " << s.Spacing << " eps " << s.Epsilon << " searcher " << i
          << "\n want " << Describe(want) << "\n got  " << Describe(got);
      // Asked only for a match within Epsilon: the same one, or one the caller will refuse.
      const BlockMatch within = fast[i]->SearchWithin(X, Y, R);
      if (want.Error <= s.Epsilon) {
        EXPECT_TRUE(SameBits(want, within)) << "within: side " << plane.Side() << " block " << X << ","
                                            << Y << " R " << R << " searcher " << i << "\n want "
                                            << Describe(want) << "\n got  " << Describe(within);
      } else {
        EXPECT_FALSE(within.Error <= s.Epsilon) << "within: block " << X << "," << Y << " R " << R;
      }
    }
    ++compared;
  }
  // The narrower loops on a side's blocks at once too: a column then serves every block of the
  // group (the first test's patterns are formed once for all of them).
  for (std::size_t i = firstNarrow; i < fast.size(); ++i) {
    for (const auto& [R, side] : bySide) {
      if (side.size() < 2) continue;
      std::vector<BlockAt> at;
      for (const auto& one : side) at.push_back(one.first);
      std::vector<BlockMatch> got(at.size());
      fast[i]->SearchBlocks(at, R, false, got.data());
      for (std::size_t j = 0; j < at.size(); ++j) {
        EXPECT_TRUE(SameBits(side[j].second, got[j]))
            << "together: side " << plane.Side() << " block " << at[j].X << "," << at[j].Y << " R " << R
            << " searcher " << i << "\n want " << Describe(side[j].second) << "\n got  " << Describe(got[j]);
      }
    }
  }
  return compared;
}

// Every block of side R on the R grid (at most `limit` of them, spread over the plane).
std::vector<std::array<int, 3>> GridBlocks(int N, int R, int limit) {
  std::vector<std::array<int, 3>> all;
  for (int X = 0; X + R <= N; X += R) {
    for (int Y = 0; Y + R <= N; Y += R) all.push_back({X, Y, R});
  }
  if (static_cast<int>(all.size()) <= limit) return all;
  std::vector<std::array<int, 3>> some;
  for (int i = 0; i < limit; ++i) some.push_back(all[all.size() * i / limit]);
  return some;
}

struct Stored {
  KRecord Record;
  int Index;
  std::int32_t Percent;
  float Error;
  std::uint8_t Channel;
};

struct Encoded {
  DKMatrix List;
  std::vector<Stored> Calls;
  std::int32_t Covered = 0;
};

Encoded Encode(const DIMatrix& plane, const Setting& s, int minI, int maxI, BlockSearcher& searcher,
               std::uint8_t channel = kRed) {
  const EncodeOptions options{.Epsilon = s.Epsilon, .MinI = minI, .MaxI = maxI};
  Encoded out;
  out.List = EncodeChannel(plane, searcher, options, 0.0f, channel,
                           [&](const DKMatrix& list, int index, std::int32_t percent, float error,
                               std::uint8_t ch) {
                             const KRecord& stored = list[static_cast<std::size_t>(index)];
                             out.Calls.push_back({stored, index, percent, error, ch});
                             out.Covered += stored.RangeSize * stored.RangeSize;
                           });
  return out;
}

void ExpectSameEncoding(const Encoded& want, const Encoded& got, const std::string& what) {
  ASSERT_EQ(want.List.size(), got.List.size()) << what;
  for (std::size_t i = 0; i < want.List.size(); ++i) {
    const KRecord& a = want.List[i];
    const KRecord& b = got.List[i];
    EXPECT_TRUE(SameBits(a, b)) << what << " record " << i;
  }
  ASSERT_EQ(want.Calls.size(), got.Calls.size()) << what;
  for (std::size_t i = 0; i < want.Calls.size(); ++i) {
    const Stored& a = want.Calls[i];
    const Stored& b = got.Calls[i];
    EXPECT_TRUE(SameBits(a.Record, b.Record) && a.Index == b.Index && a.Percent == b.Percent &&
                std::bit_cast<std::uint32_t>(a.Error) == std::bit_cast<std::uint32_t>(b.Error) &&
                a.Channel == b.Channel)
        << what << " call " << i;
  }
  EXPECT_EQ(want.Covered, got.Covered) << what;
}

void CompareEncodes(const DIMatrix& plane, const Setting& s, int minI, int maxI,
                    const std::vector<int>& threadCounts, const std::string& what) {
  auto reference = MakeReferenceSearcher(plane, Params(s));
  const Encoded want = Encode(plane, s, minI, maxI, *reference);
  for (int t : threadCounts) {
    auto fast = MakeFastSearcher(plane, Params(s), t);
    ExpectSameEncoding(want, Encode(plane, s, minI, maxI, *fast),
                       what + " threads " + std::to_string(t) + " scheme " +
                           std::to_string(s.Scheme) + " spacing " + std::to_string(s.Spacing) +
                           " eps " + std::to_string(s.Epsilon) + " MinI " + std::to_string(minI) +
                           " MaxI " + std::to_string(maxI));
  }
}

DIMatrix SubPlane(const DIMatrix& plane, int X, int Y, int side) {
  return MakePlane(side, [&](int x, int y) { return plane[X + x][Y + y]; });
}

const std::vector<Setting>& SettingsTable() {
  static const std::vector<Setting> table = [] {
    std::vector<Setting> t;
    for (int scheme : {1, 2, 3}) {
      for (int spacing : {1, 2, 3, 4, 7, 10}) {
        for (double eps : {0.0, 0.5, 2.0, 5.0, 20.0}) t.push_back({scheme, spacing, eps});
      }
    }
    return t;
  }();
  return table;
}

TEST(FastSearch, RandomPlanesOverTheSettingsTable) {
  int compared = 0;
  std::uint32_t seed = 1;
  for (int side : {8, 16, 32}) {
    const DIMatrix plane = RandomPlane(side, seed++);
    for (const Setting& s : SettingsTable()) {
      for (int R = 2; 2 * R <= side; R *= 2) {
        compared += CompareBlocks(plane, s, GridBlocks(side, R, side == 32 ? 3 : 4), {1, 2}, true);
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST(FastSearch, LargerRandomPlanesAndOddSides) {
  // Sides that are no power of two give range sides that are none either.
  for (int side : {24, 40, 64}) {
    const DIMatrix plane = RandomPlane(side, 100 + side);
    for (const Setting& s : {Setting{3, 4, 2.0}, Setting{1, 3, 0.0}, Setting{2, 2, 5.0},
                             Setting{3, 10, 20.0}}) {
      for (int R : {2, 3, 5, 6, 8, 12, 16}) {
        if (2 * R > side) continue;
        CompareBlocks(plane, s, GridBlocks(side, R, 3), {1, 2}, true);
      }
    }
  }
}

TEST(FastSearch, WholeChannelsOfRandomPlanes) {
  std::uint32_t seed = 7;
  for (int side : {8, 16, 32, 64}) {
    const DIMatrix plane = RandomPlane(side, seed++);
    for (const Setting& s : {Setting{3, 4, 2.0}, Setting{1, 2, 0.5}, Setting{2, 1, 20.0},
                             Setting{3, 1, 5.0}, Setting{1, 7, 0.0}}) {
      for (auto [minI, maxI] : {std::pair{1, 2}, std::pair{1, 4}, std::pair{2, 3}, std::pair{2, 2}}) {
        if (side == 64 && maxI > 3 && s.Spacing < 4) continue;  // keeps the reference quick
        CompareEncodes(plane, s, minI, maxI, {1, 3}, "random " + std::to_string(side));
      }
    }
  }
}

TEST(FastSearch, SmoothAndFlatPlanes) {
  // Exact fits (error 0), starts with Den == 0 and ranges that are flat themselves.
  const std::vector<DIMatrix> planes = {
      DIMatrix(32, 0),
      DIMatrix(32, 77),
      MakePlane(32, [](int x, int y) { return x < 16 ? 40 : (y < 16 ? 200 : x * 7 % 256); }),
      MakePlane(32, [](int x, int y) { return (x + y) * 4 % 256; }),
      MakePlane(32, [](int x, int y) { return ((x / 2 + y / 2) % 2) * 255; }),
      MakePlane(32, [](int x, int) { return x * 8; }),
      MakePlane(48, [](int x, int y) { return x < 24 && y < 24 ? 128 : (x * 13 + y * 7) % 251; }),
  };
  for (const DIMatrix& plane : planes) {
    for (const Setting& s : {Setting{3, 4, 0.0}, Setting{3, 4, 2.0}, Setting{1, 1, 0.0},
                             Setting{2, 3, 0.5}, Setting{1, 5, 20.0}}) {
      for (int R = 2; 2 * R <= plane.Side(); R *= 2) {
        CompareBlocks(plane, s, GridBlocks(plane.Side(), R, 6));
      }
      CompareEncodes(plane, s, 1, 4, {1, 2}, "smooth");
    }
  }
}

TEST(FastSearch, SumsBeyondExactFloatIntegers) {
  // With R = 32 and bright pixels the float sums exceed 2^24 and round; the order must hold.
  const DIMatrix white(64, 255);
  const DIMatrix bright = MakePlane(64, [](int x, int y) { return 200 + (x * 31 + y * 17) % 56; });
  const DIMatrix mixed = MakePlane(128, [](int x, int y) {
    return x < 64 ? 255 - (x * y) % 9 : (x * 5 + y * 3) % 256;
  });
  for (const DIMatrix* plane : {&white, &bright, &mixed}) {
    for (const Setting& s : {Setting{3, 4, 0.0}, Setting{1, 3, 2.0}, Setting{2, 8, 0.0}}) {
      for (int R : {16, 32}) {
        CompareBlocks(*plane, s, GridBlocks(plane->Side(), R, plane->Side() == 128 ? 3 : 4), {1, 2}, true);
      }
    }
  }
  CompareEncodes(white, Setting{3, 4, 0.0}, 1, 1, {1, 2}, "white");
  CompareEncodes(bright, Setting{1, 4, 0.0}, 1, 2, {1, 2}, "bright");
}

TEST(FastSearch, LargeSidesWhoseFloatSumsRound) {
  // Dot products far above 2^24: the float sums differ from the exact ones and only the
  // ordered sums may decide. Odd sides and sides that are no multiple of four leave part of the
  // last word of four domain pixels unused.
  const DIMatrix white(160, 255);
  const DIMatrix bright = MakePlane(160, [](int x, int y) { return 190 + (x * 37 + y * 11 + x * y) % 66; });
  const DIMatrix smooth = MakePlane(160, [](int x, int y) { return 128 + (x * 3 + y * 2) % 100; });
  const DIMatrix random = RandomPlane(136, 77);
  for (const DIMatrix* plane : {&white, &bright, &smooth, &random}) {
    for (const Setting& s : {Setting{3, 4, 0.0}, Setting{1, 2, 5.0}}) {
      for (int R : {64, 50, 33}) {
        if (2 * R > plane->Side()) continue;
        CompareBlocks(*plane, s, GridBlocks(plane->Side(), R, R == 64 ? 2 : 1), {2}, true);
      }
    }
  }
}

// The integer dot product loops against each other and against a plain sum, on random words,
// with the largest weights of either sign.
// The pruning test itself: every candidate it drops has, by the reference's own formulas, an
// error no smaller than the bound or a negative scale, so it could not have been accepted.
TEST(FastSearch, PruningDropsOnlyCandidatesThatCannotWin) {
  const DIMatrix plane = RandomPlane(48, 21);
  const int R = 8;
  const float n2 = static_cast<float>(R * R);
  for (const auto& [X, Y] : std::vector<std::pair<int, int>>{{0, 0}, {16, 8}, {40, 40}}) {
    const DIMatrix range = CopyRange(plane, X, Y, R);
    const float sumR = BlockSum(range), sumR2 = BlockSumOfSquares(range);
    for (const float bound : {2.0f, 8.0f, 20.0f}) {
      fast::PruneBound pb;
      pb.N2 = n2;
      pb.SumR = sumR;
      const double q = static_cast<double>(n2) * sumR2 - static_cast<double>(sumR) * sumR;
      pb.QLow = q - std::fabs(q) * fast::kQuotientMargin;
      pb.Slack = static_cast<double>(n2) * n2 * fast::kErrorRounding;
      pb.Threshold = static_cast<double>(bound) * bound * n2 * n2 * (1.0 + fast::kThresholdRaise);
      fast::PruneArgs args;
      args.Factors = fast::MakePruneFactors(pb);
      int dropped = 0;
      // One row of kLanes starts down column x.
      for (int x = 0; x + 2 * R <= plane.Side(); x += 3) {
        std::int32_t raw[8 * fast::kLanes] = {};
        double sumD[fast::kLanes] = {}, den[fast::kLanes] = {}, root[fast::kLanes] = {};
        float sd[fast::kLanes] = {}, sd2[fast::kLanes] = {};
        std::vector<std::array<float, 8>> dots(fast::kLanes);
        const int lanes = std::min(fast::kLanes, plane.Side() - 2 * R + 1);
        for (int l = 0; l < lanes; ++l) {
          const DIMatrix d = ShrinkDomain(x, l, R, plane);
          sd[l] = BlockSum(d);
          sd2[l] = BlockSumOfSquares(d);
          sumD[l] = sd[l];
          den[l] = static_cast<double>(n2) * sd2[l] - static_cast<double>(sd[l]) * sd[l];
          root[l] = den[l] > 0 ? std::sqrt(den[l]) * (1.0 - fast::kRootMargin) : 0.0;
          for (int k = 0; k < 8; ++k) {
            dots[l][k] = BlockDot(range, TransformBlock(d, static_cast<std::uint8_t>(k + 1)));
            raw[k * fast::kLanes + l] = static_cast<std::int32_t>(dots[l][k]) - 128 * static_cast<std::int32_t>(sd[l]);
          }
        }
        args.Raw = raw;
        args.SumD = sumD;
        args.Den = den;
        args.SqrtDen = root;
        std::uint32_t need[8];
        fast::PlainKernels().Prune(args, need);
        for (int l = 0; l < lanes; ++l) {
          if (!(den[l] > 0)) continue;
          const float denF = FitDenominator(R, sd[l], sd2[l]);
          for (int k = 0; k < 8; ++k) {
            if ((need[k] >> l) & 1) continue;
            ++dropped;
            const float s = FitScale(R, denF, sd[l], dots[l][k], sumR);
            const float o = FitOffset(R, s, sd[l], sumR);
            const float error = RmsError(CollageError(R, s, o, sd[l], sd2[l], dots[l][k], sumR, sumR2));
            EXPECT_TRUE(s < 0.0f || error >= bound)
                << "x " << x << " y " << l << " k " << k << " bound " << bound << " error " << error;
          }
        }
      }
      EXPECT_GT(dropped, 0) << "bound " << bound;
    }
  }
}

// The integer kernels' arguments over words at given offsets, weights [word][8].
fast::IntDotArgs WordArgs(const std::vector<std::uint32_t>& plane, const std::vector<int>& off,
                          const std::vector<std::uint32_t>& w) {
  fast::IntDotArgs args;
  args.Base = plane.data();
  args.Off = off.data();
  args.W = w.data();
  args.Quads = static_cast<int>(off.size());
  return args;
}

// The exact sums the integer kernels form: [k][l] = sum over the words of product(domain word at
// lane l, weight word of isometry k).
template <typename Product>
std::vector<std::int64_t> WordDots(const fast::IntDotArgs& a, Product product) {
  std::vector<std::int64_t> sums(static_cast<std::size_t>(8) * fast::kLanes, 0);
  for (int k = 0; k < 8; ++k) {
    for (int l = 0; l < fast::kLanes; ++l) {
      for (int q = 0; q < a.Quads; ++q) {
        sums[static_cast<std::size_t>(k * fast::kLanes + l)] += product(a.Base[a.Off[q] + l], a.W[q * 8 + k]);
      }
    }
  }
  return sums;
}

// Every kernel set this processor runs, the portable one first.
std::vector<const fast::KernelSet*> KernelSets() {
  std::vector<const fast::KernelSet*> sets = {&fast::PlainKernels()};
  if (fast::Avx2Kernels() != nullptr) sets.push_back(fast::Avx2Kernels());
  if (fast::VnniKernels() != nullptr) sets.push_back(fast::VnniKernels());
  if (fast::Avx512Kernels() != nullptr) sets.push_back(fast::Avx512Kernels());
  return sets;
}

// The count in one instruction (where the processor has it) and the plain one, on the edge words
// and random ones.
TEST(FastSearch, BitCountsAgree) {
  std::vector<std::uint32_t> words = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x55555555u, 0xAAAAAAAAu, 0x0000FFFFu};
  std::mt19937 rng(7);
  for (int i = 0; i < 4096; ++i) words.push_back(static_cast<std::uint32_t>(rng()));
  for (const std::uint32_t v : words) {
    EXPECT_EQ(fast::CountBitsPlain(v), std::popcount(v)) << v;
    EXPECT_EQ(fast::CountBits(v), std::popcount(v)) << v;
  }
}

TEST(FastSearch, IntegerDotKernelsAgree) {
  const std::vector<const fast::KernelSet*> sets = KernelSets();
  std::mt19937 rng(12345);
  for (int quads : {1, 3, 16, 257}) {
    std::vector<std::uint32_t> plane(static_cast<std::size_t>(quads) * 8 + 64);
    std::vector<int> off(static_cast<std::size_t>(quads));
    std::vector<std::uint32_t> w(static_cast<std::size_t>(quads) * 8);
    for (auto& v : plane) v = rng();
    for (int q = 0; q < quads; ++q) off[static_cast<std::size_t>(q)] = static_cast<int>(rng() % (quads * 8 + 32));
    for (auto& v : w) v = rng();
    if (quads == 257) {
      for (auto& v : plane) v = 0xFFFFFFFFu;
      for (std::size_t i = 0; i < w.size(); ++i) w[i] = i % 16 < 8 ? 0x80808080u : 0x7F7F7F7Fu;
    }
    const fast::IntDotArgs args = WordArgs(plane, off, w);
    const std::vector<std::int64_t> sums = WordDots(args, [](std::uint32_t d, std::uint32_t c) {
      std::int64_t sum = 0;
      for (int e = 0; e < 4; ++e) sum += static_cast<std::int64_t>((d >> (8 * e)) & 255) * static_cast<std::int8_t>(c >> (8 * e));
      return sum;
    });
    std::int32_t want[8 * fast::kLanes];
    for (int j = 0; j < 8 * fast::kLanes; ++j) want[j] = static_cast<std::int32_t>(sums[static_cast<std::size_t>(j)]);
    for (std::size_t i = 0; i < sets.size(); ++i) {
      std::int32_t got[8 * fast::kLanes];
      sets[i]->IntDot8(args, got);
      for (int j = 0; j < 8 * fast::kLanes; ++j) {
        ASSERT_EQ(want[j], got[j]) << "set " << i << " quads " << quads << " at " << j;
      }
      // Some groups of half a row: one, a few, and all but one (bit 2 k + h).
      for (unsigned groups : {0x0001u, 0x8000u, 0x0246u, 0x5A5Au, 0x7FFFu}) {
        std::int32_t some[8 * fast::kLanes];
        std::fill_n(some, 8 * fast::kLanes, -7);
        sets[i]->IntDotSome(args, groups, some);
        for (int j = 0; j < 8 * fast::kLanes; ++j) {
          const int group = 2 * (j / fast::kLanes) + (j % fast::kLanes) / fast::kGroupLanes;
          if ((groups >> group) & 1u) {
            ASSERT_EQ(want[j], some[j]) << "set " << i << " quads " << quads << " groups " << groups << " at " << j;
          } else {
            ASSERT_TRUE(some[j] == -7 || some[j] == want[j]) << "set " << i << " groups " << groups << " at " << j;
          }
        }
      }
    }
  }
}

// The pair bound's lanes: words of two signed 16-bit halves, sums exact in 32 bits within the
// ranges the search keeps them to (domain sums up to 255 * 64, range sums scaled to fit), with
// and without the start's own words of the scaled grid tests (the root's weight negative).
TEST(FastSearch, PairBoundKernelsAgree) {
  const std::vector<const fast::KernelSet*> sets = KernelSets();
  std::mt19937 rng(777);
  const auto signedProduct = [](std::uint32_t d, std::uint32_t c) {
    return static_cast<std::int64_t>(static_cast<std::int16_t>(d)) * static_cast<std::int16_t>(c) +
           static_cast<std::int64_t>(static_cast<std::int16_t>(d >> 16)) * static_cast<std::int16_t>(c >> 16);
  };
  // (pairs, largest weight, extra words): grids of 4, 8 and 16 cells with their scaled range sums.
  for (const auto& [quads, most, extra] : {std::tuple{8, 8192, 0}, std::tuple{32, 2048, 0}, std::tuple{128, 512, 0},
                                           std::tuple{1, 8192, 0}, std::tuple{8, 4096, 2}, std::tuple{32, 1024, 1},
                                           std::tuple{2, 4096, 2}}) {
    std::vector<std::uint32_t> plane(static_cast<std::size_t>(quads) * 8 + 64);
    std::vector<int> off(static_cast<std::size_t>(quads));
    std::vector<std::uint32_t> w(static_cast<std::size_t>(quads) * 8);
    auto half = [&](int lo, int hi) { return static_cast<std::uint32_t>(lo + static_cast<int>(rng() % (hi - lo + 1))) & 0xFFFFu; };
    for (auto& v : plane) v = half(0, 16320) | half(0, 16320) << 16;
    for (int q = 0; q < quads; ++q) off[static_cast<std::size_t>(q)] = static_cast<int>(rng() % (quads * 8 + 32));
    for (auto& v : w) v = half(-most, most - 1) | half(-most, most - 1) << 16;
    fast::IntDotArgs args = WordArgs(plane, off, w);
    const std::vector<std::int64_t> sums = WordDots(args, signedProduct);
    // The start's own words: features below 2^15, weights of either sign.
    std::vector<std::uint32_t> own[2];
    for (int j = 0; j < extra; ++j) {
      own[j].resize(fast::kLanes);
      for (auto& v : own[j]) v = half(0, 32767) | half(0, 32767) << 16;
      args.Extra[j] = own[j].data();
      args.ExtraWeight[j] = half(0, 4096) | half(-4096, 4096) << 16;
    }
    args.ExtraWords = extra;
    std::int64_t dot[8][fast::kLanes];
    for (int k = 0; k < 8; ++k) {
      for (int l = 0; l < fast::kLanes; ++l) {
        dot[k][l] = sums[static_cast<std::size_t>(k * fast::kLanes + l)];
        for (int j = 0; j < extra; ++j) dot[k][l] += signedProduct(own[j][static_cast<std::size_t>(l)], args.ExtraWeight[j]);
        ASSERT_LT(std::abs(dot[k][l]), std::int64_t{1} << 31);
      }
    }
    // Cuts at, just above and just below some of the sums, and the extremes.
    std::int32_t cut[fast::kLanes];
    for (int l = 0; l < fast::kLanes; ++l) {
      const auto at = static_cast<std::int32_t>(dot[l % 8][l]);
      const std::int32_t choices[] = {at, at + 1, at - 1, std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max()};
      cut[l] = choices[l % 5];
    }
    std::uint32_t want[8];
    for (int k = 0; k < 8; ++k) {
      want[k] = 0;
      for (int l = 0; l < fast::kLanes; ++l) want[k] |= static_cast<std::uint32_t>(dot[k][l] >= cut[l]) << l;
    }
    for (std::size_t i = 0; i < sets.size(); ++i) {
      std::uint32_t keep[8];
      for (int k = 0; k < 8; ++k) keep[k] = k == 3 ? 0x0F0F0F0Fu : 0xFFFFFFFFu;
      const std::uint32_t any = sets[i]->PairBound(args, cut, keep);
      std::uint32_t wantAny = 0;
      for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(want[k] & (k == 3 ? 0x0F0F0F0Fu : 0xFFFFFFFFu), keep[k])
            << "set " << i << " pairs " << quads << " extra " << extra << " k " << k;
        wantAny |= keep[k];
      }
      EXPECT_EQ(wantAny, any) << "set " << i << " pairs " << quads << " extra " << extra;
    }
  }
}

// A pair grid's weights as the search packs them: the range's cell sums of r - 128 at a G x G
// grid where each isometry takes them, over 2^shift, two cells to a word ([G^2 / 2][8]).
std::vector<std::uint32_t> GridWeights(const std::vector<std::uint8_t>& range, int R, int G, int shift) {
  const RangeGrid grid = MakeRangeGrid(range.data(), R, G);
  const int H = R / G;
  std::vector<std::uint32_t> w(static_cast<std::size_t>(G) * G / 2 * 8, 0u);
  for (int k = 0; k < 8; ++k) {
    for (int q = 0; q < G * G / 2; ++q) {
      for (int e = 0; e < 2; ++e) {
        const auto v = static_cast<std::int32_t>(grid.Sums[static_cast<std::size_t>(k) * G * G + 2 * q + e]) - 128 * H * H;
        w[static_cast<std::size_t>(q) * 8 + k] |= (static_cast<std::uint32_t>(v >> shift) & 0xFFFFu) << (16 * e);
      }
    }
  }
  return w;
}

// The pair bound through the grid's mirrors against the plain one: grids of 4, 8 and 16 cells,
// domain sums small enough to combine as they are and large enough to need the offset, with and
// without the start's own words, cuts at, beside and far from the sums.
TEST(FastSearch, MirroredPairBoundAgrees) {
  const std::vector<const fast::KernelSet*> sets = KernelSets();
  std::mt19937 rng(4242);
  // (G, H, range shift, largest domain cell sum, extra words)
  for (const auto& [G, H, shift, maxD, extra] :
       {std::tuple{4, 4, 0, 4080, 0}, std::tuple{4, 8, 0, 16320, 2}, std::tuple{8, 2, 0, 1020, 1},
        std::tuple{8, 4, 0, 4080, 0}, std::tuple{16, 8, 2, 16320, 0}, std::tuple{4, 2, 0, 1020, 2},
        std::tuple{8, 8, 1, 16383, 2}}) {
    const int R = G * H;
    for (int trial = 0; trial < 3; ++trial) {
      std::vector<std::uint8_t> range(static_cast<std::size_t>(R) * R);
      for (auto& v : range) v = static_cast<std::uint8_t>(trial == 2 ? 255 - rng() % 3 : rng() % 256);
      const std::vector<std::uint32_t> w = GridWeights(range, R, G, shift);
      const fast::MirrorWeights mirror = fast::MakeMirrorWeights(G, w.data(), maxD);
      // Four times a dot product must stay below 2^31: a bright range's weights are too large
      // for that at the coarser grids (the plain bound then serves, which is checked too).
      std::int64_t size = 0;
      for (const std::uint32_t word : w) {
        size += std::abs(static_cast<std::int16_t>(word)) + std::abs(static_cast<std::int16_t>(word >> 16));
      }
      const bool fits = static_cast<double>(size / 8) * maxD <= 0x1p29 - 2.0;
      ASSERT_EQ(fits, mirror.Usable) << "G " << G << " H " << H << " trial " << trial;
      if (trial < 2) {
        ASSERT_TRUE(mirror.Usable) << "G " << G << " H " << H << " trial " << trial;
      }
      const int words = G * G / 2;
      std::vector<std::uint32_t> plane(static_cast<std::size_t>(words) * 8 + 64);
      std::vector<int> off(static_cast<std::size_t>(words));
      auto half = [&](int lo, int hi) {
        return static_cast<std::uint32_t>(lo + static_cast<int>(rng() % (hi - lo + 1))) & 0xFFFFu;
      };
      // The largest sums too, where the offset matters most; where four times a dot product
      // would not fit 32 bits (the mirrors then do not serve), the plain sums must still fit.
      const int most = fits ? maxD : static_cast<int>(std::min<std::int64_t>(maxD, (std::int64_t{1} << 30) / (size / 8)));
      for (auto& v : plane) v = rng() % 4 == 0 ? (static_cast<std::uint32_t>(most) * 0x10001u) : half(0, most) | half(0, most) << 16;
      for (int q = 0; q < words; ++q) off[static_cast<std::size_t>(q)] = static_cast<int>(rng() % (words * 8 + 32));
      fast::MirrorArgs args{WordArgs(plane, off, w), &mirror};
      std::vector<std::uint32_t> own[2];
      for (int j = 0; j < extra; ++j) {
        own[j].resize(fast::kLanes);
        for (auto& v : own[j]) v = half(0, 32767) | half(0, 32767) << 16;
        args.Dots.Extra[j] = own[j].data();
        args.Dots.ExtraWeight[j] = half(0, 4096) | half(-4096, 4096) << 16;
      }
      args.Dots.ExtraWords = extra;
      // Cuts at, just above and below the plain sums of the portable kernel, and the extremes.
      std::int32_t probe[fast::kLanes];
      for (int round = 0; round < 2; ++round) {
        std::int32_t cut[fast::kLanes];
        for (int l = 0; l < fast::kLanes; ++l) {
          const std::int32_t choices[] = {0, 1, -1, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max(), -(1 << 29), (1 << 29) - 1};
          cut[l] = round == 0 ? choices[l % 7] : probe[l] + (l % 3) - 1;
        }
        std::uint32_t want[8];
        for (int k = 0; k < 8; ++k) want[k] = 0xFFFFFFFFu;
        fast::PlainKernels().PairBound(args.Dots, cut, want);
        if (round == 0) {
          // The sums themselves, found by bisection on the plain kernel: the cut where a lane turns.
          for (int l = 0; l < fast::kLanes; ++l) {
            const int k = l % 8;
            std::int64_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
            while (lo < hi) {
              const std::int64_t mid = lo + (hi - lo + 1) / 2;
              std::int32_t c[fast::kLanes];
              std::fill_n(c, fast::kLanes, static_cast<std::int32_t>(mid));
              std::uint32_t keep[8];
              std::fill_n(keep, 8, 0xFFFFFFFFu);
              fast::PlainKernels().PairBound(args.Dots, c, keep);
              if ((keep[k] >> l) & 1) {
                lo = mid;
              } else {
                hi = mid - 1;
              }
            }
            probe[l] = static_cast<std::int32_t>(lo);
          }
        }
        // The lanes kept before the test: every one, some per isometry, only one half row (which
        // the wide kernels leave out of the sums), one lane, none.
        const auto kept = [](int pattern, int k) -> std::uint32_t {
          switch (pattern) {
            case 0: return 0xFFFFFFFFu;
            case 1: return k == 5 ? 0xF0F0F0F0u : 0xFFFFFFFFu;
            case 2: return k % 3 == 0 ? 0x0000A5FFu : 0u;
            case 3: return k == 2 ? 0x80000000u : k == 6 ? 0xFFFF0000u : 0u;
            case 4: return k == 7 ? 0x00010000u : 0u;
            default: return 0u;
          }
        };
        for (int pattern = 0; pattern < 6; ++pattern) {
          for (std::size_t i = 0; i < sets.size(); ++i) {
            std::uint32_t keep[8];
            for (int k = 0; k < 8; ++k) keep[k] = kept(pattern, k);
            const std::uint32_t any = sets[i]->PairBoundMirror(args, cut, keep);
            std::uint32_t wantAny = 0;
            for (int k = 0; k < 8; ++k) {
              EXPECT_EQ(want[k] & kept(pattern, k), keep[k]) << "set " << i << " G " << G << " H " << H << " trial "
                                                              << trial << " round " << round << " pattern " << pattern
                                                              << " k " << k;
              wantAny |= keep[k];
            }
            EXPECT_EQ(wantAny, any) << "set " << i << " G " << G << " pattern " << pattern;
          }
        }
      }
    }
  }
  // Ranges that do not fit: domain sums beyond 2^14, and weights whose orbit sums pass 2^15.
  std::vector<std::uint8_t> range(16 * 16);
  for (auto& v : range) v = static_cast<std::uint8_t>(rng() % 256);
  EXPECT_FALSE(fast::MakeMirrorWeights(4, GridWeights(range, 16, 4, 0).data(), 16384).Usable);
  std::vector<std::uint32_t> big(8 * 8, 0u);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = i % 2 == 0 ? 0x7000u : 0x70007000u;
  EXPECT_FALSE(fast::MakeMirrorWeights(4, big.data(), 100).Usable);
  EXPECT_FALSE(fast::MakeMirrorWeights(6, GridWeights(range, 12, 6, 0).data(), 100).Usable);
}

// The skip down a column against one row at a time through the plain bound: rows the first test
// drops, rows the second drops after it, rows they keep, rows whose least root forbids them, flat
// lanes kept and dropped, a last row cut short.
TEST(FastSearch, SkippedRowsAreThoseThePlainTestsDrop) {
  const std::vector<const fast::KernelSet*> sets = KernelSets();
  std::mt19937 rng(31337);
  const int R = 16, rows = 24;
  const int stride = rows * fast::kLanes + 64;
  std::vector<std::uint8_t> range(static_cast<std::size_t>(R) * R);
  for (auto& v : range) v = static_cast<std::uint8_t>(rng() % 256);
  // The two grids the search takes at side 16: 4 x 4 cells of 4, then 8 x 8 cells of 2.
  struct Grid {
    int G, H;
    std::vector<std::uint32_t> Weights, Plane, Feature;
    std::vector<int> Off;
    fast::MirrorWeights Mirror;
  };
  std::vector<Grid> grids;
  for (const auto& [G, H] : {std::pair{4, 4}, std::pair{8, 2}}) {
    Grid g{G, H, GridWeights(range, R, G, 0), {}, {}, {}, {}};
    g.Mirror = fast::MakeMirrorWeights(G, g.Weights.data(), 255 * H * H);
    ASSERT_TRUE(g.Mirror.Usable) << G;
    g.Plane.resize(static_cast<std::size_t>(stride) * (G / 2 + 1) * 2);
    for (auto& v : g.Plane) v = static_cast<std::uint32_t>(rng() % (255 * H * H + 1)) | static_cast<std::uint32_t>(rng() % (255 * H * H + 1)) << 16;
    for (int a = 0; a < G; ++a) {
      for (int c = 0; c < G / 2; ++c) g.Off.push_back((a / 2) * stride + (a % 2) * 4 + c * 8);
    }
    g.Feature.resize(static_cast<std::size_t>(stride));
    for (auto& v : g.Feature) v = (rng() % 32768) | (rng() % 32768) << 16;
    grids.push_back(std::move(g));
  }
  const auto testArgs = [&](const Grid& g) {
    fast::MirrorArgs t{WordArgs(g.Plane, g.Off, g.Weights), &g.Mirror};
    t.Dots.ExtraWords = 1;
    t.Dots.Extra[0] = g.Feature.data();
    t.Dots.ExtraWeight[0] = 3 | static_cast<std::uint32_t>(-2 & 0xFFFF) << 16;
    return t;
  };
  // The first grid's weights also for cell sums up to 16320 (side 32's 4 x 4 grid), whose
  // patterns take an offset off (+, +).
  const fast::MirrorWeights offsetMirror = fast::MakeMirrorWeights(4, grids[0].Weights.data(), 16320);
  ASSERT_TRUE(offsetMirror.Usable);
  ASSERT_NE(offsetMirror.Offset, 0u);
  int outcomes[5] = {};  // one test, two tests, forbidden, every row dropped, a stop after dropped rows
  for (int trial = 0; trial < 80; ++trial) {
    fast::SkipArgs s;
    s.Test = testArgs(grids[0]);
    if (trial % 2 == 1) s.Test.Mirror = &offsetMirror;
    s.HasSecond = trial % 4 != 3;
    s.Second = testArgs(grids[1]);
    s.Rows = 1 + static_cast<int>(rng() % rows);
    s.LastLanes = trial % 3 == 0 ? 1 + static_cast<int>(rng() % fast::kLanes) : fast::kLanes;
    std::vector<float> least(static_cast<std::size_t>(s.Rows));
    std::vector<std::uint32_t> flat(static_cast<std::size_t>(s.Rows), 0u);
    for (int r = 0; r < s.Rows; ++r) {
      least[static_cast<std::size_t>(r)] = rng() % 10 == 0 ? 0.5f : 2.0f;
      if (rng() % 6 == 0) flat[static_cast<std::size_t>(r)] = 1u << (rng() % fast::kLanes);
    }
    s.LeastRoot = least.data();
    s.Least = 1.0;
    s.Flat = flat.data();
    s.DropFlat = trial % 2 == 0;
    // Cuts that most rows miss: above nearly every sum.
    s.Cut = 2500000 + static_cast<std::int32_t>(rng() % 1500000);
    s.SecondCut = static_cast<std::int32_t>(rng() % 2000000) - 1500000;
    std::uint32_t want[8];
    const fast::SkipStop expected = fast::PlainKernels().SkipRows(s, want);
    // The plain skip itself, row by row from the plain bound.
    const auto plainTest = [&](const fast::MirrorArgs& test, std::int32_t cutValue, int row, std::uint32_t lanes,
                               std::uint32_t* keep) {
      fast::IntDotArgs one = test.Dots;
      one.Base += row * fast::kLanes;
      one.Extra[0] += row * fast::kLanes;
      std::int32_t cut[fast::kLanes];
      std::fill_n(cut, fast::kLanes, cutValue);
      const std::uint32_t f = flat[static_cast<std::size_t>(row)];
      const std::uint32_t flatKept = s.DropFlat ? 0u : f & keep[0] & lanes;
      fast::PlainKernels().PairBound(one, cut, keep);
      std::uint32_t any = 0;
      for (int k = 0; k < 8; ++k) {
        keep[k] = (keep[k] & ~f) | flatKept;
        any |= keep[k];
      }
      return any;
    };
    fast::SkipStop plain{s.Rows, 0};
    std::uint32_t keep[8];
    for (int row = 0; row < s.Rows; ++row) {
      const std::uint32_t lanes = row + 1 < s.Rows || s.LastLanes == fast::kLanes ? ~0u : (1u << s.LastLanes) - 1;
      std::fill_n(keep, 8, lanes);
      if (!(least[static_cast<std::size_t>(row)] >= s.Least)) {
        plain = {row, 0};
        break;
      }
      if (plainTest(s.Test, s.Cut, row, lanes, keep) == 0) continue;
      if (!s.HasSecond || ((flat[static_cast<std::size_t>(row)] & lanes) != 0 && !s.DropFlat)) {
        plain = {row, 1};
        break;
      }
      if (plainTest(s.Second, s.SecondCut, row, lanes, keep) != 0) {
        plain = {row, 2};
        break;
      }
    }
    ASSERT_EQ(plain.Row, expected.Row) << "trial " << trial;
    ASSERT_EQ(plain.Tests, expected.Tests) << "trial " << trial;
    if (expected.Row < s.Rows) {
      for (int k = 0; k < 8; ++k) EXPECT_EQ(keep[k], want[k]) << "trial " << trial << " k " << k;
    }
    ++outcomes[expected.Row == s.Rows ? 3 : expected.Tests == 1 ? 0 : expected.Tests == 2 ? 1 : 2];
    if (expected.Row < s.Rows && expected.Row > 0) ++outcomes[4];
    for (std::size_t i = 1; i < sets.size(); ++i) {
      std::uint32_t got[8];
      const fast::SkipStop stop = sets[i]->SkipRows(s, got);
      ASSERT_EQ(expected.Row, stop.Row) << "set " << i << " trial " << trial;
      ASSERT_EQ(expected.Tests, stop.Tests) << "set " << i << " trial " << trial;
      if (expected.Row < s.Rows) {
        for (int k = 0; k < 8; ++k) EXPECT_EQ(want[k], got[k]) << "set " << i << " trial " << trial << " k " << k;
      }
      // The same from a column's patterns, and with patterns formed for another offset than the
      // block's, which the skip must leave alone.
      if (sets[i]->SkipPatterns == nullptr) continue;
      for (const bool matching : {true, false}) {
        const std::uint32_t offset = s.Test.Mirror->Offset + (matching ? 0u : 0x08000800u);
        std::vector<std::uint32_t> patterns(static_cast<std::size_t>(s.Rows) * fast::kSkipPatternWords);
        sets[i]->SkipPatterns(grids[0].Plane.data(), grids[0].Off.data(), offset, s.Rows, patterns.data());
        fast::SkipArgs p = s;
        p.Patterns = patterns.data();
        p.PatternOffset = offset;
        const fast::SkipStop fromPatterns = sets[i]->SkipRows(p, got);
        ASSERT_EQ(expected.Row, fromPatterns.Row) << "set " << i << " trial " << trial << " matching " << matching;
        ASSERT_EQ(expected.Tests, fromPatterns.Tests) << "set " << i << " trial " << trial << " matching " << matching;
        if (expected.Row < s.Rows) {
          for (int k = 0; k < 8; ++k) EXPECT_EQ(want[k], got[k]) << "set " << i << " trial " << trial << " k " << k;
        }
      }
    }
  }
  for (int o : outcomes) EXPECT_GT(o, 0);
}

// The ordered float loops of every set give the same bits.
TEST(FastSearch, FloatDotKernelsAgree) {
  const std::vector<const fast::KernelSet*> sets = KernelSets();
  std::mt19937 rng(99);
  const int n = 4096;
  constexpr int kSumLanes = fast::kSumRows * fast::kLanes;
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(n) + kSumLanes);
  std::vector<float> r(static_cast<std::size_t>(n));
  std::vector<int> offs(static_cast<std::size_t>(8) * n);
  for (auto& v : plane) v = static_cast<std::uint8_t>(200 + rng() % 56);
  for (auto& v : r) v = static_cast<float>(200 + rng() % 56);
  for (auto& v : offs) v = static_cast<int>(rng() % n);
  const int* off[8];
  for (int k = 0; k < 8; ++k) off[k] = offs.data() + static_cast<std::size_t>(k) * n;
  // The reference's sums of the row whose lanes start `shift` bytes on.
  const auto wantAt = [&](int shift) {
    std::vector<float> want(8 * fast::kLanes);
    for (int k = 0; k < 8; ++k) {
      for (int l = 0; l < fast::kLanes; ++l) {
        float sum = 0.0f;
        for (int t = 0; t < n; ++t) {
          sum += r[static_cast<std::size_t>(t)] *
                 static_cast<float>(plane[static_cast<std::size_t>(off[k][t] + l + shift)]);
        }
        want[static_cast<std::size_t>(k * fast::kLanes + l)] = sum;
      }
    }
    return want;
  };
  constexpr int kShift = 3;  // between the rows of one call
  static_assert(kShift * (fast::kMostDotRows - 1) <= kSumLanes - fast::kLanes, "rows stay inside the plane");
  std::vector<std::vector<float>> wants;
  for (int j = 0; j < fast::kMostDotRows; ++j) wants.push_back(wantAt(kShift * j));
  // The ordered sums of the domain and of its squares, beyond 2^24 where they round, for every
  // lane of the most rows one call forms.
  float wantSum[kSumLanes], wantSum2[kSumLanes];
  for (int l = 0; l < kSumLanes; ++l) {
    float sum = 0.0f, sum2 = 0.0f;
    for (int t = 0; t < n; ++t) {
      const float v = plane[static_cast<std::size_t>(off[0][t] + l)];
      sum += v;
      sum2 += v * v;
    }
    wantSum[l] = sum;
    wantSum2[l] = sum2;
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    // Each row of a call asks for its own units: every half row of an isometry alone, in pairs,
    // fours, eights and all sixteen, whole rows one to eight at a time, and uneven mixes of them
    // (bit 2 k + h); from one row to the most rows a call takes.
    const std::vector<unsigned> whiches = {0x0001u, 0x0002u, 0x0003u, 0x0010u, 0x8000u, 0x000Fu, 0x003Fu, 0x00FFu,
                                           0x0FFFu, 0xFFFFu, 0x7FFFu, 0x5A5Au, 0xE1E1u, 0x1234u, 0xAAAAu, 0xF3CFu};
    for (std::size_t first = 0; first < whiches.size(); ++first) {
      const int count = 1 + static_cast<int>(first % fast::kMostDotRows);
      std::vector<float> got(static_cast<std::size_t>(count) * 8 * fast::kLanes, -1.0f);
      fast::DotRow rows[fast::kMostDotRows];
      for (int j = 0; j < count; ++j) {
        rows[j] = {plane.data() + kShift * j, whiches[(first + static_cast<std::size_t>(j)) % whiches.size()],
                   got.data() + static_cast<std::size_t>(j) * 8 * fast::kLanes};
      }
      sets[i]->Dot(rows, count, off, r.data(), n);
      for (int j = 0; j < count; ++j) {
        for (int k = 0; k < 8; ++k) {
          for (int l = 0; l < fast::kLanes; ++l) {
            const bool asked = (rows[j].Which >> (2 * k + l / fast::kGroupLanes)) & 1u;
            const float expected = asked ? wants[static_cast<std::size_t>(j)][static_cast<std::size_t>(k * fast::kLanes + l)] : -1.0f;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(expected), std::bit_cast<std::uint32_t>(rows[j].Out[k * fast::kLanes + l]))
                << "set " << i << " row " << j << " of " << count << " which " << rows[j].Which << " isometry " << k
                << " lane " << l;
          }
        }
      }
    }
    for (int rows = 1; rows <= fast::kSumRows; ++rows) {
      float sum[kSumLanes], sum2[kSumLanes], squares[kSumLanes];
      sets[i]->Sums(plane.data(), off[0], n, rows, sum, sum2);
      sets[i]->Sums(plane.data(), off[0], n, rows, nullptr, squares);  // the squares alone
      for (int l = 0; l < rows * fast::kLanes; ++l) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(wantSum[l]), std::bit_cast<std::uint32_t>(sum[l]))
            << "set " << i << " rows " << rows;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(wantSum2[l]), std::bit_cast<std::uint32_t>(sum2[l]))
            << "set " << i << " rows " << rows;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(wantSum2[l]), std::bit_cast<std::uint32_t>(squares[l]))
            << "set " << i << " rows " << rows;
      }
    }
  }
}

// Random pruning factors of a block of n pixels whose threshold is up to `share` of QLow.
template <class Uniform>
fast::PruneFactors RandomPruneFactors(Uniform& uniform, int n, double share) {
  fast::PruneBound pb;
  pb.N2 = n;
  pb.SumR = std::floor(uniform(0, 255) * n);
  pb.QLow = uniform(1, 1e3) * n * n;
  pb.Slack = static_cast<double>(n) * n * fast::kErrorRounding;
  pb.Threshold = uniform(0, share) * pb.QLow;
  return fast::MakePruneFactors(pb);
}

// Each lane's least sum of isometry 1 that `set`'s pruning test keeps, by bisection over the
// 32-bit range (the other isometries' sums held at the least value), written to raw, the array
// args.Raw points at.
void LeastKeptSums(const fast::KernelSet& set, const fast::PruneArgs& args, std::int32_t* raw, std::int64_t* hi) {
  constexpr int L = fast::kLanes;
  std::int64_t lo[L];
  for (int l = 0; l < L; ++l) lo[l] = -(std::int64_t{1} << 31), hi[l] = (std::int64_t{1} << 31) - 1;
  for (int step = 0; step < 33; ++step) {
    for (int l = 0; l < L; ++l) raw[l] = static_cast<std::int32_t>((lo[l] + hi[l]) >> 1);
    std::fill(raw + L, raw + 8 * L, std::numeric_limits<std::int32_t>::min());
    std::uint32_t need[8];
    set.Prune(args, need);
    for (int l = 0; l < L; ++l) ((need[0] >> l) & 1 ? hi[l] : lo[l]) = raw[l];
  }
}

// Each lane's least kept sum, found by bisection with every kernel set's pruning test: the same
// for every set, never above the threshold the factors give (worked out in extended precision),
// and less than one below it, so no whole sum below the threshold is kept. Taken two below and
// truncated, blocks of 2 kept three times as many candidates.
TEST(FastSearch, PruningThresholdIsTheLeastIntegerAtTheLimit) {
  const std::vector<const fast::KernelSet*> sets = KernelSets();
  constexpr int L = fast::kLanes;
  std::mt19937 rng(8123);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 1 << (2 * (1 + trial % 8));  // block pixels, sides 2 to 256
    fast::PruneArgs args;
    args.Factors = RandomPruneFactors(uniform, n, 0.9);
    double sumD[L], den[L], root[L];
    for (int l = 0; l < L; ++l) {
      sumD[l] = std::floor(uniform(0, 255) * n);
      den[l] = std::floor(uniform(1, 3e3) * n * n);
      root[l] = std::sqrt(den[l]) * (1.0 - fast::kRootMargin);
    }
    args.SumD = sumD;
    args.Den = den;
    args.SqrtDen = root;
    std::int32_t raw[8 * L];
    args.Raw = raw;
    std::vector<std::array<std::int64_t, L>> least(sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i) LeastKeptSums(*sets[i], args, raw, least[i].data());
    const fast::PruneFactors& f = args.Factors;
    for (int l = 0; l < L; ++l) {
      const long double limit = static_cast<long double>(sumD[l]) * f.Alpha +
                                std::min(static_cast<long double>(f.ByRoot) * root[l], static_cast<long double>(f.ByCap) * den[l]);
      if (!(limit > -0x1p31L && limit < 0x1p31L - 1)) continue;
      for (std::size_t i = 0; i < sets.size(); ++i) {
        EXPECT_EQ(least[i][static_cast<std::size_t>(l)], least[0][static_cast<std::size_t>(l)]) << "trial " << trial << " set " << i;
      }
      const auto kept = static_cast<long double>(least[0][static_cast<std::size_t>(l)]);
      EXPECT_LT(kept, limit + 1.0L) << "trial " << trial << " lane " << l;
      EXPECT_GT(kept, limit - 1.0L) << "trial " << trial << " lane " << l;
    }
  }
}

// The tail test against the pruning test itself: a row whose tail could lift a candidate over
// its threshold must be reported, one whose candidates all stay a few below must not, and every
// kernel set answers alike.
TEST(FastSearch, TailTestKernelsAgree) {
  const std::vector<const fast::KernelSet*> sets = KernelSets();
  constexpr int L = fast::kLanes;
  std::mt19937 rng(4711);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 << (2 * (2 + trial % 4));  // block pixels, sides 4 to 32
    fast::PruneArgs args;
    args.Factors = RandomPruneFactors(uniform, n, 0.5);
    double sumD[L], den[L], root[L];
    float tailSum[L], tailRoot[L];
    std::uint32_t flat = 0;
    for (int l = 0; l < L; ++l) {
      sumD[l] = std::floor(uniform(0, 255) * n);
      den[l] = l % 13 == 5 ? 0.0 : std::floor(uniform(1, 3e3) * n * n);
      if (den[l] == 0.0) flat |= std::uint32_t{1} << l;
      root[l] = std::sqrt(den[l]) * (1.0 - fast::kRootMargin);
      tailSum[l] = static_cast<float>(std::floor(uniform(0, 255) * n / 2));
      tailRoot[l] = static_cast<float>(uniform(0, 40) * n / 2);
    }
    args.SumD = sumD;
    args.Den = den;
    args.SqrtDen = root;
    // Each lane's least needed sum, by bisection with the pruning test.
    std::int32_t raw[8 * L];
    std::int64_t hi[L];
    args.Raw = raw;
    LeastKeptSums(fast::PlainKernels(), args, raw, hi);
    fast::TailArgs tail;
    tail.SumD = tailSum;
    tail.RootD = tailRoot;
    for (int g = 0; g < 4; ++g) {
      tail.A[g] = uniform(-128, 127);
      tail.B[g] = uniform(0, 60);
    }
    for (int k = 0; k < 8; ++k) tail.Group[k] = static_cast<int>(rng() % 4);
    std::uint32_t keep[8];
    for (int k = 0; k < 8; ++k) keep[k] = (trial % 3 == 0 ? rng() & rng() : ~std::uint32_t{0}) & ~flat;
    tail.Keep = keep;
    // Every candidate a few below its least needed sum once the tail is added; in half of the
    // trials one kept candidate reaches it.
    const bool reach = trial % 2 == 0;
    std::uint32_t expected[8] = {};
    for (int k = 0; k < 8; ++k) {
      for (int l = 0; l < L; ++l) {
        const double add = tail.A[tail.Group[k]] * tailSum[l] + tail.B[tail.Group[k]] * tailRoot[l];
        const double v = static_cast<double>(hi[l]) - std::ceil(add) - 4.0 - std::floor(uniform(0, 1000));
        raw[k * L + l] = static_cast<std::int32_t>(std::clamp(v, -0x1p31 + 1, 0x1p31 - 1));
      }
    }
    if (reach) {
      const int k = static_cast<int>(rng() % 8);
      const std::uint32_t bits = keep[k] != 0 ? keep[k] : ~flat;
      keep[k] = bits;
      const int l = std::countr_zero(bits);
      const double add = tail.A[tail.Group[k]] * tailSum[l] + tail.B[tail.Group[k]] * tailRoot[l];
      raw[k * L + l] = static_cast<std::int32_t>(std::clamp(static_cast<double>(hi[l]) - std::floor(add) + 1.0,
                                                            -0x1p31 + 1, 0x1p31 - 1));
      expected[k] = std::uint32_t{1} << l;
    }
    for (std::size_t i = 0; i < sets.size(); ++i) {
      std::uint32_t left[8];
      std::fill(std::begin(left), std::end(left), 0xDEADBEEFu);
      EXPECT_EQ(reach, sets[i]->Reaches(args, tail, left)) << "trial " << trial << " set " << i;
      for (int k = 0; k < 8; ++k) EXPECT_EQ(expected[k], left[k]) << "trial " << trial << " set " << i << " isometry " << k;
    }
  }
}

// The integer dot products pause where the rest of the domain meets a band along one side of the
// range, a different side for different isometries. A range bright on one side and dark on the
// other, with a turned copy of it in the plane, tells the bands apart: under the wrong band's
// sums the bound would drop the copy.
TEST(FastSearch, PausedDotProductsUseEachIsometrysBand) {
  for (int R : {16, 32}) {
    const int N = 6 * R;
    std::mt19937 rng(static_cast<std::uint32_t>(R));
    DIMatrix plane = MakePlane(N, [&](int, int) { return static_cast<int>(rng() % 50); });
    for (int i = 0; i < R; ++i) {
      for (int j = 0; j < R; ++j) plane[i][j] = static_cast<std::uint8_t>(j < R / 2 ? 150 + rng() % 100 : rng() % 30);
    }
    const DIMatrix range = CopyRange(plane, 0, 0, R);
    for (std::uint8_t k = 1; k <= 8; ++k) {
      // Pixels doubled, so that the shrunk domain at (2R, 2R) is the turned range itself.
      DIMatrix copy = plane;
      const DIMatrix turned = TransformBlock(range, k);
      for (int i = 0; i < 2 * R; ++i) {
        for (int j = 0; j < 2 * R; ++j) copy[2 * R + i][2 * R + j] = turned[i / 2][j / 2];
      }
      for (const Setting& s : {Setting{3, 4, 0.0}, Setting{1, 1, 0.0}}) {
        CompareBlocks(copy, s, {{0, 0, R}}, {1});
      }
    }
  }
}

// From side 128 on the domain sums of a column are formed two rows of starts at a time. Here a
// column holds a full row and one that ends past its last start (R = 128: 45 starts), or a
// single row (R = 140: 21 starts); a row given another row's sums fails.
// The scaled grid tests that open every row from side 16 to 256: cell sums over a power of two
// from side 64 on, the domain's mean as a feature where the float sums of r d may round (bright
// planes from side 32 on), rows sharpened once their float sums are known (several blocks per
// searcher), starts of a flat domain, and photographs scaled up, where nearly every domain is
// smooth and many candidates lie close to the best.
TEST(FastSearch, ScaledGridTestsOnPhotographsAndBrightPlanes) {
  std::vector<std::pair<DIMatrix, std::vector<std::array<int, 3>>>> cases;
  const std::string path = test::TestPicture("camera-512.bmp");
  if (!path.empty()) {
    const test::BmpPicture pic = test::ReadBmp(path);
    const DIMatrix& camera = pic.Planes[0];
    cases.push_back({SubPlane(camera, 96, 64, 288), {{64, 128, 64}, {128, 64, 128}, {0, 160, 128}}});
    // Every pixel of a 96 x 96 window twice in each direction.
    const DIMatrix doubled = MakePlane(192, [&](int x, int y) { return camera[200 + x / 2][150 + y / 2]; });
    std::vector<std::array<int, 3>> blocks = GridBlocks(192, 16, 4);
    for (const auto& b : GridBlocks(192, 32, 4)) blocks.push_back(b);
    // Blocks of 8: a thread tries the first test on a block's first rows and keeps it or not.
    for (const auto& b : GridBlocks(192, 8, 6)) blocks.push_back(b);
    cases.push_back({SubPlane(camera, 160, 96, 160), GridBlocks(160, 8, 6)});
    blocks.push_back({64, 64, 64});
    cases.push_back({doubled, blocks});
  }
  // Bright and smooth, with a flat corner: sums of r d above 2^24 from side 32 on.
  const DIMatrix bright = MakePlane(192, [](int x, int y) {
    if (x < 80 && y < 80) return 230;
    return static_cast<int>(200 + 40 * std::sin(x * 0.04 + y * 0.015)) + (x * 7 + y * 3) % 5;
  });
  std::vector<std::array<int, 3>> blocks = GridBlocks(192, 32, 4);
  blocks.push_back({64, 0, 64});
  blocks.push_back({0, 0, 32});
  for (const auto& b : GridBlocks(192, 8, 4)) blocks.push_back(b);
  cases.push_back({bright, blocks});
  for (const auto& [plane, list] : cases) {
    for (const Setting& s : {Setting{3, 1, 0.0}, Setting{1, 3, 1.0}}) {
      CompareBlocks(plane, s, list, {2});
    }
  }
}

// A thread times the rows of a block searched for the best match and leaves out the tests before
// the integer lanes where they cost more than they spare (on noise): with them, without them and
// as the timing chooses, block by block and many blocks at once, the results are the reference's.
TEST(FastSearch, TestsBeforeTheLanesOnTrial) {
  std::vector<std::pair<std::string, DIMatrix>> planes;
  planes.push_back({"noise", RandomPlane(192, 41)});
  // Noise on a bright ground: the sums of r d lie above 2^24 from side 32 on.
  std::mt19937 rng(7);
  planes.push_back({"bright noise", MakePlane(192, [&](int, int) { return 215 + static_cast<int>(rng() % 41); })});
  const std::string path = test::TestPicture("camera-512.bmp");
  if (!path.empty()) planes.push_back({"camera", SubPlane(test::ReadBmp(path).Planes[0], 120, 80, 192)});
  for (const auto& [name, plane] : planes) {
    for (const Setting& s : {Setting{3, 4, 2.0}, Setting{1, 3, 0.0}}) {
      const SearchParams params = Params(s);
      auto reference = MakeReferenceSearcher(plane, params);
      for (int R : {16, 32}) {
        std::vector<BlockAt> blocks;
        for (const auto& [X, Y, r] : GridBlocks(192, R, 4)) blocks.push_back({X, Y});
        std::vector<BlockMatch> want;
        for (const BlockAt& b : blocks) want.push_back(reference->Search(b.X, b.Y, R));
        for (FastTests tests : {FastTests::Timed, FastTests::Always, FastTests::Never}) {
          auto fast = MakeFastSearcher(plane, params, 2, FastKernel::Auto, 0, tests);
          std::vector<BlockMatch> together(blocks.size());
          fast->SearchBlocks(blocks, R, false, together.data());
          for (std::size_t i = 0; i < blocks.size(); ++i) {
            const std::string what = name + " block " + std::to_string(blocks[i].X) + "," +
                                     std::to_string(blocks[i].Y) + " R " + std::to_string(R) + " tests " +
                                     std::to_string(static_cast<int>(tests));
            EXPECT_TRUE(SameBits(want[i], together[i])) << what << "\n want " << Describe(want[i]) << "\n got  "
                                                        << Describe(together[i]);
            const BlockMatch alone = fast->Search(blocks[i].X, blocks[i].Y, R);
            EXPECT_TRUE(SameBits(want[i], alone)) << what << " alone";
          }
        }
      }
    }
  }
}

TEST(FastSearch, DomainSumsOfTwoRowsAtOnce) {
  const DIMatrix random = RandomPlane(300, 128);
  for (int R : {128, 140}) {
    CompareBlocks(random, Setting{3, 4, 0.0}, {{0, 0, R}, {300 - R, 300 - R, R}, {60, 150, R}}, {1, 2}, true);
  }
}

// Bright smooth planes: the dot products lie far above 2^24, so the float sums round, and many
// candidates come close to the best, where the float sums' allowance decides (at side 64 each
// lane's own, in the limits and in the scaled grid tests).
TEST(FastSearch, FloatSumBoundsOnBrightSmoothPlanes) {
  for (int N : {128, 256}) {
    const int R = N / 4;
    const std::vector<DIMatrix> planes = {
        MakePlane(N, [N](int x, int y) { return 180 + 60 * x / N + (x * 7 + y * 3) % 9; }),
        MakePlane(N, [N](int x, int y) { return 250 - 50 * y / N - (x * y) % 5; }),
        MakePlane(N, [N](int x, int y) {
          return static_cast<int>(200 + 40 * std::sin(x * 5.0 / N + y * 2.0 / N)) + (x + 2 * y) % 4;
        }),
    };
    for (const DIMatrix& plane : planes) {
      CompareBlocks(plane, Setting{3, 4, 1.0}, GridBlocks(N, R, N == 128 ? 4 : 2), {2});
    }
  }
}

// The pruning test's allowance for the float sums of r d, from the range alone: whatever the
// domain, the reference's float sum is at most the exact sum over the range's factor. Domains of
// random bytes, of 255, and ones that push every addition as far up as a byte can.
TEST(FastSearch, FloatDotsStayWithinTheRangesAllowance) {
  std::mt19937 rng(2024);
  for (const int R : {17, 24, 32, 64, 128, 256}) {
    const int n = R * R;
    const double gammaDown = 1.0 / (1.0 + n * 0x1p-24 / (1.0 - n * 0x1p-24));
    std::vector<std::vector<std::uint8_t>> ranges;
    for (const int kind : {0, 1, 2, 3, 4}) {
      std::vector<std::uint8_t> r(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) {
        const int v = kind == 0 ? static_cast<int>(rng() % 256) : kind == 1 ? 128 : kind == 2 ? 250 - static_cast<int>(rng() % 3)
                      : kind == 3 ? 40 + static_cast<int>(rng() % 30) : (k < n / 2 ? 20 : 255);
        r[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v);
      }
      ranges.push_back(std::move(r));
    }
    for (const std::vector<std::uint8_t>& r : ranges) {
      const double down = RangeRoundingDown(r.data(), n);
      ASSERT_GE(down, gammaDown * (1.0 - 0x1p-30)) << "R " << R;
      for (int domain = 0; domain < 3; ++domain) {
        float sum = 0.0f;
        std::int64_t exact = 0;
        for (int k = 0; k < n; ++k) {
          const int rk = r[static_cast<std::size_t>(k)];
          int d = domain == 0 ? static_cast<int>(rng() % 256) : 255;
          if (domain == 2) {
            // The byte whose product rounds the sum up the most, the largest of those (the sum
            // grows as fast as it can into the binades where it rounds).
            float gain = -1.0f;
            for (int c = 0; c < 256; ++c) {
              const float t = static_cast<float>(rk * c);
              const float next = sum + t;
              const float up = static_cast<float>(static_cast<double>(next) - (static_cast<double>(sum) + t));
              if (up >= gain) {
                gain = up;
                d = c;
              }
            }
          }
          sum += static_cast<float>(rk * d);
          exact += static_cast<std::int64_t>(rk) * d;
        }
        EXPECT_LE(down * static_cast<double>(sum), static_cast<double>(exact))
            << "R " << R << " domain " << domain << " float " << sum << " exact " << exact << " down " << down;
        // The factor of a threshold the float sum reaches, for thresholds up to the sum itself.
        for (const double T : {static_cast<double>(sum), static_cast<double>(sum) * (1.0 - 0x1p-12),
                               static_cast<double>(std::nextafter(sum, 0.0f))}) {
          const double lane = RangeLaneDown(r.data(), n, T);
          EXPECT_GE(lane, down * (1.0 - 0x1p-30)) << "R " << R << " threshold " << T;
          EXPECT_LE(lane * T, static_cast<double>(exact))
              << "R " << R << " domain " << domain << " threshold " << T << " exact " << exact << " lane " << lane;
        }
      }
    }
  }
}

// Float sums that round one way: range pixels 1 and domain pixels 3 more than a multiple of
// four make every term 3 more than a multiple of four, so once the sums pass 2^25 each addition
// rounds up by one and the float sums end some hundreds above the exact ones. Nearly flat ranges
// leave the reference's errors to that rounding, so a bound on it that is too tight shows.
// The tables' bounds round to the float on the safe side through its bits; the reference is the
// cast stepped by the library's nextafter. Every float and its neighbouring doubles were checked
// once; here the edges, a sweep of the floats' bits and random doubles.
TEST(FastSearch, FloatsAtLeastAndAtMostAreTheLibrarysSteps) {
  const auto up = [](double v) {
    const float f = static_cast<float>(v);
    return static_cast<double>(f) < v ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
  };
  const auto down = [](double v) {
    const float f = static_cast<float>(v);
    return static_cast<double>(f) > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
  };
  const auto same = [&](double v) {
    return std::bit_cast<std::uint32_t>(FloatAtLeast(v)) == std::bit_cast<std::uint32_t>(up(v)) &&
           std::bit_cast<std::uint32_t>(FloatAtMost(v)) == std::bit_cast<std::uint32_t>(down(v));
  };
  const double edges[] = {0.0, -0.0, 1e-320, -1e-320, 1e-46, -1e-46, 0x1p-149, -0x1p-149, 0x1.fffffep127,
                          -0x1.fffffep127, 0x1.ffffffp127, -0x1.ffffffp127, 3.5e38, -3.5e38, 1e300, -1e300,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                          0x1p24, 0x1p24 + 1.0, 16777215.5, -16777217.0, 1.0 / 3.0, -1.0 / 3.0};
  for (double v : edges) EXPECT_TRUE(same(v)) << std::hexfloat << v;
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65521) {
    const double v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (std::isnan(v)) continue;
    ASSERT_TRUE(same(v)) << std::hexfloat << v;
    ASSERT_TRUE(same(std::nextafter(v, std::numeric_limits<double>::infinity()))) << std::hexfloat << v;
    ASSERT_TRUE(same(std::nextafter(v, -std::numeric_limits<double>::infinity()))) << std::hexfloat << v;
  }
  std::mt19937_64 rng(12);
  for (int i = 0; i < 200000; ++i) {
    const double v = std::bit_cast<double>(rng());
    if (std::isnan(v)) continue;
    ASSERT_TRUE(same(v)) << std::hexfloat << v;
  }
}

TEST(FastSearch, FloatSumsThatRoundOneWay) {
  const int N = 128;
  const DIMatrix plane = MakePlane(N, [](int x, int y) {
    if (x < N / 2) return 245 + 4 * ((x * 7 + y * 3) % 11 == 0) - 4 * ((x * 5 + y) % 13 == 0);
    return 251 + 4 * (((x / 2) * 3 + (y / 2) * 5) % 7 == 0) - 4 * (((x / 2) + (y / 2) * 3) % 5 == 0);
  });
  for (const Setting& s : {Setting{3, 4, 0.0}, Setting{3, 4, 1.0}}) {
    CompareBlocks(plane, s, GridBlocks(N, 32, 16), {2});
  }
  // Mid-grey ranges against bright domains of odd pixels: every product is odd, so every addition
  // past 2^24 is a tie, and the allowance the range's own partial sums give (about half of
  // gamma_n, see RangeRoundingDown) is what decides. Darker ranges, whose sums never reach 2^24,
  // have none at all.
  constexpr int M = 256;
  const DIMatrix halves = MakePlane(M, [](int x, int y) {
    if (x < M / 2) return (y < M / 2 ? 120 : 60) + (x * 3 + y * 5) % 9;
    return 253 + 2 * ((x * 7 + y * 3) % 2);
  });
  std::vector<std::array<int, 3>> grey;
  for (const auto& [X, Y] : {std::pair{0, 0}, std::pair{64, 32}, std::pair{32, 160}, std::pair{96, 224}}) {
    grey.push_back({X, Y, 32});
  }
  for (const Setting& s : {Setting{1, 1, 0.0}, Setting{1, 1, 3.0}}) CompareBlocks(halves, s, grey, {2});
}

// A range block that is an exact turned copy of a shrunk domain: for that candidate the grid
// bounds' Cauchy-Schwarz part is tight, so a bound that is too low by a little drops it. Sides
// whose grid bound takes the range's sums whole (32) and scaled down (64, 128); in one case
// every 8x8 cell of the copy sums to 1 more than a multiple of four, so that each scaled range
// sum rounds down by one and the bound must add what that loses. At sides 8 and 16 every float
// sum is exact and the copy's error is 0: a search within an Epsilon of 0, whose bound lies
// below any the pruning test takes, must still find it.
TEST(FastSearch, RangesThatCopyADomainExactly) {
  struct Case {
    int N, R, x, y;
    std::uint8_t k;
    bool roundDown;
  };
  for (const Case& c : {Case{48, 8, 3, 5, 4, false}, Case{96, 16, 6, 1, 7, false}, Case{128, 32, 5, 7, 3, false},
                        Case{208, 64, 9, 2, 6, false}, Case{208, 64, 4, 6, 2, true},
                        Case{400, 128, 3, 11, 8, false}}) {
    // Waves with a little noise: the bounds drop most candidates, so the search does not turn
    // to correlating the block.
    std::mt19937 rng(9000 + static_cast<unsigned>(c.R));
    // Dark where the rounding matters: the allowance for the reference's float sums grows with
    // the brightness, the rounding's with the domain's sum only.
    const double level = c.roundDown ? 0.2 : 1.0;
    DIMatrix plane = MakePlane(c.N, [&](int x, int y) {
      return static_cast<int>(level * (128 + 60 * std::sin(x / 9.0) * std::cos(y / 13.0) +
                                       30 * std::sin((x + 2 * y) / 23.0))) +
             static_cast<int>(rng() % (c.roundDown ? 1 : 7));
    });
    if (c.roundDown) {
      const DIMatrix shrunk = ShrinkDomain(c.x, c.y, c.R, plane);
      for (int a = 0; a < c.R; a += 8) {
        for (int b = 0; b < c.R; b += 8) {
          int sum = 0;
          for (int i = a; i < a + 8; ++i) {
            for (int j = b; j < b + 8; ++j) sum += shrunk[i][j];
          }
          // Raising the four pixels under shrunk pixel (a, b) by delta raises it by delta.
          const int delta = ((1 - sum) % 4 + 4) % 4;
          for (int u : {0, 1}) {
            for (int v : {0, 1}) plane[c.x + 2 * a + u][c.y + 2 * b + v] += static_cast<std::uint8_t>(delta);
          }
        }
      }
    }
    const DIMatrix copy = TransformBlock(ShrinkDomain(c.x, c.y, c.R, plane), c.k);
    const int X = c.N - c.R, Y = c.N - c.R;
    ASSERT_TRUE(c.x + 2 * c.R <= X && c.y + 2 * c.R <= Y) << "the copy would overwrite its domain";
    for (int i = 0; i < c.R; ++i) {
      for (int j = 0; j < c.R; ++j) plane[X + i][Y + j] = copy[i][j];
    }
    if (c.R <= 16) {
      EXPECT_EQ(MakeReferenceSearcher(plane, Params({3, 4, 0.0}))->Search(X, Y, c.R).Error, 0.0f) << c.R;
    }
    for (double epsilon : {0.0, 0.5}) {
      SCOPED_TRACE("side " + std::to_string(c.R) + " epsilon " + std::to_string(epsilon) +
                   (c.roundDown ? " rounding down" : ""));
      CompareBlocks(plane, Setting{3, 4, epsilon}, {{X, Y, c.R}}, {2});
    }
  }
}

// Photographs, where the integer dot products mostly stop after part of the domain: the best
// match of every block and side, and the first within Epsilon.
TEST(FastSearch, PausedDotProductsOnPhotographs) {
  const std::vector<std::string> names = {"camera-256.bmp", "coffee-256.bmp"};
  int compared = 0;
  for (const std::string& name : names) {
    const std::string path = test::TestPicture(name);
    if (path.empty()) continue;
    const test::BmpPicture pic = test::ReadBmp(path);
    const DIMatrix& plane = pic.Planes[0];
    const DIMatrix half = SubPlane(plane, 64, 32, 128);
    for (const Setting& s : {Setting{3, 4, 0.0}, Setting{3, 4, 2.0}, Setting{1, 2, 5.0}}) {
      compared += CompareBlocks(half, s, GridBlocks(128, 16, 4), {2});
      compared += CompareBlocks(half, s, GridBlocks(128, 32, 3), {2});
      compared += CompareBlocks(plane, s, GridBlocks(256, 32, 2), {2});
    }
    CompareBlocks(plane, Setting{3, 4, 0.0}, GridBlocks(256, 64, 2), {2});
    CompareEncodes(half, Setting{3, 4, 2.0}, 2, 4, {2}, name);
  }
  if (compared == 0) GTEST_SKIP() << "no photographs in this checkout";
}

// A call of many small blocks (a quarter of a picture at the finest level) reports its progress
// as it goes: after each group of blocks, and within a group as its tiles of columns are done
// (a group of 64 blocks of 16 of a noisy picture is one group).
TEST(FastSearch, ACallOfManySmallBlocksReportsProgressAsItGoes) {
  struct Case {
    int N, R, Blocks;
  };
  for (const Case& c : {Case{128, 4, 1024}, Case{256, 16, 64}}) {
    const DIMatrix plane = RandomPlane(c.N, 77);
    auto fast = MakeFastSearcher(plane, SearchParams{}, 2);
    std::vector<double> shares;
    const auto caller = std::this_thread::get_id();
    fast->SetProgress([&](int R, double done) {
      EXPECT_EQ(R, c.R);
      EXPECT_EQ(std::this_thread::get_id(), caller);
      shares.push_back(done);
    });
    std::vector<BlockAt> blocks;
    for (int X = 0; X < c.N && static_cast<int>(blocks.size()) < c.Blocks; X += c.R) {
      for (int Y = 0; Y < c.N && static_cast<int>(blocks.size()) < c.Blocks; Y += c.R) blocks.push_back({X, Y});
    }
    std::vector<BlockMatch> out(blocks.size());
    fast->SearchBlocks(blocks, c.R, false, out.data());
    ASSERT_GE(shares.size(), 4u) << "side " << c.R;
    for (std::size_t i = 1; i < shares.size(); ++i) EXPECT_GT(shares[i], shares[i - 1]) << "side " << c.R;
    EXPECT_EQ(shares.back(), 1.0) << "side " << c.R;
  }
}

TEST(FastSearch, EveryThreadCountGivesTheSameResult) {
  const DIMatrix plane = RandomPlane(64, 4242);
  const DIMatrix smooth = MakePlane(64, [](int x, int y) { return (x * x + y * 3) % 256; });
  for (const DIMatrix* p : {&plane, &smooth}) {
    for (const Setting& s : {Setting{3, 4, 2.0}, Setting{3, 4, 0.0}, Setting{1, 1, 20.0}}) {
      CompareBlocks(*p, s, GridBlocks(64, 4, 4), {1, 2, 3, 8});
      CompareBlocks(*p, s, GridBlocks(64, 8, 3), {1, 2, 3, 8});
      CompareBlocks(*p, s, GridBlocks(64, 16, 2), {1, 2, 3, 8});
    }
    CompareEncodes(*p, Setting{3, 4, 2.0}, 2, 3, {1, 2, 3, 8}, "threads");
  }
}

// A released side builds its tables again for a later search, which finds the same.
TEST(FastSearch, SearchesASideAgainAfterItsRelease) {
  const DIMatrix plane = RandomPlane(64, 77);
  SearchParams params;
  params.Epsilon = 2.0;
  const std::unique_ptr<BlockSearcher> fast = MakeFastSearcher(plane, params, 2);
  const std::unique_ptr<BlockSearcher> ref = MakeReferenceSearcher(plane, params);
  for (int round = 0; round < 2; ++round) {
    for (int R : {16, 8}) {
      for (const BlockAt& at : {BlockAt{0, 0}, BlockAt{24, 40}}) {
        EXPECT_TRUE(SameBits(ref->Search(at.X, at.Y, R), fast->Search(at.X, at.Y, R))) << "side " << R;
      }
      fast->Release(R);
      fast->Release(R);  // a side without tables is no fault
    }
  }
}

TEST(FastSearch, EpsilonBeyondTheNoMatchErrorStopsAtTheFirstCandidate) {
  const DIMatrix plane = RandomPlane(16, 9);
  for (double eps : {30000.0, 1e9}) CompareBlocks(plane, Setting{3, 4, eps}, GridBlocks(16, 4, 4));
}

TEST(FastSearch, EndsWithCancelledWhenAskedTo) {
  const DIMatrix plane = RandomPlane(64, 3);
  std::atomic<bool> cancel{true};
  SearchParams params;
  params.Cancel = &cancel;
  auto fast = MakeFastSearcher(plane, params, 2);
  EXPECT_THROW(fast->Search(0, 0, 8), Cancelled);
  cancel = false;
  EXPECT_NO_THROW(fast->Search(0, 0, 8));
}

TEST(FastSearch, CancelsALongSearchPromptly) {
  const DIMatrix plane = RandomPlane(512, 5);
  std::atomic<bool> cancel{false};
  SearchParams params;
  params.Epsilon = 0.0;
  params.Spacing = 1;
  params.DomainScheme = 1;
  params.Cancel = &cancel;
  auto fast = MakeFastSearcher(plane, params, 2);
  // One search may end before the flag is set, so searches follow each other until one stops.
  std::atomic<bool> cancelled{false};
  std::chrono::steady_clock::time_point setAt;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    setAt = std::chrono::steady_clock::now();
    cancel = true;
    cancelled = true;
  });
  bool threw = false;
  for (int i = 0; i < 100000 && !threw; ++i) {
    try {
      fast->Search((i * 64) % 448, (i * 32) % 448, 32);
    } catch (const Cancelled&) {
      threw = true;
    }
  }
  const auto end = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_TRUE(threw);
  ASSERT_TRUE(cancelled.load());
  EXPECT_LT(std::chrono::duration<double>(end - setAt).count(), 5.0);
}

// Wherever a cancel lands (before, while or after the tables of a side are built), the same
// searcher, asked again without it, gives what a fresh one gives: nothing half-built is kept.
TEST(FastSearch, ACancelDuringTheTablesLeavesNothingHalfBuilt) {
  // At side 1024 the grids' cell sums are formed on both threads.
  for (const int side : {512, 1024}) {
    const DIMatrix plane = RandomPlane(side, 11);
    SearchParams plain;
    const BlockMatch expected = MakeFastSearcher(plane, plain, 2)->SearchWithin(64, 96, 32);
    for (int delayUs : {0, 200, 1000, 3000, 10000, 30000, 300000}) {
      std::atomic<bool> cancel{false};
      SearchParams params;
      params.Cancel = &cancel;
      auto fast = MakeFastSearcher(plane, params, 2);
      std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        cancel = true;
      });
      try {
        fast->SearchWithin(64, 96, 32);
      } catch (const Cancelled&) {
      }
      stopper.join();
      cancel = false;
      EXPECT_TRUE(SameBits(fast->SearchWithin(64, 96, 32), expected))
          << "side " << side << " cancel after " << delayUs << " us";
    }
  }
}

TEST(FastSearch, SharedPictureCamera64WholeChannels) {
  const std::string path = test::TestPicture("camera-64.bmp");
  if (path.empty()) GTEST_SKIP() << "camera-64.bmp not in this checkout";
  const test::BmpPicture pic = test::ReadBmp(path);
  ASSERT_EQ(pic.Width, 64);
  for (const Setting& s : {Setting{3, 4, 2.0}, Setting{3, 4, 0.0}, Setting{1, 2, 5.0},
                           Setting{2, 1, 0.5}, Setting{3, 10, 20.0}}) {
    CompareEncodes(pic.Planes[0], s, 1, 4, {1, 2}, "camera-64");
  }
  CompareEncodes(pic.Planes[0], Setting{3, 4, 2.0}, 2, 5, {2}, "camera-64");
}

TEST(FastSearch, EverySharedPicture) {
  const std::vector<std::string> names = test::TestPictures();
  if (names.empty()) GTEST_SKIP() << "no test pictures";
  for (const std::string& name : names) {
    const test::BmpPicture pic = test::ReadBmp(test::TestPicture(name));
    ASSERT_GT(pic.Width, 0) << name;
    const int N = pic.Planes[0].Side();
    const int channels = pic.Gray ? 1 : 3;
    for (int c = 0; c < channels; ++c) {
      const DIMatrix& plane = pic.Planes[static_cast<std::size_t>(c)];
      // Wide start steps keep the reference quick on the large pictures.
      CompareBlocks(plane, Setting{2, 1, 2.0}, GridBlocks(N, 4, 3));
      CompareBlocks(plane, Setting{2, 1, 0.0}, GridBlocks(N, 8, 3));
      CompareBlocks(plane, Setting{1, N / 16, 0.0}, GridBlocks(N, 16, 3));
      CompareBlocks(plane, Setting{2, 1, 0.5}, GridBlocks(N, N / 8, 2));
      // A whole channel of a corner, with the settings of a usual run.
      const DIMatrix corner = SubPlane(plane, N / 4, N / 4, std::min(N, 32));
      CompareEncodes(corner, Setting{3, 4, 2.0}, 1, 3, {2}, name + " corner");
      // The whole channel at one level with a wide start step.
      CompareEncodes(plane, Setting{2, 1, 2.0}, N >= 256 ? 4 : 2, N >= 256 ? 4 : 2, {2}, name);
    }
  }
}

}  // namespace
}  // namespace fic
