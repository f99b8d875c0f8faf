// The fast domain search. It returns exactly what the reference search returns:
//
// * A shrunk domain pixel at start (x, y) is S[x + 2a][y + 2b] of one plane S of 2x2 floors, so
//   no block is ever copied; the per-start sums (sumD, sumD2, denominator) depend on the start and
//   the range side only and are kept per side for the channel, formed for a row of starts when a
//   candidate of the row first survives the bounds below.
// * Each start's sums are formed lane by lane in the reference order with one float rounding per
//   addition; products of two bytes are exact in float, so every lane adds bit-identical terms.
// * Before any of that, bounds from exact block sums (search_bound.h) drop the candidates whose
//   exact dot product lies below the least threshold the pruning test below can have: the
//   reference's float sums of d and d^2 lie within a factor 1 +- gamma_n of the exact ones, and
//   the threshold grows with both (SideTables::SumDLow, DenLow). Such a candidate is one the
//   pruning test drops too.
// * A caller that splits the block unless some candidate is within Epsilon (SearchWithin) lets
//   every candidate above Epsilon go from the start.
// * The dot products of range and domain are first formed exactly in integers (four byte products
//   per 32-bit lane, range less 128 as signed bytes). The terms are non-negative integers, so
//   below 2^24 every partial float sum is exact and the float sum is the integer; above, it lies
//   within a factor 1 + gamma_n of it. The pruning bound below uses that interval, and only a
//   surviving candidate above 2^24 gets the ordered float sum.
// * The reference result is: the first candidate in scan order with s >= 0 and error <= Epsilon,
//   else the smallest error among those with s >= 0, the earliest on ties. Dropping a candidate
//   whose error is no smaller than that of an accepted earlier one never changes it, and neither
//   does splitting the scan into columns of starts searched apart and merged in order. A
//   candidate accepted anywhere, with error U, lets every candidate go whose error exceeds both U
//   and Epsilon: it is neither the first within Epsilon nor the least.
// * Candidates are dropped by a lower bound on the error the reference would compute (below);
//   the few left are evaluated with the reference's own formulas.
//
// The bound. With n2 = n^2, Q = n2 sumR2 - sumR^2, num = n2 sumRD - sumR sumD and
// Den = n2 sumD2 - sumD^2 (all exact in double for n <= 256), the collage error as a real function
// of (s, o) is at least (Q - num^2 / Den) / n2^2 when Den > 0. The reference evaluates it at its
// rounded s and o in 80-bit arithmetic; that rounding is below n2 M 2^-60 with
// M <= 2^19 n2 (1 + |s|)^2, and |s| <= |num| / Den (1 + 2^-20). So a candidate whose
// Q - num^2/Den - n2^2 2^-37 (1 + |s|)^2 (less a relative 2^-45) reaches n2^2 best^2 (1 + 2^-16)
// has an error no smaller than best after the float roundings, and cannot be accepted.
// The sign of s is exact: s >= 0 iff Den == 0, num == 0 or num has the sign of Den.
#include "codec/search_fast.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/block_ops.h"
#include "codec/fit.h"
#include "codec/search_bound.h"
#include "codec/search_fast_kernel.h"
#include "codec/search_fft.h"
#include "codec/workers.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace fic {

namespace {

using fast::kLanes;

// Up to this side the integer lanes hold |sum (r - 128) d| <= 128 * 255 * R^2 < 2^31, and the
// float sums of a domain are exact integers (255 R^2 < 2^24); above it the exact sums are held in
// 64 bits and the pruning takes the float sums' own values (see PruneWide).
constexpr int kMaxIntSide = 256;
// The largest range side of a picture whose side a channel header can hold.
constexpr int kMaxFastSide = 16384;
// Below this many terms a float sum of non-negative terms is within a factor 1 + 1/3 of the exact
// one (n u <= 1/4), which the pruning bound's constants allow for; above, nothing is pruned.
constexpr double kMaxPrunedTerms = 0x1p22;
// From this many pixels per block the cancel flag is also asked between rows of starts.
constexpr int kLargeRowTerms = 1 << 14;
// Columns of the picture a table build covers between asking for a cancel, and bytes of a table
// it clears.
constexpr int kCancelColumns = 64;
constexpr std::size_t kGrowBytes = std::size_t{1} << 22;
// Columns of starts a thread takes at a time, each searched for every block of a scan: their
// tables stay in cache from one block to the next.
constexpr int kTileColumns = 8;
// Units of ordered float sums (isometry, half row) that rows wait for before they are formed
// together (see SearchColumn): a unit's sum waits on each addition, so one to four units at a time
// left the vector units idle most of the time.
constexpr int kWaitingUnits = 16;
// Rows of starts a thread scans between adding them to the shared progress count.
constexpr int kProgressRows = 8;
// A side with at most this many starts per axis (every block of side N / 2 has one) is searched by
// the reference's own loop: it shrinks and turns each block's few domains once, which costs less
// than a side's tables, and the lanes of 32 starts would give the large domain step of such a side
// a plane of up to 40 times the picture (grey astronaut 4096, --min-level 2 --max-level 2
// --domain-scheme 2 --spacing 1: 6.4 s and 4.5 GB against 0.40 s and 132 MB; at --spacing 2, two
// starts, 1.37 s and 2.6 GB against 1.24 s on one thread). With the step's planes padded by
// column (see StepPlane), three starts pay for the tables: astronaut 2048, --min-level 3
// --max-level 3 --domain-scheme 2 --spacing 1, 0.20 s against 0.61 s on two threads.
constexpr int kFewStarts = 2;
// Such a side's blocks go over the threads in about this many rounds (see FewStarts).
constexpr std::size_t kFewStartsRounds = 100;
// Below this much work per block a search runs on the calling thread.
constexpr double kParallelWork = 1 << 18;
// Below this many range pixels in all, the blocks of a chunk (or of a side of few starts) are
// prepared (or searched) on the calling thread.
constexpr double kParallelPrepare = 1 << 12;
// Smallest cell side of the grids whose bounds run lanes side by side (2x2, 4x4), and of the
// finer ones that run start by start: finer cells cost more than the exact sums they spare
// (measured on photographs of sides 1024 and 2048).
constexpr int kMinVectorCell = 8;
constexpr int kMinGridCell = 16;
// A row with at most this many candidates left forms their exact sums one by one: with the
// narrower loops a whole row costs about as much as eight candidates alone (measured on
// photographs at side 1024; the last row of a column often holds a single start, eight
// candidates). The 512-bit loops form only the groups of sixteen lanes that hold a candidate and
// pause before the tail, which costs less than even one candidate alone: with two one by one,
// grey astronaut and camera 2048 took 11 % and 7 % longer, the plasma 1024 18 %.
constexpr int kFewCandidates = 8;
constexpr int kFewCandidatesWide = 0;
// Below kAlwaysCascadeSide a row with more lanes left than kCascadeLanes after the 2x2 grid goes
// to the integer lanes at once: for small sides they cost less than the finer grids (measured on
// photographs at sides 512 to 2048).
constexpr int kCascadeLanes = 12;
constexpr int kAlwaysCascadeSide = 64;
// From this side on nearly every row of starts needs the reference's sums of its domains, so
// they are formed kSumRows rows at a time (measured on photographs at sides 2048 and 4096).
constexpr int kSumRowsSide = 128;
// Below this side a search within Epsilon goes to the integer lanes at once.
constexpr int kCascadeMinSide = 16;
// The finest grid the bounds use (g x g sub-blocks).
constexpr int kMaxGrid = 32;
// Bands of range rows over which the error of a float sum is bounded (see FloatSumCanReach).
constexpr int kSumBands = 8;
// From this side on the integer dot products stop part way to ask whether the rest can still
// lift any candidate of the row over its threshold (see TailArgs).
constexpr int kMinTailSide = 16;

// The pair bounds' grids: cells of side kPairCells[i], kMinPairGrids[i] to kMaxPairGrid of them
// per axis; the finer grid only asks the rows the coarser one left. A grid costs G^2 / 2 words
// per start, against the R^2 / 4 of the integer sums: at side 16 the bound cost as much as the
// sums it spared, and the finer grid paid from side 64 on (measured on photographs at sides 1024
// and 2048). Domain cell sums lie in [0, 255 H^2] and fit signed 16 bits for H <= 11; the
// range's, of r - 128, lie in [-128 H^2, 127 H^2] and are taken over 2^Shift, rounded, so that
// the G^2 products sum below 2^31 (see PairGrid::Shift).
constexpr int kPairCells[] = {8, 4};
constexpr int kMinPairGrids[] = {4, 16};
constexpr int kMinPairGrid = kMinPairGrids[0];
constexpr int kMaxPairGrid = 16;
// The sides whose rows first take the scaled grid tests (see CutGrid). Above side 256 only
// searches within Epsilon take them (a search for the best match correlates): blocks of 512 of
// astronaut 2048 took 134 ms each without them and 32-55 ms with them. At side 1024 (of a 4096
// picture) their tables took 360 MB more and the encode no less time.
constexpr int kMinCutSide = 8;
constexpr int kMaxCutSide = 512;
// Below this side the first test costs nearly as much as the row's exact sums, so it pays only
// where it drops most rows: on astronaut 512 it dropped 83 % of the rows of blocks of 8 (0.62 ->
// 0.48 ms a block), on camera 512 37 % (0.69 -> 0.90 ms). There a thread tries it on the first
// kCutTrialRows rows of a block and goes on without it for that block when it dropped fewer than
// kCutTrialShare of them.
constexpr int kCutTrialSide = 16;
constexpr int kCutTrialRows = 64;
constexpr double kCutTrialShare = 0.6;
// The pause before the tail (see SideTables::TailRow) costs its test and a second pass of the
// lanes, and on noisy pictures the tail keeps nearly every group it is asked for. A thread
// counts the groups kTailTrialRows rows of a block ask for, and where the tail kept more than
// kTailTrialShare of them it leaves the pause out for that block's next kTailRetrialRows rows.
constexpr int kTailTrialRows = 64;
constexpr double kTailTrialShare = 0.8;
constexpr int kTailRetrialRows = 1024;
// On noise the tests before the integer lanes (the scaled grid tests and the bounds of
// CoarseRow) leave most candidates of most rows: searched for the best match, the 1024 crop of
// the noisy camera took 41.4 s with them and 31.2 s without, while photographs took three times
// as long without them. So a thread times the rows of such a block: over kCascadeTrialRows rows,
// the time per row against the time after the tests of the rows whose integer lanes formed the
// whole row, about what every row costs without them. Where the rows cost more by
// kCascadeMargin, the next kCascadeTrialRows rows go without the tests and are timed too; where
// those cost less by kCascadeProbeMargin, the block's next kCascadeOffRows rows go without the
// tests, else its next kCascadeHoldOnRows take them, and then the trial begins again. With the
// estimate alone (and a margin of 0.1) the tests were left out on blocks of 16 of photographs
// where they paid, and encodes at 1024 took 2 % longer.
// The trial runs from this side on: from side 4 on it spared nothing even on a noisy 512 crop
// (3.18 s -> 3.25 s) and made camera-512 and astronaut-512 2-3.5 % slower.
constexpr int kCascadeTrialSide = 16;
constexpr int kCascadeTrialRows = 64;
constexpr int kCascadeFullRows = 16;  // the fewest whole rows the comparison takes
constexpr double kCascadeMargin = 0.3;
constexpr int kCascadeOffRows = 1024;
constexpr int kCascadeHoldOnRows = 4096;
constexpr double kCascadeProbeMargin = 0.05;
// The scaled grid tests' cells per axis, coarse to fine, and the most their range weights are
// scaled by (2^bits). The finer grid asks only the rows the coarser one left: on photographs the
// coarser leaves one row in ten, on photographs scaled up one in two, and the finer one in fifty
// of those (measured at sides 1024 and 2048).
constexpr int kCutCells[] = {4, 8};
constexpr int kCutWeightBits = 12;

// From this many groups of lanes left the integer lanes form the whole row. The whole row reads
// each domain word once for its eight isometries, the groups once per group: from 8 groups of 16
// on the whole row costs less (encodes at 1024 2-4 % faster than from 12, grey astronaut and
// camera 2048 the same within the machine's drift).
constexpr int kWholeRowGroups = 8;

// What a computed threshold is lowered by before the bounds compare with it: at least what the
// pruning test takes off before it rounds up.
constexpr double kLimitSlack = 3.0;

// n^2 b - a^2 for integer-valued floats a and b, exact in 128 bits and rounded once to double.
// Every float sum here is integer-valued: exact below 2^24, and every float from 2^24 up is an
// integer. Up to side 256 the plain double expression is exact and gives the same value.
double ExactDenominator(int n, float a, float b) {
  const __int128 n2 = static_cast<__int128>(n) * n;
  const __int128 ai = static_cast<std::int64_t>(a);
  const __int128 bi = static_cast<std::int64_t>(b);
  return static_cast<double>(n2 * bi - ai * ai);
}

// The pruning test of fast::MakePruneFactors for exact sums held in 64 bits (sides above
// kMaxIntSide): the same threshold, compared with the whole sum instead of the sum less
// 128 sumD. The sums stay below 2^53 (255 * 255 * 16384^2 < 2^44), so they are exact in double.
// The threshold's four double roundings stay below 2^-51 of its terms' sizes, and it is lowered
// by 2^-50 of them, and by kLimitRounding, before it is rounded up.
void PruneWide(const std::int64_t* sums, const fast::PruneArgs& a, std::uint32_t* need) {
  for (int k = 0; k < 8; ++k) need[k] = 0;
  for (int l = 0; l < kLanes; ++l) {
    const double den = a.Den[l];
    double limit = -INFINITY;  // where Den <= 0 every candidate is needed
    if (den > 0.0) {
      const double bySum = a.SumD[l] * a.Factors.Beta;
      const double byDen = std::min(a.Factors.ByRoot * a.SqrtDen[l], a.Factors.ByCap * den);
      limit = std::ceil(bySum + byDen - (fast::kLimitRounding + (std::fabs(bySum) + std::fabs(byDen)) * 0x1p-50));
    }
    for (int k = 0; k < 8; ++k) {
      if (static_cast<double>(sums[k * kLanes + l]) >= limit) need[k] |= std::uint32_t{1} << l;
    }
  }
}

// The parity planes of the 2x2 floors, all of which hold starts at an odd domain step.
constexpr int kParityPlanes = 4;

// The cost of correlating one block on a plane of side N, in byte products of the 512-bit integer
// lanes: per isometry one transform of (N / 2)^2 points and one inverse per parity plane with
// starts (all four for an odd step, the even one for an even step; FftParityPlanes), each point
// (times the log of the size) costing some byte products. The transforms wait on memory more the
// larger they get: measured against FFTW's measured plans on two threads, about 95 byte products
// a point at N = 1024, 166 at 2048 and 245 at 4096.
double CorrelationCost(int N, int parities) {
  const double transformsPerBlock = 8.0 * (1 + parities);
  const double F2 = static_cast<double>(N / 2) * (N / 2);
  const double pointCost = std::max(60.0, 25.0 * (std::log2(F2) - 14.0));
  return transformsPerBlock * F2 * std::log2(F2) * pointCost;
}

// Whether correlation beats the integer lanes for a block of side R: the lanes would do
// starts^2 * 8 * R^2 byte products, of which the bounds leave them about a fifth and often much
// less (searches for the best match on photographs of sides 1024 and 2048: the lanes took 0.44 s
// against 0.72 s at R = 128 of 1024 and 1.1 s against 3.1 s at R = 64 of 2048; correlation 0.9 s
// against 2.0-2.5 s at R = 256 of 1024). They keep a margin, since they also stop early at Epsilon.
bool CorrelationPays(int N, int R, int starts, int parities) {
  constexpr double kLaneMargin = 1.2;
  constexpr double kLaneShare = 0.2;
  const double lanes = static_cast<double>(starts) * starts * 8.0 * R * R * kLaneShare;
  return lanes > kLaneMargin * CorrelationCost(N, parities);
}

// One term of a dot product formed one candidate at a time costs about this many byte products
// of the integer lanes (measured on blocks of 128 at side 512).
constexpr double kOneByOneTermCost = 32.0;

// What a block searched within Epsilon may spend one by one before it is correlated, as a share
// of a correlation's cost. The charge counts only the rows' dot products, not the float sums and
// tests of the rows that smooth blocks keep, and a block that has not found a match early mostly
// ends up correlated anyway: a tenth took the blocks of 512 of grey camera 2048 from 51 s to
// 38 s, those of 1024 of astronaut and camera 4096 from 171 s and 241 s to 106 s and 176 s, and
// left textured blocks, which find their match early, as they were.
constexpr double kOneByOneBudget = 0.1;

// The tables of a side, hundreds of megabytes at large sides: fresh zero pages, in huge pages
// where the system gives them, that grow without being cleared (the builders write every entry
// they read, and the padding reads 0). Cleared by the vector and faulted in 4 KiB at a time, the
// tables of a side took a third of their build.
template <class T>
using Table = std::vector<T, ZeroedAllocator<T>>;

// S re-laid for one start step st: S[u][v] sits at u * ColStride + (v % st) * SubStride + v / st,
// so the starts y = iy * st of one column follow each other in memory. The residues of a column
// follow each other unpadded (SubStride = ceil((N - 1) / st)) and the column ends in kLanes + 8
// spare entries: a row's lanes past its last start read on into the next residue or the spare
// entries, and only lanes of real starts are ever used. Padded residue by residue, the planes of
// a large step took several times the picture (grey astronaut 8192, --min-level 2 --max-level 4
// --domain-scheme 2 --spacing 1, seven starts per axis at side 512: 6.8 GB; at 16384 the system
// killed the run).
struct StepPlane {
  int ColStride = 0;
  int SubStride = 0;
  // The shrunk pixels S[u][v], a byte each: the float loops convert them as they load, which
  // reads a quarter of the memory of a float plane (the large sides wait on memory).
  Table<std::uint8_t> Bytes;
  // At the same index: the bytes S[u][v], S[u + 2][v], S[u + 4][v], S[u + 6][v] (0 past the edge).
  Table<std::uint32_t> Quads;
};

// The reference's own sums of one row of kLanes starts, formed when a candidate of the row first
// survives the bounds from block sums. Kept small: every block of the side reads them again.
struct RowSums {
  bool Ready = false;
  std::uint32_t Flat = 0;  // bit l where Den == 0
  float SumD[kLanes], SumD2[kLanes];
  // A float at most sqrt(Den) (1 - kRootMargin), 0 where Den <= 0: a root costs more than the
  // row's other terms together, and a lower root only lowers the threshold.
  float SqrtDenLow[kLanes];
  // Where the side pauses its integer dot products: the exact sum Sd of the domain rows from the
  // pause on, and a float at least sqrt(m sum d^2 - Sd^2) over them (m pixels).
  float TailSumD[kLanes], TailRootD[kLanes];
};

// What the pruning test takes from a row's sums (see ColumnTerms).
struct RowTerms {
  double SumD[kLanes], Den[kLanes], SqrtDen[kLanes];
};

// Den exact (see ExactDenominator). Up to kMaxIntSide the plain double expression is exact and
// runs in vector lanes.
__attribute__((target_clones("avx512f", "avx2", "default")))
void RowTermsOf(int R, const RowSums& rs, RowTerms& t) {
  const double n2 = static_cast<double>(R) * R;
  for (int l = 0; l < kLanes; ++l) {
    const double sd = rs.SumD[l];
    t.SumD[l] = sd;
    t.Den[l] = n2 * static_cast<double>(rs.SumD2[l]) - sd * sd;
    t.SqrtDen[l] = rs.SqrtDenLow[l];
  }
  if (R > kMaxIntSide) {
    for (int l = 0; l < kLanes; ++l) t.Den[l] = ExactDenominator(R, rs.SumD[l], rs.SumD2[l]);
  }
}

// The terms of the rows of the column a thread is searching, formed by the first block of its group
// that needs them: a row's sums never change once formed, and at small sides, where every block
// takes every row, forming them again for each of up to 128 blocks cost 9 % of the search. With
// no rows kept (a group of one block) each row's terms are formed in one place, which stays in
// the first-level cache: kept for a single block they cost 4 % on blocks of 4 within 0.
class ColumnTerms {
 public:
  explicit ColumnTerms(int rows) : terms_(static_cast<std::size_t>(rows)), column_(terms_.size(), -1) {}

  const RowTerms& Of(int R, const RowSums& rs, int ix, int row) {
    if (terms_.empty()) {
      RowTermsOf(R, rs, one_);
      return one_;
    }
    const auto at = static_cast<std::size_t>(row);
    if (column_[at] != ix) {
      RowTermsOf(R, rs, terms_[at]);
      column_[at] = ix;
    }
    return terms_[at];
  }

 private:
  std::vector<RowTerms> terms_;
  std::vector<int> column_;  // the column whose row terms_[i] holds, -1 for none
  RowTerms one_;
};

// The g x g grid of every start: Sums[u, v] = sum over i, j < H of S[u + 2i][v + 2j], laid out
// like the step plane so that the starts of a row follow each other; a start's cells sit at
// Offsets from it. Rest: |(1 - P) d| at the grid per start, raised.
struct CellPlane {
  int G = 0, H = 0;
  Table<std::uint32_t> Sums;
  std::vector<int> Offsets;
  Table<float> Rest;
};

// A grid of G x G cells of side H for the pair bound in the integer lanes. Words: at a position,
// its cell sum and the one 2 H further down the column, as the low and high 16 bits; pair (a, c)
// of a start holds its cells (a, 2c) and (a, 2c + 1) and sits at Offsets[a * G / 2 + c] from it.
// Rest: |(1 - P) d| at the grid per start, raised. Shift: the least s with
// G^2 (128 H^2 / 2^s + 1) 255 H^2 < 2^31, which keeps the lanes' sums exact.
struct PairGrid {
  int G = 0, H = 0, Shift = 0;
  Table<std::uint32_t> Words;
  std::vector<int> Offsets;
  Table<float> Rest;
};

// A first test of a row of starts, in 16-bit integers: a few multiply-adds per isometry and one
// compare with a constant, where the pair bound forms a threshold per start in double (see
// CutRange for the proof). Words: the G x G grid's cell sums (side H = R / G) of every position
// over 2^Shift, two to a word as in PairGrid, or, where Shared names a pair grid that is this
// grid, its words. Features, two words per start ([word][Nx * NyPad]): ceil(|(1 - P) d| 2^Scale)
// and floor(SqrtDenLow 2^Scale / R), then ceil(|P d - mean| 2^Scale) and ceil(sumD / 2^SumShift),
// as the low and high halves, each below 2^15 (|d - mean| is at most 127.5 R, and
// 2^Scale <= 256 / R).
struct CutGrid {
  int G = 0, H = 0, Shift = 0, Scale = 0, SumShift = 0;
  // 2^Scale and 2^-SumShift: a product with either is exact here, and a call of ldexp per start
  // cost more than the rest of a feature.
  double Unit = 1.0, SumUnit = 1.0;
  int Shared = -1;
  // The largest cell sum over 2^Shift, 255 H^2 / 2^Shift, and the offset the mirrored weights of
  // every block take for it (fast::MirrorOffset).
  std::int32_t LargestCell = 0;
  std::uint32_t MirrorOffset = 0;
  Table<std::uint32_t> Words;
  std::vector<int> Offsets;
  Table<std::uint32_t> Features;

  // The root and the mean features from a start's SqrtDenLow and sum of d (below 2^15: the
  // SqrtDenLow of a side-R block is at most 127.5 R^2, its sum at most 255 R^2).
  std::uint32_t Root(float sqrtDenLow, int R) const {
    return static_cast<std::uint32_t>(static_cast<double>(sqrtDenLow) * Unit / R);
  }
  std::uint32_t Mean(double sumD) const { return static_cast<std::uint32_t>(std::ceil(sumD * SumUnit)); }
};

// The range's side of one pair grid: its cell sums of r - 128 over 2^Shift, rounded, [pair][8]
// two to a word where isometry k + 1 takes them; Rest: |(1 - P) r|, raised.
struct PairRange {
  std::vector<std::uint32_t> Weights;
  double Rest = 0;
  fast::MirrorWeights Mirror;  // Weights through the grid's mirrors, where they fit
};

// Everything about range side R that does not depend on the range block.
struct SideTables {
  int R = 0;
  int Step = 1;
  int Nx = 0;     // starts per axis
  int NyPad = 0;  // starts per column, rounded up to whole lane groups
  const StepPlane* Plane = nullptr;
  std::vector<int> Offsets;  // [8][R*R]: isometry k's source pixel for range pixel t, as an offset
  // The integer dot products walk the domain instead: word w covers the shrunk pixels
  // (4a + e, b), e = 0..3, for every isometry, and QuadSource names the range pixel each one
  // meets under isometry k (-1: none).
  int QuadCount = 0;
  std::vector<int> QuadOffsets;  // [QuadCount]
  std::vector<int> QuadSource;   // [QuadCount][8][4]
  bool Fft = false;  // the dot products come from the correlator, not the integer lanes
  // [column][row], allocated per column on first use; a column is only ever touched by the
  // thread searching it.
  std::vector<std::vector<RowSums>> Rows;

  // Per start [Nx * NyPad], from exact block sums, where the side splits into a 2x2 grid
  // (Coarse): what the bound before any dot product needs. Raised (Up) or lowered (Low) so that
  // the reference's float sums lie inside: its sum d within [SumDLow, SumDUp] * (1 +- gamma),
  // its denominator n^2 sumD2 - sumD^2 at least DenLow.
  bool Coarse = false;
  // Where Coarse and the side's cells are large enough for the bounds from block sums; the
  // smaller sides Coarse takes build only what the scaled grid tests read.
  bool Bounds = false;
  Table<float> SumDUp, SumDLow, DenLow, SqrtDenLow;
  // The domain row where the integer dot products pause (0: nowhere; RowSums::TailSumD holds the
  // domain's side of the bound). With m pixels from there on, weights w (sum Sw) and domain
  // pixels d (sum Sd), Cauchy-Schwarz on the centred parts gives
  // sum w d = Sw Sd / m + sum (w - Sw/m)(d - Sd/m) <= (Sw Sd + sqrt(m sum w^2 - Sw^2)
  // sqrt(m sum d^2 - Sd^2)) / m. Up to side 256 Sw Sd and both radicands are exact in double and
  // both terms stay below 2^31; the roots come raised (see fast::TailArgs for the rest).
  int TailRow = 0;
  // Where the side splits into kSumBands bands of range rows: for isometry k + 1 and b <
  // kSumBands - 1, the domain rectangle (rows i0..i1, columns j0..j1, end exclusive) that range
  // rows 0 .. (b + 1) R / kSumBands - 1 come from, at [k][b].
  std::vector<std::array<int, 4>> PrefixRects;
  Table<float> BandCoarse, BandMiddle, BandFine;  // the domain's Bands, raised
  // Where Coarse, the 2x2 and (where the side allows) 4x4 grids of every start, for the bounds
  // that run lanes side by side.
  std::vector<CellPlane> Cells;
  // Where Coarse: the pair bounds' grids the side splits into, coarse to fine (see PairGrid).
  std::vector<PairGrid> Pairs;
  // Where Coarse, the side lies in [kMinCutSide, kMaxCutSide] and the tests serve it (see
  // Tables): the first tests of every row, coarse to fine; and per row of starts
  // ([Nx * NyPad / kLanes]) the least SqrtDenLow, 0 where a start has no threshold, DenLow < 1 or
  // features that do not fit, and once the row's float sums are known (see SharpenCuts) the
  // starts of a flat domain, which the least leaves out.
  std::vector<CutGrid> Cuts;
  Table<float> CutLeastRoot;
  Table<std::uint32_t> CutFlat;
};

// The range's side of a scaled grid test of a row (CutGrid). With P the projection onto the
// G x G grid (m = G^2 cells), W_c the range's cell sums where the isometry takes them, D_c the
// domain's, Sr and Sd their sums and n = R^2, Cauchy-Schwarz on (1 - P) bounds the exact dot
// product X of a candidate:
//   X <= Sr Sd / n + sum_c (W_c - Sr / m) D_c / H^2 + |(1 - P) r| |(1 - P) d|
// (the W_c - Sr / m sum to 0, which takes the domain's mean out). Where every start of a row has
// DenLow >= 1 and SqrtDenLow >= ByRoot / ByCap (1 + 2^-20), the limit of RowLimits is at least
// (SumDLow Beta + ByRoot SqrtDenLow) c - kLimitSlack, c = (1 - kBoundRaise)(1 - 2^-50) taking in
// its double roundings, and a candidate whose X lies below it cannot be needed. As
// SumDLow >= Sd (1 - spread)(1 - 2^-22), with delta >= Sr / n - Beta c (1 - spread)(1 - 2^-22)
// that holds when, for any sigma > 0 and v_c = sigma (W_c - Sr / m) / H^2,
//   sigma Z = sum_c v_c D_c + sigma (delta Sd + |(1 - P) r| |(1 - P) d| + 3 - ByRoot c SqrtDenLow)
// is negative. With D_c = 2^Shift D'_c + e_c, 0 <= e_c < 2^Shift,
//   sum_c v_c D_c <= 2^Shift sum_c v_c D'_c + (2^Shift - 1) sum_c max(v_c, 0).
// The integer weights w_c sum to 0 like the v_c and lie within 1 of them, so
// sum_c (v_c - w_c) D'_c = sum_c (v_c - w_c)(D'_c - mean) <= G |D' - mean|, at most
// G (H |P d - mean| + G (2^Shift - 1)) / 2^Shift. Every other weight and feature is rounded
// towards keeping, so that
//   sigma Z / 2^Shift <= T - Cut,   T = sum_c w_c D'_c + Rest q + Spread p + Mean m - Root v,
//   -Cut >= ((2^Shift - 1)(sum_c max(v_c, 0) + G^2) + 3 sigma [+ sigma delta 255 n where Mean
//           is 0]) / 2^Shift,
// q, v, p and m being the start's features. A candidate with T < Cut is dropped. Sigma keeps
// every weight within 16 bits and every partial sum of T below 2^31 in size. Up to side 16 the
// float sums of d and d^2 are exact, so |P d - mean| <= |d - mean| <= SqrtDenLow (1 + 2^-21) / R
// and Spread p <= Fold (v + 1): where Mean is 0 and Root >= Fold, the test takes Root - Fold and
// Fold more in Cut instead of the start's second word, half the memory it reads.
// A lane whose own rounding allowance lifts its limit from L to L' (RaiseLimits) drops every
// candidate below L' too. Its limit L lies within 2^-40 |L| + 1 above the limit of the proof, so
// with E the floor of sigma (L' - L - 2^-40 |L| - 1) / 2^Shift, lowered, T < Cut + E gives
// sigma Z / 2^Shift < E and keeps X below L': the lane takes Cut + E.
struct CutRange {
  bool Active = false;
  std::vector<std::uint32_t> Weights;  // [pair][8], as PairRange
  std::uint32_t RestWeight = 0;        // the low half; the high half takes Root
  std::uint32_t SpreadMeanWeight = 0;  // a Mean of 0 leaves the mean's part to Cut
  std::int32_t Fold = 0;               // 0: Spread cannot go into Root
  double RootFactor = 0;               // Root = floor(ByRoot RootFactor), at most 2^15 - 1
  double LaneScale = 0;                // sigma / 2^Shift, lowered: T's units per unit of X
  std::int32_t Cut[kLanes] = {};       // the same in every lane
  fast::MirrorWeights Mirror;          // Weights through the grid's mirrors, where they fit
};

// What the scaled grid tests take from the pruning factors of a row search, formed when those
// change: the least SqrtDenLow of a start whose limit is not capped, each grid's rest weight with
// its root weight, as their word, and whether the bound drops the starts of a flat domain (their
// error does not depend on the domain).
struct CutFactors {
  double LeastRoot = INFINITY;
  std::uint32_t RestRoot[std::size(kCutCells)] = {};
  int Words[std::size(kCutCells)] = {};  // the start's words each grid's test reads
  bool DropFlat = false;
};

// The range pixels that the domain rows Row..R-1 meet. Each isometry takes them to a band along
// one side of the range; Bound holds, per band, A = Sw / m and B = sqrt(m sum w^2 - Sw^2) / m
// (raised) of the weights w = r - 128 there (see SideTables::TailRow).
struct RangeTail {
  int Row = 0;   // first domain row of the tail; 0: no pause
  int Quad = 0;  // first word of the tail in the integer dot products
  fast::TailArgs Bound;
};

// What the column searches of one block read: set before they start and only read by them.
struct BlockData {
  std::vector<float> Range;  // (i, j) at i * R + j
  std::vector<std::uint8_t> RangeBytes;
  std::vector<std::uint32_t> Weights;  // [QuadCount][8] packed signed bytes
  std::vector<RangeGrid> Grids;        // the range at the grids the bounds use, coarse to fine
  double MeanR = 0;
  Bands RangeBands;
  // Candidates whose error would exceed this cannot be the result (every error when no bound).
  float FixedBound = kNoMatchError;
  bool Cascade = false;    // the bounds at finer grids run before any dot product
  bool Bounds = false;     // the bounds from block sums run at all
  bool ExactDots = false;  // every exact dot product of the block comes from the correlator
  bool Budgeted = false;   // the one-by-one search gives up once it has cost a correlation
  // Exact sums from the correlator: [column][isometry][start in column, padded]
  const std::int64_t* Exact = nullptr;
  // Where the integer dot products pause (see TailArgs): the range's part beyond the pause.
  RangeTail Tail;
  // The range's side of the side's pair grids; empty when the pair bounds do not run.
  std::vector<PairRange> Pairs;
  std::vector<CutRange> Cuts;  // one per CutGrid of the side; Active where the weights fit
  // For the first b + 1 bands of range rows (m pixels, values r): sum r / m and
  // sqrt(m sum r^2 - (sum r)^2) / m, raised (see FloatSumCanReach).
  double PrefixA[kSumBands] = {}, PrefixB[kSumBands] = {};
  float SumR = 0, SumR2 = 0, FlatO = 0, FlatError = 0;
  double N2 = 0, QLow = 0, Slack = 0;
  double RoundingDown = 1.0;  // the pruning test's Down for this range (see RangeAllowanceOf)
  // RoundingDown by the threshold a float sum must reach, where that is less (see LaneDown).
  std::vector<float> LaneDowns;
};

// One block of a scan: its data, its columns' results and what the threads scanning its
// columns share (each on a line of its own: they write them often).
struct BlockScan {
  BlockData Data;
  std::vector<BlockMatch> Columns;
  alignas(64) std::atomic<float> AnyBest{kNoMatchError};  // least error accepted in any column
  alignas(64) std::atomic<int> FirstDone{0};  // earliest column that ended on a match within Epsilon
  alignas(64) std::atomic<long long> Budget{0};  // byte products left to a budgeted block
  alignas(64) std::atomic<bool> OverBudget{false};
  alignas(64) std::atomic<long> RowsDone{0};  // rows of starts scanned (large sides only)
};

// keep[k] &= the lanes where the bound of isometry k + 1 at a grid of `cells` cells reaches the
// lane's threshold (see search_bound.h; a lane without threshold has limit -inf).
__attribute__((target_clones("avx512f", "avx2", "default")))
void GridRow(const std::uint32_t* sums, const int* cellOffsets, int cells, const float* rest,
             const double* rangeCells, double rangeRest, double invH2, const double* limit,
             std::uint32_t* keep) {
  double d[16][kLanes];
  for (int c = 0; c < cells; ++c) {
    for (int l = 0; l < kLanes; ++l) d[c][l] = sums[cellOffsets[c] + l];
  }
  for (int k = 0; k < 8; ++k) {
    if (keep[k] == 0) continue;
    const double* w = rangeCells + cells * k;
    double u[kLanes] = {};
    for (int c = 0; c < cells; ++c) {
      for (int l = 0; l < kLanes; ++l) u[l] += w[c] * d[c][l];
    }
    std::uint32_t bits = 0;
    for (int l = 0; l < kLanes; ++l) {
      const double bound = (u[l] * invH2 + rangeRest * rest[l]) * (1.0 + kBoundRaise);
      bits |= static_cast<std::uint32_t>(bound >= limit[l]) << l;
    }
    keep[k] &= bits;
  }
}

// Four lanes of doubles for the row bounds below, written with vector types so that every build
// of them runs lanes side by side. Macros rather than functions: clang refuses to pass vector
// types to or from functions in the builds without such vectors.
typedef double V4d __attribute__((vector_size(32)));
typedef float V4f __attribute__((vector_size(16)));
typedef long long V4l __attribute__((vector_size(32)));
typedef int V4i32 __attribute__((vector_size(16)));
constexpr int kRowStep = 4;

// V4d name = the four floats at p, widened.
#define FIC_WIDEN(name, p)                 \
  V4d name;                                \
  {                                        \
    V4f narrow_;                           \
    std::memcpy(&narrow_, (p), sizeof narrow_); \
    name = __builtin_convertvector(narrow_, V4d); \
  }
// Bit e set where lane e of the comparison result m (a named V4l) is all ones.
#define FIC_MASK_BITS(m) \
  static_cast<std::uint32_t>(((m)[0] & 1) | ((m)[1] & 2) | ((m)[2] & 4) | ((m)[3] & 8))

// The cuts of the pair bound (see FastSearcher::PairRow): (h2 (limit - rangeRest rest) -
// byMean sumD) / scale, lowered by 2^-40 of its terms' size and 1 for the double roundings (the
// scale is a power of two) and clamped to 32 bits (the least 32-bit integer where a lane has no
// threshold: limit -inf). Truncated towards zero, a cut may rise to the least integer above it,
// and an integer dot lies below that exactly when it lies below the cut.
__attribute__((target_clones("avx512f", "avx2", "default")))
void PairCuts(const double* limit, const float* sumD, const float* rest, double rangeRest, double h2, double byMean,
              double invScale, std::int32_t* cut) {
  const V4d lowest = V4d{} - 0x1p31, highest = V4d{} + (0x1p31 - 1.0);
  for (int l = 0; l < kLanes; l += kRowStep) {
    V4d lim;
    std::memcpy(&lim, limit + l, sizeof lim);
    FIC_WIDEN(restD, rest + l)
    FIC_WIDEN(sum, sumD + l)
    const V4d byRest = rangeRest * restD;
    const V4d mean = byMean * sum;
    const V4d c = (h2 * (lim - byRest) - mean) * invScale;
    const V4d absLim = lim < 0.0 ? -lim : lim;
    const V4d slack = (h2 * (absLim + byRest) + mean) * invScale * 0x1p-40 + 1.0;
    V4d t = c - slack;
    t = t < highest ? t : highest;
    t = t > lowest ? t : lowest;  // also where limit is -inf
    const V4i32 ti = __builtin_convertvector(t, V4i32);
    std::memcpy(cut + l, &ti, sizeof ti);
  }
}

// The lanes' least thresholds of the pruning test on the whole sum, from the start's sums
// lowered as the reference's may round them; -inf where a lane has none (DenLow <= 0), whose
// lanes are returned.
__attribute__((target_clones("avx512f", "avx2", "default")))
std::uint32_t RowLimits(const float* sumDLow, const float* denLow, const float* sqrtDenLow, const fast::PruneFactors& f,
                        double* limit) {
  std::uint32_t none = 0;
  const V4d minusInf = V4d{} - INFINITY;
  for (int l = 0; l < kLanes; l += kRowStep) {
    FIC_WIDEN(den, denLow + l)
    FIC_WIDEN(root, sqrtDenLow + l)
    FIC_WIDEN(sum, sumDLow + l)
    const V4d byRoot = f.ByRoot * root;
    const V4d byCap = f.ByCap * den;
    V4d lim = (sum * f.Beta + (byRoot < byCap ? byRoot : byCap)) * (1.0 - kBoundRaise) - kLimitSlack;
    const V4l some = den > 0.0;
    lim = some ? lim : minusInf;
    std::memcpy(limit + l, &lim, sizeof lim);
    const V4l flat = ~some;
    none |= FIC_MASK_BITS(flat) << l;
  }
  return none;
}

// Bit l is set where the bound that holds for every isometry (see Bands) reaches lane l's
// threshold (limit, from RowLimits), or where the lane has none.
__attribute__((target_clones("avx512f", "avx2", "default")))
std::uint32_t AnyIsometryRow(const float* sumDUp, const float* coarse, const float* middle, const float* fine,
                             double meanR, const Bands& r, const double* limit) {
  std::uint32_t open = 0;
  for (int l = 0; l < kLanes; l += kRowStep) {
    FIC_WIDEN(sum, sumDUp + l)
    FIC_WIDEN(c, coarse + l)
    FIC_WIDEN(m, middle + l)
    FIC_WIDEN(fn, fine + l)
    V4d lim;
    std::memcpy(&lim, limit + l, sizeof lim);
    const V4d u = (meanR * sum + r.Coarse * c + r.Middle * m + r.Fine * fn) * (1.0 + kBoundRaise);
    const V4l reach = u >= lim;
    open |= FIC_MASK_BITS(reach) << l;
  }
  return open;
}

#undef FIC_WIDEN
#undef FIC_MASK_BITS

using fast::CountBits;

// The groups of kGroupLanes lanes with a candidate left in lanes[] (bit 2 k + h: isometry k,
// lanes from h kGroupLanes on).
unsigned GroupsOf(const std::uint32_t* lanes) {
  unsigned groups = 0;
  for (int k = 0; k < 8; ++k) {
    for (int h = 0; h < kLanes / fast::kGroupLanes; ++h) {
      if ((lanes[k] >> (h * fast::kGroupLanes)) & ((std::uint32_t{1} << fast::kGroupLanes) - 1)) {
        groups |= 1u << (2 * k + h);
      }
    }
  }
  return groups;
}

// A clock for timing rows of starts: the processor's time stamp counter where there is one, as
// reading the system's clock costs more than a row the first test drops.
double Ticks() {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<double>(__rdtsc());
#else
  return static_cast<double>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

// Half an ulp of a float sum z >= 2^24 (positive, finite), 2^(floor(log2 z) - 24), else 0:
// below 2^24 the float sums of integers do not round. Masking the mantissa leaves the power of
// two at or below z, and the scaling is exact.
double HalfUlpAbove2p24(double z) {
  if (!(z >= 0x1p24)) return 0.0;
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(z) & 0xFFF0000000000000ull) * 0x1p-24;
}

// A float at least (Up) or at most (Down) v.
float Up(double v) { return FloatAtLeast(v); }
float Down(double v) { return FloatAtMost(v); }

// gamma_n = n u / (1 - n u), u = 2^-24: a recursive float sum of n non-negative exact terms lies
// within a factor 1 +- gamma_n of the exact sum (n u < 1/2 here).
double Gamma(int n) {
  const double nu = static_cast<double>(n) * 0x1p-24;
  return nu / (1.0 - nu);
}

// The spread of a float sum of n integer terms up to largestTerm: gamma_n, or 0 when every
// partial sum stays below 2^24, where such sums are exact.
double SumSpread(int n, double largestTerm) {
  if (largestTerm * n < 0x1p24) return 0.0;
  return static_cast<double>(n) * 0x1p-24 >= 0.5 ? 1.0 : Gamma(n);
}

// A(X) of RangeAllowanceOf for one range: P_k, and the sums of the half ulps of the partial
// sums before k, both exact (below 2^53).
class RangeRounding {
 public:
  RangeRounding(const std::uint8_t* range, int n)
      : n_(n), grow_((1.0 + Gamma(n)) * (1.0 + 0x1p-40)),
        partial_(static_cast<std::size_t>(n)), halves_(static_cast<std::size_t>(n) + 1, 0.0) {
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
      sum += 255.0 * range[k];
      partial_[static_cast<std::size_t>(k)] = sum;
      halves_[static_cast<std::size_t>(k) + 1] = halves_[static_cast<std::size_t>(k)] + HalfUlpAbove2p24(sum * grow_);
    }
  }

  double Grow() const { return grow_; }
  double Largest() const { return partial_.back(); }
  // A(X) where (1 + gamma_n) X is taken as 2^m: the value A takes from there to the next power.
  double AtEdge(double X, int m) const {
    const std::size_t k = Below(X);
    return halves_[k] + static_cast<double>(static_cast<std::size_t>(n_) - k) * std::ldexp(1.0, m - 24);
  }
  // A(X), at least: the half ulp of the partial sums that X caps is taken a little above.
  double At(double X) const {
    const std::size_t k = Below(X);
    return halves_[k] + static_cast<double>(static_cast<std::size_t>(n_) - k) * HalfUlpAbove2p24(X * grow_ * (1.0 + 0x1p-40));
  }

 private:
  // The terms whose P_k lies below X.
  std::size_t Below(double X) const {
    return static_cast<std::size_t>(std::lower_bound(partial_.begin(), partial_.end(), X) - partial_.begin());
  }

  int n_;
  double grow_;
  std::vector<double> partial_, halves_;
};

// The lane factors of one range (BlockData::LaneDowns): for a threshold T of the float sum in
// bucket i of its binade 2^m (the mantissa's first kLaneDownBits bits), a factor d_i with
// d_i T <= every exact sum X whose float sum can reach T. The float sum is at most X + A(X), and
// A(X) <= c X for c = 1 / RoundingDown - 1, so only X from T / (1 + c) on can; A(X) / X falls from
// one edge (1 + gamma_n) X = 2^j to the next, so over the X from the bucket's least T / (1 + c) to
// its largest T it is largest at the first of them or at an edge among them. Against the single
// factor of the whole range, which is that ratio at its worst edge, this mostly spares a third of
// the allowance.
constexpr int kLaneDownBits = 6;
// From this side on: below it the allowance is too small for the lane factors to pay for their
// look-ups (astronaut 2048: blocks of 32 took 2 % longer, of 128 5 % and of 256 60 % less).
constexpr int kLaneDownSide = 64;
constexpr int kLaneDownFirst = 23;  // below 2^23 no float sum of an X below T rounds

std::vector<float> LaneDowns(const RangeRounding& rounding, double roundingDown) {
  if (!(roundingDown > 0.0) || roundingDown >= 1.0) return {};
  const double c = 1.0 / roundingDown - 1.0;
  const double top = rounding.Largest() * (1.0 + c);  // no float sum exceeds it
  std::vector<float> downs;
  constexpr int kBuckets = 1 << kLaneDownBits;
  for (int m = kLaneDownFirst; std::ldexp(1.0, m) <= top; ++m) {
    for (int i = 0; i < kBuckets; ++i) {
      const double lowT = std::ldexp(1.0 + static_cast<double>(i) / kBuckets, m);
      const double highT = std::ldexp(1.0 + static_cast<double>(i + 1) / kBuckets, m);
      const double lowX = lowT / (1.0 + c) * (1.0 - 0x1p-40);
      double ratio = rounding.At(lowX) / lowX;
      for (int j = m - 1; j <= m + 2; ++j) {
        const double edge = std::ldexp(1.0, j) / rounding.Grow();
        if (edge >= lowX && edge <= highT) ratio = std::max(ratio, rounding.AtEdge(edge, j) / (edge * (1.0 - 0x1p-40)));
      }
      ratio = std::min(ratio, c) * (1.0 + 0x1p-40);
      downs.push_back(Down(1.0 / (1.0 + ratio) * (1.0 - fast::kSumMargin)));
    }
  }
  return downs;
}

// d for a threshold T of the float sum (see LaneDowns), never below the whole range's factor.
double LaneDown(const std::vector<float>& downs, double T, double whole) {
  if (!(T >= std::ldexp(1.0, kLaneDownFirst))) return std::max(whole, 1.0 - fast::kSumMargin);
  const auto bits = std::bit_cast<std::uint64_t>(T);
  const int m = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  const std::size_t at = static_cast<std::size_t>(m - kLaneDownFirst) << kLaneDownBits |
                         static_cast<std::size_t>((bits >> (52 - kLaneDownBits)) & ((1u << kLaneDownBits) - 1));
  return at < downs.size() ? std::max(whole, static_cast<double>(downs[at])) : whole;
}

// Recursive float summation of n non-negative exact terms errs by at most gamma_n times the
// exact sum, gamma_n = n u / (1 - n u), u = 2^-24; below 2^24 in total it is exact, as it always
// is for n <= 256. The float sum of the terms r_k d_k in the range's order rounds its k-th partial
// sum by at most half an ulp of it (none below 2^24), and that partial sum is at most
// (1 + gamma_n) X_k, X_k the exact one, itself at most X and at most P_k = 255 (r_1 + ... + r_k).
// So the float sum is at most X + A(X), A(X) = sum_k halfulp((1 + gamma_n) min(X, P_k)). A(X) / X
// is largest where (1 + gamma_n) X reaches a power of two 2^m: from there to the next power, A(X)
// can only fall (a term leaving the side where min(X, .) = X takes the half ulp of a smaller
// P_k). Its largest value c over those X, at most gamma_n and mostly about half of it (0 for a
// dark range, whose partial sums stay below 2^24), gives Down = 1 / (1 + c). The 2^-40 covers the
// double roundings of the factor and of its use. Beyond kMaxPrunedTerms terms the float sums may
// stray too far for the bound's constants: a factor of 0 keeps every candidate.
// The range's Down, and its lane factors where asked for.
struct RangeAllowance {
  double Down = 1.0;
  std::vector<float> Lanes;
};

RangeAllowance RangeAllowanceOf(const std::uint8_t* range, int n, bool lanes) {
  if (static_cast<double>(n) > kMaxPrunedTerms) return {0.0, {}};
  if (n <= 256) return {};
  const RangeRounding rounding(range, n);
  double worst = 0.0;
  for (int m = 24; m < 64; ++m) {
    const double X = std::ldexp(1.0, m) / rounding.Grow();
    if (X > rounding.Largest()) break;  // no exact sum reaches it
    worst = std::max(worst, rounding.AtEdge(X, m) / X * (1.0 + 0x1p-40));
  }
  RangeAllowance a;
  a.Down = std::min(1.0, 1.0 / (1.0 + std::min(worst, Gamma(n))) * (1.0 - fast::kSumMargin));
  if (lanes) a.Lanes = LaneDowns(rounding, a.Down);
  return a;
}

// The kernel set asked for, or the next narrower one the processor has.
const fast::KernelSet* ChooseKernels(FastKernel kernel) {
  const fast::KernelSet* set = nullptr;
  switch (kernel) {
    case FastKernel::Auto:
    case FastKernel::Avx512:
      set = fast::Avx512Kernels();
      [[fallthrough]];
    case FastKernel::AvxVnni:
      if (set == nullptr) set = fast::VnniKernels();
      [[fallthrough]];
    case FastKernel::Avx2:
      if (set == nullptr) set = fast::Avx2Kernels();
      [[fallthrough]];
    case FastKernel::Plain:
      break;
  }
  return set != nullptr ? set : &fast::PlainKernels();
}

class FastSearcher final : public BlockSearcher {
 public:
  FastSearcher(const DIMatrix& plane, const SearchParams& params, int threads, FastKernel kernel,
               int fftMinSide, FastTests tests)
      : plane_(plane),
        params_(params),
        reference_(MakeReferenceSearcher(plane, params)),
        workers_(threads > 1 ? threads - 1 : 0),
        fftMinSide_(fftMinSide),
        tests_(tests),
        budgetAll_(std::min(kOneByOneBudget * CorrelationCost(plane.Side(), kParityPlanes), 0x1p62)) {
    kernels_ = ChooseKernels(kernel);
    fewCandidates_ = kernels_ == fast::Avx512Kernels() ? kFewCandidatesWide : kFewCandidates;
  }

  void SetProgress(SearchProgressFn progress) override { progress_ = std::move(progress); }

  BlockMatch Search(int X, int Y, int R) override { return One(X, Y, R, false); }
  BlockMatch SearchWithin(int X, int Y, int R) override { return One(X, Y, R, true); }

  // A side's tables are most of the searcher's memory (hundreds of megabytes at side 2048).
  void Release(int R) override { sides_.erase(R); }

  void SearchBlocks(const std::vector<BlockAt>& blocks, int R, bool within, BlockMatch* out) override {
    const int N = plane_.Side();
    // Cases outside the fast path's assumptions: an Epsilon that ends the scan after the first
    // candidate whatever it is, and sides the reference itself cannot handle.
    if (!(static_cast<double>(kNoMatchError) > params_.Epsilon) || R < 2 || R > kMaxFastSide ||
        N - 2 * R + 1 < 1) {
      for (std::size_t i = 0; i < blocks.size(); ++i) out[i] = reference_->Search(blocks[i].X, blocks[i].Y, R);
      return;
    }
    if (CancelRequested(params_)) throw Cancelled();

    caller_ = std::this_thread::get_id();
    reported_ = -1.0;
    if (DomainStartCount(N, R, DomainStep(params_.DomainScheme, params_.Spacing, R)) <= kFewStarts) {
      FewStarts(blocks, R, out);
      return;
    }
    SideTables& side = Tables(R, within);
    const std::size_t total = blocks.size();
    const std::size_t chunk = ChunkBlocks(R);
    for (std::size_t first = 0; first < total; first += chunk) {
      const std::size_t count = std::min(chunk, total - first);
      ScanChunk(side, blocks.data() + first, count, within, static_cast<double>(first) / total,
                static_cast<double>(count) / total, out + first);
      // Below the large sides the scans report nothing of their own: a call of 16384 blocks of 4
      // within an Epsilon of 0 (a quarter of astronaut 1024) left the line standing for 18 s.
      Phase(0.0, 1.0);
      ReportProgress(R, static_cast<double>(first + count) / static_cast<double>(total));
    }
  }

 private:
  // The reference's own loop over each block's few candidates, blocks on every thread; with
  // fewer blocks than threads (the finest level goes block by block at the window's defaults),
  // each block's candidates go over the threads instead.
  void FewStarts(const std::vector<BlockAt>& blocks, int R, BlockMatch* out) {
    Phase(0.0, 1.0);
    const std::size_t total = blocks.size();
    if (total < static_cast<std::size_t>(workers_.Helpers()) + 1) {
      for (std::size_t i = 0; i < total; ++i) {
        out[i] = FewStartsBlock(blocks[i].X, blocks[i].Y, R);
        ReportProgress(R, static_cast<double>(i + 1) / static_cast<double>(total));
      }
      return;
    }
    // In rounds of at least a block per thread, so that the calling thread reports progress
    // between them however the threads share the blocks: on a loaded machine the others took
    // every block of a call before the calling one ran, which then reported nothing.
    const std::size_t round =
        std::max(static_cast<std::size_t>(workers_.Helpers()) + 1, (total + kFewStartsRounds - 1) / kFewStartsRounds);
    for (std::size_t first = 0; first < total; first += round) {
      const std::size_t count = std::min(round, total - first);
      EachBlock(count, R, [&](std::size_t j) {
        out[first + j] = reference_->Search(blocks[first + j].X, blocks[first + j].Y, R);
      });
      ReportProgress(R, static_cast<double>(first + count) / static_cast<double>(total));
    }
  }

  // One block's starts shrunk and its candidates formed on every thread by the reference's own
  // formulas, then taken in its scan order by its rule: its result by construction. All of them
  // are formed, where the reference stops at a match within Epsilon: at most 8 kFewStarts^2.
  // The ordered float sums of the range and of each domain wait on every addition, so each goes
  // to a thread of its own: at the window's defaults a block of 4096 has four, which on one
  // thread took as long as its eight dot products on four.
  BlockMatch FewStartsBlock(int X, int Y, int R) {
    const int step = DomainStep(params_.DomainScheme, params_.Spacing, R);
    const int count = DomainStartCount(plane_.Side(), R, step);
    std::vector<StartDomain> starts(static_cast<std::size_t>(count) * count);
    DIMatrix range;
    EachBlock(1 + starts.size(), R, [&](std::size_t i) {
      ThrowIfCancelled(params_.Cancel);
      if (i == 0) {
        range = CopyRange(plane_, X, Y, R);
        return;
      }
      StartDomain& start = starts[i - 1];
      const int at = static_cast<int>(i - 1);
      start.X = static_cast<std::uint16_t>(at / count * step);
      start.Y = static_cast<std::uint16_t>(at % count * step);
      start.Domain = ShrinkDomain(start.X, start.Y, R, plane_);
    });
    // Task 2 j sums the pixels of block j, task 2 j + 1 their squares; block 0 is the range.
    struct SumTask {
      const DIMatrix* Block;
      float *Sum, *Squares;
    };
    float sumR = 0.0f, sumR2 = 0.0f;
    std::vector<SumTask> sums = {{&range, &sumR, &sumR2}};
    for (StartDomain& start : starts) sums.push_back({&start.Domain, &start.SumD, &start.SumD2});
    EachBlock(2 * sums.size(), R, [&](std::size_t i) {
      ThrowIfCancelled(params_.Cancel);
      const SumTask& task = sums[i / 2];
      if (i % 2 == 0) {
        *task.Sum = BlockSum(*task.Block);
      } else {
        *task.Squares = BlockSumOfSquares(*task.Block);
      }
    });
    for (StartDomain& start : starts) start.Den = FitDenominator(R, start.SumD, start.SumD2);
    std::vector<BlockMatch> found(8 * starts.size());
    EachBlock(found.size(), R, [&](std::size_t i) {
      ThrowIfCancelled(params_.Cancel);
      DIMatrix turned;
      found[i] = ReferenceCandidate(range, sumR, sumR2, starts[i / 8], static_cast<std::uint8_t>(i % 8 + 1), turned);
    });
    BlockMatch best;
    for (const BlockMatch& candidate : found) {
      if (TakeCandidate(best, candidate, params_.Epsilon)) break;
    }
    return best;
  }

  // each(i) for the blocks i < count of side R, on every thread where they hold enough pixels
  // (kParallelPrepare), else on the calling one. The first exception stops the others and is
  // thrown again here.
  void EachBlock(std::size_t count, int R, const std::function<void(std::size_t)>& each) {
    std::atomic<std::size_t> next{0};
    std::exception_ptr failed;
    std::mutex failedMutex;
    const auto job = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < count;) {
        try {
          each(i);
        } catch (...) {
          const std::lock_guard<std::mutex> lock(failedMutex);
          if (!failed) failed = std::current_exception();
          next.store(count);
        }
      }
    };
    RunShared(job, count > 1 ? static_cast<double>(count) * R * R : 0.0, kParallelPrepare);
    if (failed) std::rethrow_exception(failed);
  }

  BlockMatch One(int X, int Y, int R, bool within) {
    BlockMatch match;
    SearchBlocks({BlockAt{X, Y}}, R, within, &match);
    return match;
  }

  // Blocks scanned side by side: every row of starts is read once for all of them, which pays as
  // long as their own data stays small against the side's tables.
  static std::size_t ChunkBlocks(int R) {
    constexpr double kChunkBytes = 64.0 * (1 << 20);
    constexpr std::size_t kMostBlocks = 128;
    const double perBlock = 13.0 * R * R + 128.0 * 1024;
    return std::clamp<std::size_t>(static_cast<std::size_t>(kChunkBytes / perBlock), 1, kMostBlocks);
  }

  // Searches `count` blocks, whose progress fills [start, start + span) of the call's.
  void ScanChunk(SideTables& side, const BlockAt* at, std::size_t count, bool within, double start, double span,
                 BlockMatch* out) {
    while (scans_.size() < count) scans_.push_back(std::make_unique<BlockScan>());
    // Each block's own data, formed on every thread: on one it left the others idle for 6 % of
    // the run on photographs at side 1024.
    EachBlock(count, side.R, [&](std::size_t j) {
      BlockData& b = scans_[j]->Data;
      // Only a candidate within Epsilon matters: every error above it can be dropped at once,
      // and the bounds from block sums mostly leave so few candidates that correlation would
      // not pay.
      b.FixedBound = within ? AboveEpsilon() : kNoMatchError;
      b.ExactDots = side.Fft && !within;
      b.Cascade = within && side.R >= kCascadeMinSide;
      Prepare(b, at[j].X, at[j].Y, side.R);
    });
    std::vector<BlockScan*> lanes, correlated;
    bool budgeted = false;
    for (std::size_t j = 0; j < count; ++j) {
      BlockScan& scan = *scans_[j];
      BlockData& b = scan.Data;
      // A block searched within Epsilon is searched one candidate at a time, which mostly ends
      // early; once that has cost a share of correlating the block (kOneByOneBudget), the block
      // is correlated and searched again (smooth pictures at large sides leave many candidates
      // to the bounds).
      b.Budgeted = within && side.Fft && b.Bounds && fftMinSide_ == 0;
      budgeted = budgeted || b.Budgeted;
      if (b.ExactDots || (within && side.Fft && !b.Budgeted)) {
        correlated.push_back(&scan);
      } else {
        lanes.push_back(&scan);
      }
    }
    // Shares of the chunk's progress: the blocks scanned side by side theirs (less what may
    // still be correlated), the correlated blocks the rest, one by one.
    double laneSpan = span * static_cast<double>(lanes.size()) / static_cast<double>(count);
    if (budgeted) laneSpan *= kOneByOneShare;
    if (!lanes.empty()) {
      Phase(start, laneSpan);
      ScanColumns(side, lanes);
    }
    for (BlockScan* scan : lanes) {
      if (scan->OverBudget.load()) correlated.push_back(scan);
    }
    const double each = correlated.empty() ? 0.0 : (span - laneSpan) / static_cast<double>(correlated.size());
    for (std::size_t j = 0; j < correlated.size(); ++j) {
      CorrelatedScan(side, *correlated[j], start + laneSpan + each * static_cast<double>(j), each);
    }
    for (std::size_t j = 0; j < count; ++j) out[j] = Result(side, *scans_[j]);
  }

  // The reference's result from the columns' results: the first within Epsilon, else the least,
  // the earliest on ties.
  BlockMatch Result(const SideTables& side, const BlockScan& scan) const {
    BlockMatch best;
    for (int ix = 0; ix < side.Nx; ++ix) {
      const BlockMatch& c = scan.Columns[static_cast<std::size_t>(ix)];
      if (c.Error <= params_.Epsilon) return c;
      if (c.Error < best.Error) best = c;
    }
    return best;
  }

  // Correlates the block and scans it with the exact sums; its progress fills [start, start + span).
  void CorrelatedScan(SideTables& side, BlockScan& scan, double start, double span) {
    BlockData& b = scan.Data;
    b.Budgeted = false;
    b.ExactDots = true;
    b.Bounds = side.Bounds;
    Phase(start, span * kCorrelationShare);
    Correlate(side, b);
    Phase(start + span * kCorrelationShare, span * (1.0 - kCorrelationShare));
    std::vector<BlockScan*> one = {&scan};
    ScanColumns(side, one);
  }

  // Searches every column of starts of the blocks, on every thread.
  void ScanColumns(SideTables& side, std::vector<BlockScan*>& group) {
    const int nx = side.Nx;
    for (BlockScan* scan : group) {
      scan->Columns.assign(static_cast<std::size_t>(nx), BlockMatch{});
      scan->AnyBest.store(kNoMatchError, std::memory_order_relaxed);
      scan->FirstDone.store(nx);
      scan->OverBudget.store(false);
      scan->Budget.store(static_cast<long long>(budgetAll_));
      scan->RowsDone.store(0);
    }
    nextTile_.store(0);
    cancelled_.store(false);

    const double work = static_cast<double>(group.size()) *
                        (side.Fft ? static_cast<double>(nx) * side.NyPad * 8.0
                                  : static_cast<double>(nx) * side.NyPad * 8.0 * side.R * side.R);
    RunShared([&] { ColumnLoop(side, group); }, work, kParallelWork);
    if (cancelled_.load()) throw Cancelled();
  }

  // The job on the calling thread alone below `least` work, where waking the others costs more
  // than they would take on, else on every thread. The job must not throw.
  void RunShared(const std::function<void()>& job, double work, double least) {
    if (work < least) {
      job();
    } else {
      workers_.Run(job);
    }
  }

  // Charges work of the one-by-one search of a budgeted block; false once the budget is spent.
  static bool Charge(BlockScan& scan, double work) {
    if (!scan.Data.Budgeted) return true;
    if (scan.Budget.fetch_sub(static_cast<long long>(work), std::memory_order_relaxed) > 0) return true;
    scan.OverBudget.store(true);
    return false;
  }

  // The least float above Epsilon: a candidate the bounds drop at it has an error above Epsilon.
  float AboveEpsilon() const {
    float e = static_cast<float>(params_.Epsilon);
    if (static_cast<double>(e) < params_.Epsilon) e = std::nextafter(e, kNoMatchError);
    return std::nextafter(e, kNoMatchError);
  }

  // Per-block data shared by the column searches.
  void Prepare(BlockData& b, int X, int Y, int R) {
    const DIMatrix range = CopyRange(plane_, X, Y, R);
    b.SumR = BlockSum(range);
    b.SumR2 = BlockSumOfSquares(range);
    b.Range.resize(static_cast<std::size_t>(R) * R);
    for (int i = 0; i < R; ++i) {
      for (int j = 0; j < R; ++j) b.Range[static_cast<std::size_t>(i) * R + j] = range[i][j];
    }
    const SideTables& side = sides_.at(R);
    b.RangeBytes.resize(b.Range.size());
    for (std::size_t t = 0; t < b.Range.size(); ++t) b.RangeBytes[t] = static_cast<std::uint8_t>(b.Range[t]);
    b.Weights.assign(static_cast<std::size_t>(8) * side.QuadCount, 0u);
    for (std::size_t w = 0; w < b.Weights.size(); ++w) {
      std::uint32_t packed = 0;
      for (int e = 0; e < 4; ++e) {
        const int t = side.QuadSource[w * 4 + static_cast<std::size_t>(e)];
        // r - 128 as a signed byte; a missing pixel weighs 0.
        const std::uint32_t weight =
            t < 0 ? 0u : (static_cast<std::uint32_t>(b.Range[static_cast<std::size_t>(t)]) ^ 0x80u);
        packed |= weight << (8 * e);
      }
      b.Weights[w] = packed;
    }
    b.Tail = RangeTail{};
    if (side.TailRow > 0) {
      RangeTail& tail = b.Tail;
      const int row = side.TailRow;
      tail.Row = row;
      tail.Quad = row / 4 * R;
      const std::int64_t m = static_cast<std::int64_t>(R - row) * R;
      // A band is named by the first and the last range pixel the tail meets (the top and the
      // left band share their first).
      std::vector<std::pair<int, int>> names;
      for (int k = 0; k < 8; ++k) {
        std::pair<int, int> name{R * R, -1};
        std::int64_t sum = 0, sumSq = 0;  // |sum| <= 128 m, sumSq <= 2^14 m: exact
        for (int w = tail.Quad; w < side.QuadCount; ++w) {
          const std::uint32_t packed = b.Weights[static_cast<std::size_t>(w) * 8 + k];
          for (int e = 0; e < 4; ++e) {
            const int t = side.QuadSource[(static_cast<std::size_t>(w) * 8 + k) * 4 + e];
            name = {std::min(name.first, t), std::max(name.second, t)};
            const int v = static_cast<std::int8_t>(packed >> (8 * e));
            sum += v;
            sumSq += v * v;
          }
        }
        const auto found = std::find(names.begin(), names.end(), name);
        const int g = static_cast<int>(found - names.begin());
        tail.Bound.Group[k] = g;
        if (found != names.end()) continue;
        names.push_back(name);
        const double inv = 1.0 / static_cast<double>(m);
        tail.Bound.A[g] = static_cast<double>(sum) * inv;
        // m sumSq - sum^2 < 2^53 up to side 256; the root is raised past its rounding.
        tail.Bound.B[g] = std::sqrt(static_cast<double>(m * sumSq - sum * sum)) * (1.0 + fast::kRootMargin) * inv;
      }
    }
    if (!side.PrefixRects.empty()) {
      std::int64_t sum = 0, sumSq = 0;
      for (int band = 0; band + 1 < kSumBands; ++band) {
        for (int i = band * R / kSumBands; i < (band + 1) * R / kSumBands; ++i) {
          for (int j = 0; j < R; ++j) {
            const std::int64_t v = b.RangeBytes[static_cast<std::size_t>(i) * R + j];
            sum += v;
            sumSq += v * v;
          }
        }
        const double m = static_cast<double>((band + 1) * R / kSumBands) * R;
        const __int128 radicand = static_cast<__int128>(m) * sumSq - static_cast<__int128>(sum) * sum;
        b.PrefixA[band] = static_cast<double>(sum) / m;
        b.PrefixB[band] = std::sqrt(static_cast<double>(radicand)) * (1.0 + fast::kRootMargin) / m;
      }
    }
    // Where Den == 0 the scale is 0 and the error does not depend on the domain at all.
    b.FlatO = FitOffset(R, 0.0f, 0.0f, b.SumR);
    b.FlatError = RmsError(CollageError(R, 0.0f, b.FlatO, 0.0f, 0.0f, 0.0f, b.SumR, b.SumR2));
    b.N2 = static_cast<double>(R) * R;
    RangeAllowance allowance = RangeAllowanceOf(b.RangeBytes.data(), R * R, side.Bounds && R >= kLaneDownSide);
    b.RoundingDown = allowance.Down;
    b.LaneDowns = std::move(allowance.Lanes);
    const double q = ExactDenominator(R, b.SumR, b.SumR2);
    b.QLow = q - std::fabs(q) * fast::kQuotientMargin;
    b.Slack = b.N2 * b.N2 * fast::kErrorRounding;

    b.Grids.clear();
    b.Pairs.clear();
    for (std::size_t i = 0; i < side.Pairs.size() && !b.ExactDots; ++i) {
      const PairGrid& pg = side.Pairs[i];
      const RangeGrid grid = MakeRangeGrid(b.RangeBytes.data(), R, pg.G);
      PairRange pr;
      pr.Weights.assign(pg.Offsets.size() * 8, 0u);
      for (int k = 0; k < 8; ++k) {
        for (std::size_t q = 0; q < pg.Offsets.size(); ++q) {
          std::uint32_t word = 0;
          for (int e = 0; e < 2; ++e) {
            const std::size_t cell = static_cast<std::size_t>(k) * pg.G * pg.G + 2 * q + static_cast<std::size_t>(e);
            const auto w = static_cast<std::int32_t>(grid.Sums[cell]) - 128 * pg.H * pg.H;
            // Rounded to the nearest multiple of 2^Shift: off by at most 2^(Shift - 1).
            const std::int32_t scaled = pg.Shift == 0 ? w : (w + (1 << (pg.Shift - 1))) >> pg.Shift;
            word |= (static_cast<std::uint32_t>(scaled) & 0xFFFFu) << (16 * e);
          }
          pr.Weights[q * 8 + static_cast<std::size_t>(k)] = word;
        }
      }
      pr.Rest = grid.Rest;
      pr.Mirror = fast::MakeMirrorWeights(pg.G, pr.Weights.data(), 255 * pg.H * pg.H);
      b.Pairs.push_back(std::move(pr));
    }
    PrepareCuts(side, b);
    b.Bounds = side.Bounds && (b.Cascade || b.ExactDots || !b.Pairs.empty());
    if (b.Bounds) {
      for (int g = 2; b.Cascade && g <= kMaxGrid; g *= 2) {
        if (R / g < (g <= 4 ? kMinVectorCell : kMinGridCell)) break;
        RangeGrid grid = MakeRangeGrid(b.RangeBytes.data(), R, g);
        if (grid.G == 0) break;
        b.Grids.push_back(std::move(grid));
      }
      b.MeanR = static_cast<double>(b.SumR) / b.N2;
      const bool middle = R % 4 == 0;
      std::uint32_t g2[4], g4[16];
      std::uint64_t sum = 0, sumSq = 0;
      for (int c = 0; c < 4; ++c) g2[c] = 0;
      for (int c = 0; c < 16; ++c) g4[c] = 0;
      for (int i = 0; i < R; ++i) {
        for (int j = 0; j < R; ++j) {
          const std::uint32_t v = b.RangeBytes[static_cast<std::size_t>(i) * R + j];
          g2[(i / (R / 2)) * 2 + j / (R / 2)] += v;
          if (middle) g4[(i / (R / 4)) * 4 + j / (R / 4)] += v;
          sum += v;
          sumSq += std::uint64_t{v} * v;
        }
      }
      b.RangeBands = BlockBands(g2, middle ? g4 : nullptr, sum, sumSq, R / 2);
    }
  }

  // The range's weights of the scaled grid tests (see CutRange).
  void PrepareCuts(const SideTables& side, BlockData& b) const {
    b.Cuts.resize(side.Cuts.size());
    for (CutRange& cr : b.Cuts) cr.Active = false;
    if (side.Cuts.empty() || b.ExactDots) return;
    const int R = side.R;
    std::int64_t sumR = 0, sumR2 = 0;  // exact: below 2^33
    for (const std::uint8_t v : b.RangeBytes) {
      sumR += v;
      sumR2 += static_cast<std::int64_t>(v) * v;
    }
    const double n = static_cast<double>(R) * R;
    const double centred =
        static_cast<double>(static_cast<__int128>(R) * R * sumR2 - static_cast<__int128>(sumR) * sumR) / n;
    if (!(centred > 0.0)) return;  // a flat range: every candidate fits it alike
    // The pruning factors' Beta does not depend on the bound.
    const double beta = Factors(b, kNoMatchError).Beta;
    const double c = (1.0 - kBoundRaise) * (1.0 - 0x1p-50);
    const double meanR = static_cast<double>(sumR) / n;
    const double delta = meanR - beta * c * (1.0 - SumSpread(R * R, 255.0)) * (1.0 - 0x1p-22) + meanR * 0x1p-48;
    for (std::size_t i = 0; i < side.Cuts.size(); ++i) {
      PrepareCut(side.Cuts[i], R, b.RangeBytes.data(), sumR, centred, delta, c, b.Cuts[i]);
    }
  }

  static void PrepareCut(const CutGrid& cg, int R, const std::uint8_t* range, std::int64_t sumR, double centred,
                         double delta, double c, CutRange& cr) {
    constexpr double kMost16 = 32767.0;
    const int cells = cg.G * cg.G;
    const RangeGrid grid = MakeRangeGrid(range, R, cg.G);
    const double h2 = static_cast<double>(cg.H) * cg.H;
    const double cellMean = static_cast<double>(sumR) / cells;  // exact: cells is a power of two
    const double shift = std::ldexp(1.0, cg.Shift);
    const double featureScale = std::ldexp(1.0, cg.Scale) * shift;
    const double largestCell = cg.LargestCell;
    const double largestSum = 255.0 * R * R;
    std::vector<std::int32_t> w(static_cast<std::size_t>(8) * cells);
    std::vector<double> v(static_cast<std::size_t>(cells)), frac(static_cast<std::size_t>(cells));
    std::vector<int> order(static_cast<std::size_t>(cells));
    for (int bits = kCutWeightBits; bits >= 0; --bits) {
      const double sigma = std::ldexp(static_cast<double>(cg.H), bits) / std::sqrt(centred);
      double worst = 0.0, positive = 0.0;
      bool fits = true;
      for (int k = 0; k < 8 && fits; ++k) {
        // Rounded down, then up where the fractions are largest, until they sum to 0 as the v_c do.
        std::int32_t* wk = w.data() + static_cast<std::size_t>(k) * cells;
        std::int64_t total = 0;
        double up = 0.0;
        for (int cell = 0; cell < cells; ++cell) {
          v[cell] = sigma * (grid.Sums[static_cast<std::size_t>(k) * cells + cell] - cellMean) / h2;
          const double low = std::floor(v[cell]);
          frac[cell] = v[cell] - low;
          wk[cell] = static_cast<std::int32_t>(std::clamp(low, -2.0 * kMost16, 2.0 * kMost16));
          total += wk[cell];
          up += std::max(v[cell], 0.0);
        }
        // Those of the largest fractions, the earliest cells on ties: picked one by one with
        // max_element, they took half of a block's preparation at sides 64 to 256.
        const std::int64_t more = -total;
        if (more > 0 && more <= cells) {
          for (int cell = 0; cell < cells; ++cell) order[static_cast<std::size_t>(cell)] = cell;
          std::nth_element(order.begin(), order.begin() + (more - 1), order.end(), [&](int a, int b) {
            return frac[static_cast<std::size_t>(a)] > frac[static_cast<std::size_t>(b)] ||
                   (frac[static_cast<std::size_t>(a)] == frac[static_cast<std::size_t>(b)] && a < b);
          });
          for (std::int64_t i = 0; i < more; ++i) ++wk[order[static_cast<std::size_t>(i)]];
        }
        double size = 0.0;
        for (int cell = 0; cell < cells; ++cell) {
          if (std::fabs(wk[cell] - v[cell]) > 1.0 + 0x1p-20 || std::abs(wk[cell]) > kMost16) fits = false;
          size += std::abs(wk[cell]) * largestCell;
        }
        worst = std::max(worst, size);
        positive = std::max(positive, up);
      }
      if (!fits) continue;
      const double rest = std::ceil(sigma * grid.Rest / featureScale * (1.0 + 0x1p-45));
      // The w_c lie within 1 + 2^-20 of the v_c (see CutRange).
      const double spread = std::ceil(cg.G * cg.H * (1.0 + 0x1p-20) / featureScale * (1.0 + 0x1p-45));
      // delta Sd: through the start's mean feature, else at its largest. The weight, rounded up,
      // takes the mean feature at up to twice its share; at its largest, delta Sd is 255 / d times
      // a start's own for a domain of mean d, so the feature serves unless its weight is below
      // one half (only then is the rounding worse than a domain of mean 127.5 at its largest).
      const double byMean = sigma * delta * std::ldexp(1.0, cg.SumShift) / shift;
      double mean = std::ceil(byMean * (1.0 + 0x1p-45) + 0x1p-40);
      double constant = 3.0 * sigma + (shift - 1.0) * (positive * (1.0 + 0x1p-40) + cells * (1.0 + 0x1p-20));
      if (mean >= 2.0 * byMean || mean > kMost16) {
        constant += sigma * delta * largestSum * (1.0 + 0x1p-45);
        mean = 0.0;
      }
      // Up to side 16: Fold (see CutRange) for the + 1 in Fold (v + 1).
      const bool exactSums = SumSpread(R * R, 255.0 * 255.0) == 0.0;
      const double cutMost = std::ceil(constant * (1.0 + 0x1p-40) / shift) + 1.0 +
                             (exactSums ? std::ceil(spread * (1.0 + 0x1p-21)) : 0.0);
      if (rest > kMost16 || spread > kMost16) continue;
      // Every partial sum of T is at most the sum of its terms' sizes.
      if (worst + (rest + spread + mean + kMost16) * kMost16 + cutMost >= 0x1p31 - 0x1p24) continue;
      cr.Weights.assign(static_cast<std::size_t>(cells / 2) * 8, 0u);
      for (int k = 0; k < 8; ++k) {
        for (int q = 0; q < cells / 2; ++q) {
          const auto lo = static_cast<std::uint32_t>(w[static_cast<std::size_t>(k * cells + 2 * q)]) & 0xFFFFu;
          const auto hi = static_cast<std::uint32_t>(w[static_cast<std::size_t>(k * cells + 2 * q + 1)]) & 0xFFFFu;
          cr.Weights[static_cast<std::size_t>(q) * 8 + static_cast<std::size_t>(k)] = lo | hi << 16;
        }
      }
      cr.RestWeight = static_cast<std::uint32_t>(rest);
      cr.SpreadMeanWeight = static_cast<std::uint32_t>(spread) | static_cast<std::uint32_t>(mean) << 16;
      cr.Fold = exactSums && mean == 0.0 ? static_cast<std::int32_t>(std::ceil(spread * (1.0 + 0x1p-21))) : 0;
      cr.RootFactor = sigma * c * R / featureScale * (1.0 - 0x1p-45);
      cr.LaneScale = sigma / shift * (1.0 - 0x1p-45);
      std::fill_n(cr.Cut, kLanes, -static_cast<std::int32_t>(cutMost));
      cr.Mirror = fast::MakeMirrorWeights(cg.G, cr.Weights.data(), static_cast<std::int32_t>(largestCell));
      cr.Active = true;
      return;
    }
  }

  // Shares of one block's progress: a correlation and the scan after it halve it; a search
  // within Epsilon that gives up on its budget has taken kOneByOneShare before those.
  static constexpr double kCorrelationShare = 0.5;
  static constexpr double kOneByOneShare = 0.3;

  // The part of the block's progress the next steps fill.
  void Phase(double start, double span) {
    phaseStart_ = start;
    phaseSpan_ = span;
  }

  // Reports on the calling thread only, and only steps of at least kProgressStep of the call: a
  // call of sixteen blocks of 512 of a 4096 picture takes minutes, and with steps of 1 % its
  // progress stood still for up to 46 s, with steps of 0.1 % for 4.5 s (the command line's clock
  // moves only with the reports). The whole call is reported once: the end of the scan and the
  // last counted rows can both reach it.
  void ReportProgress(int R, double phaseDone) {
    constexpr double kProgressStep = 0.0001;
    const double done = phaseStart_ + phaseSpan_ * phaseDone;
    if (!progress_ || std::this_thread::get_id() != caller_) return;
    if (done <= reported_ || (done < reported_ + kProgressStep && done < 1.0)) return;
    reported_ = done;
    progress_(R, done);
  }

  void Correlate(const SideTables& side, BlockData& b) {
    if (!correlator_) {
      correlator_ = std::make_unique<FftCorrelator>(plane_, workers_.Helpers() + 1);
      // A side chosen for correlation by the caller is correlated, not left to the integer loops
      // where those cost less.
      if (fftMinSide_ > 0) correlator_->ForceRoute(FftRoute::Whole);
    }
    // Every start's sums are written below; the padding lanes are never looked at, so the buffer
    // is not cleared again for every block (hundreds of megabytes at large sides). One serves
    // every block: blocks are correlated one at a time.
    Grow(exact_, static_cast<std::size_t>(side.Nx) * 8 * side.NyPad);
    b.Exact = exact_.data();
    FftRequest request;
    request.R = side.R;
    request.Step = side.Step;
    request.Count = side.Nx;
    request.Range = b.RangeBytes.data();
    const bool finished = correlator_->Correlate(
        request, exact_.data(), static_cast<std::size_t>(side.NyPad),
        [this](const std::function<void()>& job) { workers_.Run(job); },
        [this] { return CancelRequested(params_); },
        [&](double done) { ReportProgress(side.R, done); });
    if (!finished) throw Cancelled();
  }

  // Counts rows of starts of a block scanned, and reports the scan's progress.
  // Each block counts as much of it as it has no longer to do: the rows scanned, the columns
  // after its first match, the budget it has spent one by one, and everything once it is over
  // budget. Counted by rows alone, a block that ended early on a match or on its budget never
  // counted the rest of its rows, and the scan's share stood still until the scan ended.
  void ScanProgress(const SideTables& side, const std::vector<BlockScan*>& group, BlockScan& scan, int rows) {
    scan.RowsDone.fetch_add(rows, std::memory_order_relaxed);
    if (!progress_ || std::this_thread::get_id() != caller_) return;
    // The share reads every block of the group (up to 128): at most once a millisecond.
    constexpr auto kShareEvery = std::chrono::milliseconds(1);
    const auto now = std::chrono::steady_clock::now();
    if (now - shareAt_ < kShareEvery) return;
    shareAt_ = now;
    const long columnRows = side.NyPad / kLanes;
    const double blockRows = static_cast<double>(side.Nx) * static_cast<double>(columnRows);
    double share = 0.0;
    for (const BlockScan* b : group) {
      if (b->OverBudget.load(std::memory_order_relaxed)) {
        share += 1.0;
        continue;
      }
      const long after = std::max(0, side.Nx - 1 - b->FirstDone.load(std::memory_order_relaxed));
      double done = static_cast<double>(b->RowsDone.load(std::memory_order_relaxed) + after * columnRows) / blockRows;
      if (b->Data.Budgeted) done = std::max(done, 1.0 - static_cast<double>(b->Budget.load()) / budgetAll_);
      share += std::min(1.0, done);
    }
    ReportProgress(side.R, std::min(1.0, share / static_cast<double>(group.size())));
  }

  // A thread's share of the scan: tiles of columns in turn, each searched for every block of the
  // group while the tiles' tables are in cache.
  void ColumnLoop(SideTables& side, std::vector<BlockScan*>& group) {
    int pendingRows = 0;  // scanned, not yet counted as progress
    std::vector<BlockWork> work(group.size());
    for (std::size_t i = 0; i < group.size(); ++i) {
      const BlockData& b = group[i]->Data;
      work[i].Trial.Open = side.R < kCutTrialSide;
      CascadeTrial& cascade = work[i].Cascade;
      cascade.Applies = tests_ != FastTests::Always && side.R >= kCascadeTrialSide && side.QuadCount > 0 &&
                        !b.ExactDots && b.FixedBound == kNoMatchError;
      if (cascade.Applies && tests_ == FastTests::Never) cascade.LeaveOut();
    }
    // The rows' integer sums: a row keeps the older sums of the candidates it no longer asks for.
    alignas(64) std::int32_t raw[8 * kLanes] = {};
    // The first scaled grid test's patterns of the column being searched, formed once for every
    // block of the group (see fast::SkipArgs::Patterns).
    const bool withPatterns = kernels_->SkipPatterns != nullptr && group.size() > 1 && !side.Cuts.empty() &&
                              side.Cuts.front().G == 4;
    const int columnRows = side.NyPad / kLanes;
    std::vector<std::uint32_t> patterns(withPatterns ? static_cast<std::size_t>(columnRows) * fast::kSkipPatternWords : 0);
    ColumnTerms terms(group.size() > 1 ? columnRows : 0);
    // Where the rows do not count themselves, each block counts its columns once a tile is done:
    // a call of 128 blocks of 32 of a noisy 2048 picture takes seconds, and its progress stood
    // still until the call ended.
    const bool byTile = !CountsRows(side);
    std::vector<int> tileRows(byTile ? group.size() : 0);
    const std::size_t threads = static_cast<std::size_t>(workers_.Helpers()) + 1;
    for (;;) {
      const int tile = nextTile_.fetch_add(1);
      const int x0 = tile * kTileColumns;
      if (x0 >= side.Nx) break;
      // The threads start on tiles side by side, each column then without the bounds the others
      // are finding: taken in the same block order, every block's first tiles were all searched
      // with none, as the threads met each block at once (at side 16, 9 % more work on 2 threads
      // than on one). Each tile of a round starts at its own share of the blocks instead, so a
      // thread mostly meets a block after another has searched it in its own tile.
      const std::size_t first = static_cast<std::size_t>(tile) % threads * group.size() / threads;
      if (CancelRequested(params_)) {
        cancelled_.store(true);
        break;
      }
      bool open = false;  // a block still searches from this tile on
      for (int ix = x0; ix < std::min(side.Nx, x0 + kTileColumns); ++ix) {
        if (withPatterns) {
          const CutGrid& cg = side.Cuts.front();
          const std::size_t planeAt = static_cast<std::size_t>(ix) * side.Step * side.Plane->ColStride;
          kernels_->SkipPatterns(CutWords(side, cg) + planeAt, cg.Offsets.data(), cg.MirrorOffset, columnRows,
                                 patterns.data());
        }
        for (std::size_t j = 0; j < group.size(); ++j) {
          const std::size_t i = (first + j) % group.size();
          BlockScan& scan = *group[i];
          if (ix > scan.FirstDone.load(std::memory_order_relaxed) || scan.OverBudget.load(std::memory_order_relaxed)) {
            continue;
          }
          open = true;
          SearchColumn(side, scan, group, ix, pendingRows, work[i], raw, withPatterns ? patterns.data() : nullptr, terms);
          if (pendingRows > 0) ScanProgress(side, group, scan, pendingRows);
          pendingRows = 0;
          if (byTile) tileRows[i] += columnRows;
        }
        if (cancelled_.load(std::memory_order_relaxed)) break;
      }
      for (std::size_t i = 0; i < tileRows.size(); ++i) {
        if (tileRows[i] == 0) continue;
        ScanProgress(side, group, *group[i], tileRows[i]);
        tileRows[i] = 0;
      }
      if (!open) break;  // the tiles only move on
    }
  }

  // Whether a side's rows of starts count as progress as they are scanned: large blocks, whose
  // rows cost the most, and correlated ones.
  static bool CountsRows(const SideTables& side) { return side.Fft || side.R * side.R >= kLargeRowTerms; }

  // A thread's trial of the first scaled grid test on one block (see kCutTrialSide).
  struct CutTrial {
    bool Open = false;  // still counting
    bool Off = false;   // the test is left out for the rest of the block
    int Tested = 0, Dropped = 0;

    void Count(int tested, int dropped) {
      if (!Open) return;
      Tested += tested;
      Dropped += dropped;
      if (Tested < kCutTrialRows) return;
      Open = false;
      Off = Dropped < kCutTrialShare * Tested;
    }
  };

  // A thread's trial of the pause before the tail on one block (see kTailTrialRows).
  struct TailTrial {
    bool Off = false;  // the rows form their whole sums at once
    int Rows = 0;      // rows of the trial, or while Off rows since it ended
    long long Asked = 0, Kept = 0;

    void Count(int asked, int kept) {
      if (Rows >= kTailTrialRows) return;
      Asked += asked;
      Kept += kept;
      if (++Rows < kTailTrialRows) return;
      Off = static_cast<double>(Kept) > kTailTrialShare * static_cast<double>(Asked);
      if (Off) Rows = 0;
    }
    // The bound only tightens as the search goes on, and the tail may then pay after all.
    void Skipped() {
      if (++Rows < kTailRetrialRows) return;
      *this = TailTrial{};
    }
  };

  // A thread's trial of the tests before the integer lanes on one block (see kCascadeTrialRows),
  // in ticks of the processor's clock.
  struct CascadeTrial {
    enum Phase { Window, Probe, Hold };
    bool Applies = false;  // a block searched for the best match in the integer lanes
    bool Off = false;      // the rows go without the tests
    Phase At = Window;     // timing rows with the tests, timing them without, or holding
    int Rows = 0;          // rows of starts since the phase began
    int FullRows = 0;      // those whose lanes formed the whole row after the tests
    double Ticks = 0, FullTicks = 0;
    double OnCost = 0;     // ticks per row with the tests, in the window that left them out
    int HoldRows = 0;

    bool Timed() const { return At != Hold; }
    // For good (FastTests::Never).
    void LeaveOut() { Begin(Hold, true, std::numeric_limits<int>::max()); }
    // Timed rows: `ticks` in all, and `fullTicks` after the tests where `full`.
    void Count(int rows, double ticks, bool full, double fullTicks) {
      Rows += rows;
      Ticks += ticks;
      if (full) {
        ++FullRows;
        FullTicks += fullTicks;
      }
      if (Rows < kCascadeTrialRows) return;
      const double perRow = Ticks / Rows;
      if (At == Window) {
        // Where the rows cost more than those that formed their whole row after the tests,
        // the tests are left out, and the rows without them timed in turn.
        if (FullRows >= kCascadeFullRows && perRow > FullTicks / FullRows * (1.0 + kCascadeMargin)) {
          Begin(Probe, true, 0);
          OnCost = perRow;
        } else {
          Begin(Window, false, 0);
        }
      } else {
        // The rows without the tests cost less indeed, or the tests come back for longer.
        const bool off = perRow * (1.0 + kCascadeProbeMargin) < OnCost;
        Begin(Hold, off, off ? kCascadeOffRows : kCascadeHoldOnRows);
      }
    }
    // Rows while the decision holds.
    void CountHeld(int rows) {
      if (At != Hold) return;
      Rows += rows;
      if (Rows >= HoldRows) Begin(Window, false, 0);
    }

   private:
    void Begin(Phase at, bool off, int holdRows) {
      At = at;
      Off = off;
      HoldRows = holdRows;
      Rows = FullRows = 0;
      Ticks = FullTicks = 0;
    }
  };

  // The timing of one column's rows for a block's CascadeTrial: each timed row from its start to
  // the next row's, and from the end of its tests where its lanes then form the whole row.
  class RowClock {
   public:
    explicit RowClock(CascadeTrial& trial) : trial_(trial) {}

    // At the start of the row from iy0: counts the row before; whether this one takes the tests.
    bool Start(int iy0) {
      if (!trial_.Applies) return true;
      const bool wasTimed = timed_ && lastIy0_ >= 0;
      const double now = wasTimed ? Ticks() : 0.0;
      if (wasTimed) {
        trial_.Count((iy0 - lastIy0_) / kLanes, now - start_, full_, now - afterTests_);
      } else if (lastIy0_ >= 0) {
        trial_.CountHeld((iy0 - lastIy0_) / kLanes);
      }
      lastIy0_ = iy0;
      timed_ = trial_.Timed();
      full_ = false;
      if (timed_) start_ = wasTimed ? now : Ticks();
      return !trial_.Off;
    }
    // The row's tests are done, and it goes on to the integer lanes with keep[].
    void TestsDone() {
      if (timed_ && !trial_.Off) afterTests_ = Ticks();
    }
    // Such a row costs after the tests what every row costs without them.
    void ToLanes(const std::uint32_t* keep) {
      if (timed_ && !trial_.Off) full_ = CountBits(GroupsOf(keep)) >= kWholeRowGroups;
    }

   private:
    CascadeTrial& trial_;
    int lastIy0_ = -1;
    double start_ = 0.0, afterTests_ = 0.0;
    bool timed_ = false, full_ = false;
  };

  // What a thread keeps of one block from one column to the next: its trials of the first test,
  // of the pause and of the tests before the lanes, and the pruning factors of the last bound
  // (forming them costs more than many a column's rows).
  struct BlockWork {
    CutTrial Trial;
    TailTrial Tail;
    CascadeTrial Cascade;
    float Bound = std::numeric_limits<float>::quiet_NaN();  // matches no bound
    fast::PruneFactors Factors, ExactFactors;
    CutFactors Cut;
    float AnySeen = std::numeric_limits<float>::quiet_NaN(), AboveAny = 0.0f;  // the float above AnyBest
  };

  // Asks for the sums of a row of the column ahead of its search: most rows that get past the
  // first tests read theirs, which at side 2048 lie in memory rather than cache.
  static void PrefetchRow(const SideTables& side, int ix, int iy0) {
    const std::vector<RowSums>& column = side.Rows[static_cast<std::size_t>(ix)];
    const std::size_t at = static_cast<std::size_t>(iy0 / kLanes);
    if (at >= column.size()) return;
    const char* row = reinterpret_cast<const char*>(&column[at]);
    for (std::size_t line = 0; line < offsetof(RowSums, TailSumD); line += 64) __builtin_prefetch(row + line);
  }

  // The reference's sums of a row, formed on first use; from kSumRowsSide on, with those of the
  // next rows of the column that lack them.
  const RowSums& Row(SideTables& side, int ix, int iy0) {
    std::vector<RowSums>& column = side.Rows[static_cast<std::size_t>(ix)];
    if (column.empty()) column.resize(static_cast<std::size_t>(side.NyPad / kLanes));
    const std::size_t first = static_cast<std::size_t>(iy0 / kLanes);
    if (column[first].Ready) return column[first];
    const int R = side.R;
    int rows = 1;
    while (R >= kSumRowsSide && rows < fast::kSumRows && first + rows < column.size() && !column[first + rows].Ready) {
      ++rows;
    }
    const StepPlane& sp = *side.Plane;
    const std::uint8_t* base = sp.Bytes.data() + static_cast<std::size_t>(ix) * side.Step * sp.ColStride + iy0;
    alignas(64) float sum[fast::kSumRows * kLanes], sum2[fast::kSumRows * kLanes];
    // While a sum stays below 2^24 every partial sum of the reference's is an exact integer, and
    // the float sum is the box sum: the sum of d up to side 256, that of d^2 up to side 16.
    const bool exactSum = boxes_ && 255.0 * R * R < 0x1p24;
    const bool exactSquares = boxes_ && 65025.0 * R * R < 0x1p24;
    if (!exactSquares) kernels_->Sums(base, side.Offsets.data(), R * R, rows, exactSum ? nullptr : sum, sum2);
    if (exactSum) {
      for (int l = 0; l < rows * kLanes; ++l) {
        const int iy = iy0 + l;
        const bool start = iy < side.Nx;  // the padding's lanes are never read
        sum[l] = start ? static_cast<float>(boxes_->Sum(ix * side.Step, iy * side.Step, 0, R, 0, R)) : 0.0f;
        if (exactSquares) {
          sum2[l] = start ? static_cast<float>(boxes_->SumSq(ix * side.Step, iy * side.Step, 0, R, 0, R)) : 0.0f;
        }
      }
    }
    for (int r = 0; r < rows; ++r) {
      RowSums& row = column[first + static_cast<std::size_t>(r)];
      std::copy_n(sum + r * kLanes, kLanes, row.SumD);
      std::copy_n(sum2 + r * kLanes, kLanes, row.SumD2);
      CompleteRow(side, ix, iy0 + r * kLanes, row);
      SharpenCuts(side, ix, iy0 + r * kLanes, row);
      SharpenLimits(side, ix, iy0 + r * kLanes, row);
    }
    return column[first];
  }

  // Once the reference's own sums of a row are known, RowLimits takes the pruning test's own
  // terms for every later block: its threshold at those sums, no lower than the one the tables
  // allowed for (a lower bound raised to another lower bound of the same threshold). From side 32
  // on the float sums of d^2 may round by more than a smooth domain's Den, which left such starts
  // with no limit at all, and each of their candidates went through the finer grids one by one.
  // Only the column's own thread writes it, as it reads it.
  void SharpenLimits(SideTables& side, int ix, int iy0, const RowSums& row) const {
    if (side.DenLow.empty()) return;
    for (int l = 0; l < kLanes && iy0 + l < side.Nx; ++l) {
      const std::size_t s = static_cast<std::size_t>(ix) * side.NyPad + static_cast<std::size_t>(iy0 + l);
      const double den = ExactDenominator(side.R, row.SumD[l], row.SumD2[l]);
      if (den > 0.0) {
        side.DenLow[s] = std::max(side.DenLow[s], Down(den * (1.0 - kBoundRaise)));
        side.SqrtDenLow[s] = std::max(side.SqrtDenLow[s], row.SqrtDenLow[l]);
      }
      if (!side.SumDLow.empty()) {
        side.SumDLow[s] = std::max(side.SumDLow[s], Down(static_cast<double>(row.SumD[l]) * (1.0 - kBoundRaise)));
      }
    }
  }

  // Once the reference's own sums of a row are known, the scaled grid tests of every later block
  // take the pruning test's threshold at those sums instead of RowLimits' (see CutRange): the same
  // terms with SumD, SqrtDen and Den of the row (SumD is Sd up to this side). The pruning test
  // drops what lies below it, and its threshold is no lower; where the table's bounds had to
  // allow for the float sums of d^2 (from side 32 on) it is much higher, and starts of small Den
  // get one. Only the column's own thread writes it, as it reads it.
  void SharpenCuts(SideTables& side, int ix, int iy0, const RowSums& row) const {
    if (side.Cuts.empty()) return;
    const int R = side.R;
    float least = INFINITY;
    for (int l = 0; l < kLanes && iy0 + l < side.Nx; ++l) {
      const std::size_t s = static_cast<std::size_t>(ix) * side.NyPad + static_cast<std::size_t>(iy0 + l);
      for (CutGrid& cg : side.Cuts) {
        const std::size_t total = cg.Features.size() / 2;
        cg.Features[s] = (cg.Features[s] & 0xFFFFu) | cg.Root(row.SqrtDenLow[l], R) << 16;
        cg.Features[total + s] = (cg.Features[total + s] & 0xFFFFu) | cg.Mean(row.SumD[l]) << 16;
      }
      if (((row.Flat >> l) & 1) == 0) least = std::min(least, row.SqrtDenLow[l]);
    }
    const std::size_t at = static_cast<std::size_t>(ix) * (side.NyPad / kLanes) + static_cast<std::size_t>(iy0 / kLanes);
    side.CutLeastRoot[at] = least;
    side.CutFlat[at] = row.Flat;
  }

  // The rest of a row's terms, from its sums.
  void CompleteRow(const SideTables& side, int ix, int iy0, RowSums& row) const {
    const int R = side.R;
    row.Flat = 0;
    for (int l = 0; l < kLanes; ++l) {
      const double den = ExactDenominator(R, row.SumD[l], row.SumD2[l]);
      if (den == 0.0) row.Flat |= std::uint32_t{1} << l;
      row.SqrtDenLow[l] = den > 0.0 ? Down(std::sqrt(den) * (1.0 - fast::kRootMargin)) : 0.0f;
      row.TailSumD[l] = 0.0f;
      row.TailRootD[l] = 0.0f;
      const int y = (iy0 + l) * side.Step;
      if (side.TailRow > 0 && iy0 + l < side.Nx) {
        const int from = side.TailRow;
        const std::int64_t m = static_cast<std::int64_t>(R - from) * R;
        const std::int64_t sd = boxes_->Sum(ix * side.Step, y, from, R, 0, R);
        const auto sd2 = static_cast<std::int64_t>(boxes_->SumSq(ix * side.Step, y, from, R, 0, R));
        row.TailSumD[l] = static_cast<float>(sd);  // below 2^24
        row.TailRootD[l] = Up(std::sqrt(static_cast<double>(m * sd2 - sd * sd)) * (1.0 + fast::kRootMargin));
      }
    }
    row.Ready = true;
  }

  // The row's limits with each lane's own rounding allowance (see LaneDowns): T, the threshold
  // its float sum must reach less what the pruning test takes off, is RowLimits'
  // limit with the factors without allowance (ef): at most the true one, and an exact sum below
  // d T cannot reach it. Each lane keeps the larger of the two limits.
  static void RaiseLimits(const SideTables& side, const BlockData& b, std::size_t at, const fast::PruneFactors& ef,
                          double* limit) {
    alignas(64) double threshold[kLanes];
    RowLimits(&side.SumDLow[at], &side.DenLow[at], &side.SqrtDenLow[at], ef, threshold);
    for (int l = 0; l < kLanes; ++l) {
      const double T = threshold[l];
      if (!(T > 0.0)) continue;  // also where the lane has none (-inf)
      limit[l] = std::max(limit[l], T * LaneDown(b.LaneDowns, T, b.RoundingDown) * (1.0 - kBoundRaise));
    }
  }

  // Bit l of keep[k] is clear when candidate (lane l, isometry k + 1) provably fails the pruning
  // test (see search_bound.h): its exact dot product lies below the least threshold the
  // reference's sums allow. Returns whether the row needs more work: a candidate left, or a lane
  // whose domain is flat (its error does not depend on the dot product).
  // cutsDone: keep[] holds what the first scaled grid tests left of the row (see SkipDroppedRows).
  bool CoarseRow(SideTables& side, const BlockData& b, int ix, std::size_t at, int x, int iy0, std::uint32_t laneMask,
                 const fast::PruneFactors& f, const fast::PruneFactors& ef, const CutFactors& cf,
                 const std::int64_t* exact, std::uint32_t* keep, std::size_t cutsDone) {
    if (cutsDone == 0) {
      for (int k = 0; k < 8; ++k) keep[k] = laneMask;
    }
    // The grids the scaled grid tests have taken the row through (cells per axis, 0: none): the
    // bounds below at grids no finer add little to them.
    int cutGrid = 0;
    const bool cuts = exact == nullptr && !b.Cuts.empty() && cf.LeastRoot != INFINITY;
    alignas(64) double limit[kLanes];
    std::uint32_t noLimit = 0;
    bool limitsDone = false;
    // The lanes' limits, each with its own allowance where the range has lane factors; whole: the
    // same with the range's allowance, where given.
    const auto formLimits = [&](double* whole) {
      noLimit = RowLimits(&side.SumDLow[at], &side.DenLow[at], &side.SqrtDenLow[at], f, limit);
      if (whole != nullptr) std::copy_n(limit, kLanes, whole);
      if (!b.LaneDowns.empty()) RaiseLimits(side, b, at, ef, limit);
      limitsDone = true;
    };
    // What each lane's own allowance raises its limit by, less the double roundings of both
    // limits, for the scaled grid tests (see CutRange).
    alignas(64) double raise[kLanes];
    if (cuts && !b.LaneDowns.empty()) {
      double whole[kLanes];
      formLimits(whole);
      for (int l = 0; l < kLanes; ++l) {
        raise[l] = limit[l] > whole[l] ? limit[l] - whole[l] - std::fabs(whole[l]) * 0x1p-40 - 1.0 : 0.0;
      }
    }
    if (cuts) {
      cutGrid = CutRows(side, b, at, static_cast<std::size_t>(x) * side.Plane->ColStride + iy0, cf, keep, cutsDone,
                        limitsDone ? raise : nullptr);
      if (cutGrid < 0) return false;
    }
    std::uint32_t kept = 0;
    for (int k = 0; k < 8; ++k) kept |= keep[k];
    if (!b.Bounds) return kept != 0;
    if (!limitsDone) formLimits(nullptr);
    const bool paired = exact == nullptr && !b.Pairs.empty();
    // Before the pair bound at its coarsest grid, the bands' bound would only cost its loads;
    // before a finer one it spares more than it costs, as do the coarser grids below.
    std::uint32_t open = kept;
    if (cutGrid == 0 && (!paired || side.Pairs.front().G > kMinPairGrid)) {
      open &= AnyIsometryRow(&side.SumDUp[at], &side.BandCoarse[at], &side.BandMiddle[at], &side.BandFine[at],
                             b.MeanR, b.RangeBands, limit);
    }
    for (int k = 0; k < 8; ++k) keep[k] &= open;
    if (open == 0) return false;
    // The coarse grids for every isometry, lanes side by side: the grids in double where the
    // side has no pair bound, else the pair bound's.
    std::size_t gridsDone = 0;
    if (exact == nullptr) {
      const std::size_t planeAt = static_cast<std::size_t>(x) * side.Plane->ColStride + iy0;
      for (const CellPlane& cp : side.Cells) {
        if (gridsDone >= b.Grids.size() || b.Grids[gridsDone].G != cp.G) break;
        if (cp.G <= cutGrid) {
          ++gridsDone;
          continue;
        }
        const RangeGrid& rg = b.Grids[gridsDone];
        GridRow(cp.Sums.data() + planeAt, cp.Offsets.data(), cp.G * cp.G, &cp.Rest[at], rg.Sums.data(),
                rg.Rest, 1.0 / (static_cast<double>(rg.H) * rg.H), limit, keep);
        ++gridsDone;
      }
      for (std::size_t i = 0; i < b.Pairs.size() && paired; ++i) {
        std::uint32_t left = 0;
        for (int k = 0; k < 8; ++k) left |= keep[k];
        if (left == 0) break;
        if (side.Pairs[i].G > cutGrid) PairRow(side.Pairs[i], b.Pairs[i], planeAt, at, &side.SumDUp[at], limit, keep);
        // A coarser grid is no tighter than the pair bound's.
        while (gridsDone < b.Grids.size() && b.Grids[gridsDone].G <= side.Pairs[i].G) ++gridsDone;
      }
      // Lanes without threshold stay, with every isometry, for the loop below.
      std::uint32_t any = open & noLimit;
      for (int k = 0; k < 8; ++k) any |= keep[k];
      open &= any;
      if (open == 0) return false;
    }
    // With many lanes left the integer lanes cost less than the finer grids.
    if (exact == nullptr && !side.Fft && side.R < kAlwaysCascadeSide && CountBits(open) > kCascadeLanes) {
      return open != 0;
    }
    std::uint32_t flat = 0;
    for (std::uint32_t m = open; m != 0; m &= m - 1) {
      const int l = __builtin_ctz(m);
      const std::uint32_t bit = std::uint32_t{1} << l;
      std::size_t firstGrid = gridsDone;
      if (limit[l] == -INFINITY) {
        firstGrid = 0;
        for (int k = 0; k < 8; ++k) keep[k] |= bit;
        // No threshold from the exact sums alone: take the reference's own sums of the row.
        const RowSums& rs = Row(side, ix, iy0);
        const double den = ExactDenominator(side.R, rs.SumD[l], rs.SumD2[l]);
        if (den < 0.0) continue;  // every candidate is needed
        if (den == 0.0) {
          flat |= bit;
          for (int k = 0; k < 8; ++k) keep[k] &= ~bit;
          continue;
        }
        limit[l] = (static_cast<double>(rs.SumD[l]) * f.Beta + std::min(f.ByRoot * rs.SqrtDenLow[l], f.ByCap * den)) *
                       (1.0 - kBoundRaise) - kLimitSlack;
      }
      if (exact != nullptr) {
        for (int k = 0; k < 8; ++k) {
          if (static_cast<double>(exact[k * kLanes + l]) < limit[l]) keep[k] &= ~bit;
        }
        continue;
      }
      if (firstGrid >= b.Grids.size()) continue;  // no finer grid to try
      const int y = (iy0 + l) * side.Step;
      DomainGrid d;
      d.SumSq = boxes_->SumSq(x, y, 0, side.R, 0, side.R);
      unsigned left = 0;
      for (int k = 0; k < 8; ++k) left |= ((keep[k] >> l) & 1u) << k;
      for (std::size_t gi = firstGrid; gi < b.Grids.size() && left != 0; ++gi) {
        const RangeGrid& grid = b.Grids[gi];
        boxes_->Grid(x, y, grid.G, grid.H, d.Sums);
        const double rest = DomainRest(d, grid.G, grid.H);
        for (unsigned kk = left; kk != 0; kk &= kk - 1) {
          const int k = __builtin_ctz(kk);
          if (DotBound(grid, d, k, rest) < limit[l]) left &= ~(1u << k);
        }
      }
      for (int k = 0; k < 8; ++k) {
        if (((left >> k) & 1) == 0) keep[k] &= ~bit;
      }
    }
    std::uint32_t anyLeft = flat;
    for (int k = 0; k < 8; ++k) anyLeft |= keep[k];
    return anyLeft != 0;
  }

  // The scaled grid tests' part of the pruning factors f (see CutFactors).
  static CutFactors CutFactorsOf(const BlockData& b, const fast::PruneFactors& f, float bound) {
    CutFactors cf;
    if (!(f.ByRoot > 0.0)) return cf;  // no threshold yet: every start is left to the tests after
    cf.DropFlat = !(b.FlatError < bound);
    cf.LeastRoot = f.ByRoot / f.ByCap * (1.0 + 0x1p-20);
    for (std::size_t i = 0; i < b.Cuts.size(); ++i) {
      const CutRange& cr = b.Cuts[i];
      auto root = static_cast<std::int32_t>(std::min(std::floor(f.ByRoot * cr.RootFactor), 32767.0));
      cf.Words[i] = 2;
      if (cr.Fold > 0 && root >= cr.Fold) {
        root -= cr.Fold;
        cf.Words[i] = 1;
      }
      cf.RestRoot[i] = cr.RestWeight | (static_cast<std::uint32_t>(-root) & 0xFFFFu) << 16;
    }
    return cf;
  }

  // The scaled grid tests of a row (see CutRange), coarse to fine: keep[k] &= the lanes they keep.
  // Returns -1 when they keep none, else the cells per axis of the finest grid taken (0: none).
  // A row with a start whose limit is capped or absent is left to the tests after (on
  // photographs one row in ten or fewer). firstDone: the tests before that one have run already
  // (see SkipDroppedRows) and left keep[] as it is. raise: each lane's own allowance (see
  // CutRange), or null; a skip that has taken every test took the range's, so the finest runs
  // again with the lanes' (on astronaut 2048 it dropped a third of the blocks of 128's time).
  int CutRows(const SideTables& side, const BlockData& b, std::size_t at, std::size_t planeAt, const CutFactors& cf,
              std::uint32_t* keep, std::size_t firstDone, const double* raise) const {
    if (!(side.CutLeastRoot[at / kLanes] >= cf.LeastRoot)) return 0;
    int finest = firstDone > 0 ? side.Cuts[firstDone - 1].G : 0;
    std::size_t from = firstDone;
    // Tests the skip has taken with the range's allowance: the finest again, with the lanes'.
    if (raise != nullptr && from == side.Cuts.size() && from > 0) --from;
    for (std::size_t i = from; i < side.Cuts.size(); ++i) {
      if (!b.Cuts[i].Active) continue;
      if (!CutTest(side, b, i, at, planeAt, cf, keep, raise)) return -1;
      finest = side.Cuts[i].G;
    }
    return finest;
  }

  // Scaled grid test i of a row whose limits it can take: keep[k] &= the lanes it keeps, which
  // keep[] holds yet, each lane's cut raised by its own allowance where raise is given. Returns
  // whether any is left.
  bool CutTest(const SideTables& side, const BlockData& b, std::size_t i, std::size_t at, std::size_t planeAt,
               const CutFactors& cf, std::uint32_t* keep, const double* raise) const {
    const CutRange& cr = b.Cuts[i];
    // A flat domain's error is the block's FlatError: the bound drops it, or the row keeps it.
    const std::uint32_t flat = side.CutFlat[at / kLanes];
    const std::uint32_t flatKept = cf.DropFlat ? 0u : flat & keep[0];
    const std::int32_t* cut = cr.Cut;
    alignas(64) std::int32_t laneCut[kLanes];
    if (raise != nullptr) {
      for (int l = 0; l < kLanes; ++l) {
        const double more = raise[l] > 0.0 ? std::min(std::floor(raise[l] * cr.LaneScale), 0x1p30) : 0.0;
        laneCut[l] = cr.Cut[l] + static_cast<std::int32_t>(more);
      }
      cut = laneCut;
    }
    std::uint32_t any = kernels_->PairBoundMirror(CutArgs(side, b, i, at, planeAt, cf), cut, keep);
    if (flat == 0) return any != 0;
    any = 0;
    for (int k = 0; k < 8; ++k) {
      keep[k] = (keep[k] & ~flat) | flatKept;
      any |= keep[k];
    }
    return any != 0;
  }

  // The lanes of the row of starts from iy0 on, of ny in the column.
  static std::uint32_t LaneMask(int ny, int iy0) {
    const int lanes = std::min(kLanes, ny - iy0);
    return lanes < kLanes ? (std::uint32_t{1} << lanes) - 1 : ~std::uint32_t{0};
  }

  // Whether SkipDroppedRows can run on the block's rows with these factors.
  static bool CanSkipRows(const BlockData& b, const CutFactors& cf) {
    return !b.ExactDots && cf.LeastRoot != INFINITY && !b.Cuts.empty() && b.Cuts.front().Active;
  }

  // The words of a scaled grid test: its own, or the pair grid's it shares.
  static const std::uint32_t* CutWords(const SideTables& side, const CutGrid& cg) {
    return cg.Shared >= 0 ? side.Pairs[static_cast<std::size_t>(cg.Shared)].Words.data() : cg.Words.data();
  }

  // The arguments of scaled grid test i of the rows from `at` on (see CutTest).
  fast::MirrorArgs CutArgs(const SideTables& side, const BlockData& b, std::size_t i, std::size_t at,
                           std::size_t planeAt, const CutFactors& cf) const {
    const CutGrid& cg = side.Cuts[i];
    const CutRange& cr = b.Cuts[i];
    const std::uint32_t* words = CutWords(side, cg);
    fast::MirrorArgs test;
    fast::IntDotArgs& args = test.Dots;
    args.Base = words + planeAt;
    args.Off = cg.Offsets.data();
    args.W = cr.Weights.data();
    args.Quads = static_cast<int>(cg.Offsets.size());
    args.ExtraWords = cf.Words[i];
    args.Extra[0] = cg.Features.data() + at;
    args.Extra[1] = cg.Features.data() + cg.Features.size() / 2 + at;
    args.ExtraWeight[0] = cf.RestRoot[i];
    args.ExtraWeight[1] = cr.SpreadMeanWeight;
    test.Mirror = &cr.Mirror;
    return test;
  }

  // The coarsest scaled grid tests over the rows of column ix from iy0 on, for as long as they
  // drop every candidate of a row: most rows end at the first, most of the rest at the second,
  // and this spares them the rest of a row's search. Returns the first row they leave a
  // candidate of, or whose limits they cannot take (ny when none), with the tests it has taken
  // and keep[] as they left it (or as the row's lanes where it took none). The bound only falls
  // while a column is scanned, and the factors of a higher one drop less.
  std::pair<int, int> SkipDroppedRows(const SideTables& side, const BlockData& b, int ix, int iy0, std::size_t x,
                                      const CutFactors& cf, std::uint32_t* keep, const std::uint32_t* patterns) const {
    const int ny = side.Nx;
    if (iy0 >= ny) return {ny, 0};
    const std::size_t at = static_cast<std::size_t>(ix) * side.NyPad + static_cast<std::size_t>(iy0);
    const std::size_t planeAt = x * side.Plane->ColStride + static_cast<std::size_t>(iy0);
    fast::SkipArgs s;
    s.Test = CutArgs(side, b, 0, at, planeAt, cf);
    s.Cut = b.Cuts[0].Cut[0];
    s.HasSecond = b.Cuts.size() > 1 && b.Cuts[1].Active;
    if (s.HasSecond) {
      s.Second = CutArgs(side, b, 1, at, planeAt, cf);
      s.SecondCut = b.Cuts[1].Cut[0];
    }
    s.Rows = (ny - iy0 + kLanes - 1) / kLanes;
    s.LastLanes = ny - iy0 - (s.Rows - 1) * kLanes;
    s.LeastRoot = &side.CutLeastRoot[at / kLanes];
    s.Least = cf.LeastRoot;
    s.Flat = &side.CutFlat[at / kLanes];
    s.DropFlat = cf.DropFlat;
    if (patterns != nullptr) {
      s.Patterns = patterns + static_cast<std::size_t>(iy0 / kLanes) * fast::kSkipPatternWords;
      s.PatternOffset = side.Cuts.front().MirrorOffset;
    }
    const fast::SkipStop stop = kernels_->SkipRows(s, keep);
    return {stop.Row == s.Rows ? ny : iy0 + stop.Row * kLanes, stop.Tests};
  }

  // keep[k] &= the lanes where the pair bound of isometry k + 1 reaches limit (see
  // search_bound.h): sum r d <= <P r, P d> + |(1 - P) r| |(1 - P) d|, with
  // <P r, P d> = (sum over cells of W D) / H^2 + 128 sumD, W the range's cell sums of r - 128 and
  // D the domain's. With w = W / 2^s rounded, |W - 2^s w| <= e = 2^(s - 1) (0 for s = 0), and
  // D >= 0 sums to sumD, so sum W D <= 2^s sum w D + e sumD. The sum of w D is exact in the
  // integer lanes; the test compares it with a cut formed in double from the rest.
  void PairRow(const PairGrid& pg, const PairRange& pr, std::size_t planeAt, std::size_t at, const float* sumD,
               const double* limit, std::uint32_t* keep) const {
    fast::IntDotArgs args;
    args.Base = pg.Words.data() + planeAt;
    args.Off = pg.Offsets.data();
    args.W = pr.Weights.data();
    args.Quads = static_cast<int>(pg.Offsets.size());
    const double h2 = static_cast<double>(pg.H) * pg.H;
    const double e = pg.Shift == 0 ? 0.0 : std::ldexp(1.0, pg.Shift - 1);
    alignas(64) std::int32_t cut[kLanes];
    PairCuts(limit, sumD, &pg.Rest[at], pr.Rest, h2, 128.0 * h2 + e, std::ldexp(1.0, -pg.Shift), cut);
    kernels_->PairBoundMirror({args, &pr.Mirror}, cut, keep);
  }

  // The exact dot product of one candidate, from the byte plane (products of bytes and their
  // sums below 2^53 are exact in double).
  static std::int64_t ExactDot(const BlockData& b, const std::uint8_t* base, const int* off, int n) {
    // Independent partial sums: every one is an exact integer, so their order is free.
    double acc[8] = {};
    const float* r = b.Range.data();
    int t = 0;
    for (; t + 8 <= n; t += 8) {
      for (int e = 0; e < 8; ++e) acc[e] += static_cast<double>(r[t + e]) * base[off[t + e]];
    }
    for (; t < n; ++t) acc[0] += static_cast<double>(r[t]) * base[off[t]];
    double total = 0.0;
    for (double a : acc) total += a;
    return static_cast<std::int64_t>(total);
  }

  // The pruning test's factors for candidates whose error must stay below bound.
  // down: what an exact sum is taken as, at most, of the float sum (the range's RoundingDown by
  // default; 1 where the test is made on a bound of the float sum itself).
  static fast::PruneFactors Factors(const BlockData& b, float bound, double down = -1.0) {
    fast::PruneBound pb;
    pb.N2 = b.N2;
    pb.SumR = b.SumR;
    pb.QLow = b.QLow;
    pb.Slack = b.Slack;
    pb.Down = down >= 0.0 ? down : b.RoundingDown;
    // Below kSmallestPruningError the test takes that instead: it then drops only errors of at
    // least that, which cannot matter at the lower bound either. A search within an Epsilon of 0
    // has such a bound from its start, and with none at all it took every candidate to the
    // reference's formulas (blocks of 8 of camera 512 within 0: 54 s instead of a few).
    const double at = bound >= fast::kSmallestPruningError ? bound : fast::kSmallestPruningError;
    pb.Threshold = at * at * b.N2 * b.N2 * (1.0 + fast::kThresholdRaise);
    return fast::MakePruneFactors(pb);
  }

  // raw = the integer dot products of the row, at least of the candidates left in keep (the
  // others keep older sums); false, with raw incomplete, when the rest was skipped. The products
  // pause before the tail: a candidate left in keep that cannot reach its threshold even with the
  // most the tail can add (see TailArgs) cannot with the tail either, and leaves keep; when none
  // is left the row is done.
  bool PartialDots(const BlockData& b, const RowSums& rs, fast::IntDotArgs args, const fast::PruneArgs& prune,
                   std::uint32_t* keep, std::uint32_t flat, std::int32_t* raw, TailTrial& trial) {
    // Only the sums of the groups of lanes with a candidate left are formed when they are few.
    const auto dots = [&](const fast::IntDotArgs& a, unsigned groups, std::int32_t* out) {
      if (CountBits(groups) >= kWholeRowGroups) {
        kernels_->IntDot8(a, out);
      } else {
        kernels_->IntDotSome(a, groups, out);
      }
    };
    const unsigned groups = GroupsOf(keep);
    if (b.Tail.Row == 0 || trial.Off) {
      if (trial.Off) trial.Skipped();
      dots(args, groups, raw);
      return true;
    }
    const int quads = args.Quads;
    args.Quads = b.Tail.Quad;
    dots(args, groups, raw);
    std::uint32_t asked[8], left[8];
    for (int k = 0; k < 8; ++k) asked[k] = keep[k] & ~flat;
    fast::TailArgs tail = b.Tail.Bound;
    tail.SumD = rs.TailSumD;
    tail.RootD = rs.TailRootD;
    tail.Keep = asked;
    // prune.Raw is raw: the test reads the top half's sums.
    if (!kernels_->Reaches(prune, tail, left)) {
      trial.Count(CountBits(groups), 0);
      return false;
    }
    // A candidate that cannot reach its threshold with the most the tail adds is done: only the
    // groups with one that can take the tail, and the others leave keep (their sums stay partial).
    for (int k = 0; k < 8; ++k) keep[k] = (keep[k] & flat) | left[k];
    const unsigned tailGroups = GroupsOf(left);
    trial.Count(CountBits(groups), CountBits(tailGroups));
    alignas(64) std::int32_t more[8 * kLanes];
    args.Off += b.Tail.Quad;
    args.W += static_cast<std::size_t>(b.Tail.Quad) * 8;
    args.Quads = quads - b.Tail.Quad;
    dots(args, tailGroups, more);
    // Both parts are exact and so is their sum (below 2^31).
    for (unsigned m = tailGroups; m != 0; m &= m - 1) {
      const int first = (__builtin_ctz(m) >> 1) * kLanes + (__builtin_ctz(m) & 1) * fast::kGroupLanes;
      for (int i = first; i < first + fast::kGroupLanes; ++i) raw[i] += more[i];
    }
    return true;
  }

  // A value the float sum of lane l must reach for its candidate to pass the pruning test: the
  // test's threshold with no allowance for rounding (the factors were formed with Down = 1).
  static double SumThreshold(const fast::PruneFactors& f, const RowTerms& t, int l) {
    return std::floor(t.SumD[l] * f.Beta + std::min(f.ByRoot * t.SqrtDen[l], f.ByCap * t.Den[l]) - 2.0);
  }

  // Whether the reference's float sum of r d (exact value `exact`) of the candidate at (x, y),
  // isometry k + 1, can reach `limit`. The float sum adds the terms in range order with one
  // rounding each: below 2^24 every partial sum is an exact integer, above, the rounding of a
  // partial sum z is at most half an ulp, 2^(floor(log2 z) - 24), and z is at most the exact
  // partial sum times 1 + gamma_n. Within band b of range rows every exact partial sum is at most
  // the sum through the band's end, which is at most the exact sum and at most its Cauchy-
  // Schwarz bound from block sums: sum r d <= (Sr Sd + sqrt(m sum r^2 - Sr^2)
  // sqrt(m sum d^2 - Sd^2)) / m over those rows and the domain rectangle they come from. So the
  // float sum is at most exact plus the band's terms times the half ulp at each band's bound,
  // summed over the bands; against gamma_n times the sum for every term, this mostly halves
  // the allowance and more.
  bool FloatSumCanReach(const SideTables& side, const BlockData& b, int x, int y, int k, double exact,
                        double limit) const {
    if (exact >= limit) return true;
    const int R = side.R;
    const double termsPerBand = static_cast<double>(R) * R / kSumBands;
    const double grow = (1.0 + Gamma(R * R)) * (1.0 + 0x1p-40);
    // The bands from the last down: the partial sums are non-decreasing, so a bound on those
    // through band b also holds for every band before it.
    double through = exact;
    double allowance = 0.0;
    for (int band = kSumBands - 1; band >= 0; --band) {
      if (band + 1 < kSumBands) {
        const std::array<int, 4>& rect = side.PrefixRects[static_cast<std::size_t>(k) * (kSumBands - 1) + band];
        const double m = static_cast<double>((band + 1) * R / kSumBands) * R;
        const std::int64_t sd = boxes_->Sum(x, y, rect[0], rect[1], rect[2], rect[3]);
        const auto sd2 = static_cast<std::int64_t>(boxes_->SumSq(x, y, rect[0], rect[1], rect[2], rect[3]));
        const __int128 radicand =
            static_cast<__int128>(static_cast<std::int64_t>(m)) * sd2 - static_cast<__int128>(sd) * sd;
        const double root = std::sqrt(static_cast<double>(radicand)) * (1.0 + fast::kRootMargin);
        const double cs = (b.PrefixA[band] * static_cast<double>(sd) + b.PrefixB[band] * root) * (1.0 + 0x1p-40) + 1.0;
        through = std::min(through, cs);
      }
      const double half = HalfUlpAbove2p24(through * grow);
      allowance += termsPerBand * half;
      if (exact + allowance * (1.0 + 0x1p-40) >= limit) return true;
      // The bands left round by at most this band's half ulp each.
      if (exact + (allowance + band * termsPerBand * half) * (1.0 + 0x1p-40) < limit) return false;
    }
    return false;
  }

  // Scans the starts x = ix * step in reference order; stops at its first match within Epsilon.
  void SearchColumn(SideTables& side, BlockScan& scan, const std::vector<BlockScan*>& group, int ix, int& pendingRows,
                    BlockWork& work, std::int32_t* raw, const std::uint32_t* patterns, ColumnTerms& columnTerms) {
    const BlockData& b = scan.Data;
    const int R = side.R;
    const int n = R * R;
    const int step = side.Step;
    const int ny = side.Nx;
    const StepPlane& sp = *side.Plane;
    const std::uint16_t x = static_cast<std::uint16_t>(ix * step);
    const int* off[8];
    for (int k = 0; k < 8; ++k) off[k] = side.Offsets.data() + static_cast<std::size_t>(k) * n;

    alignas(64) std::int64_t wide[8 * kLanes];  // exact whole sums
    fast::IntDotArgs intArgs;
    intArgs.Off = side.QuadOffsets.data();
    intArgs.W = b.Weights.data();
    intArgs.Quads = side.QuadCount;
    const fast::PruneFactors& factors = work.Factors;
    const fast::PruneFactors& exactFactors = work.ExactFactors;  // the same for the float sum itself (see SumThreshold)
    const CutFactors& cutFactors = work.Cut;
    CutTrial& trial = work.Trial;
    BlockMatch best;
    const float aboveEpsilon = AboveEpsilon();
    const bool large = CountsRows(side);
    // The pruning test drops errors of at least its bound: the float above U is the bound of
    // "above U".
    const auto refreshFactors = [&] {
      const float any = scan.AnyBest.load(std::memory_order_relaxed);
      if (!(any == work.AnySeen)) {
        work.AnySeen = any;
        work.AboveAny = std::nextafter(any, INFINITY);
      }
      const float bound = std::min({best.Error, b.FixedBound, std::max(work.AboveAny, aboveEpsilon)});
      if (!(bound == work.Bound)) {
        work.Factors = Factors(b, bound);
        work.ExactFactors = Factors(b, bound, 1.0);
        work.Cut = CutFactorsOf(b, work.Factors, bound);
        work.Bound = bound;
      }
      if (trial.Off) work.Cut.LeastRoot = INFINITY;  // no row takes the tests
    };
    // Rows whose candidates wait on ordered float sums, in scan order: their sums are formed
    // together once they hold kWaitingUnits units, and the rows are then taken in order. The rows
    // searched meanwhile take the bound as it was, which only keeps more. A search that ends
    // before they are taken has no use for them.
    // Left unset until a row fills it: a column's search starts many times a block.
    struct Waiting {
      alignas(64) float SumRD[8 * kLanes];
      int Iy0;
      std::uint32_t Open, Flat;
      std::uint32_t Need[8];
      const RowSums* Sums;
      fast::DotRow Dots;
    };
    Waiting waiting[fast::kMostDotRows];
    int queued = 0, waitingUnits = 0;
    // Takes a row's candidates in order; true when the column's search ends on one.
    const auto evaluate = [&](int iy0, std::uint32_t lanes, std::uint32_t flat, const std::uint32_t* need,
                              const RowSums& rs, const float* sumRD) {
      for (std::uint32_t open = lanes; open != 0; open &= open - 1) {
        const int l = __builtin_ctz(open);
        const std::uint16_t y = static_cast<std::uint16_t>((iy0 + l) * step);
        if ((flat >> l) & 1) {
          // Every isometry gives the same error here, so only the first can be accepted.
          if (b.FlatError < best.Error) {
            best = {b.FlatError, 0.0f, b.FlatO, x, y, 1};
            Publish(scan, best.Error);
            if (best.Error <= params_.Epsilon) {
              Finish(scan, ix, best);
              return true;
            }
          }
          continue;
        }
        const float sumD = rs.SumD[l];
        const float sumD2 = rs.SumD2[l];
        const float denF = FitDenominator(R, sumD, sumD2);
        for (int k = 0; k < 8; ++k) {
          if (((need[k] >> l) & 1) == 0) continue;
          const float rd = sumRD[k * kLanes + l];
          const float s = FitScale(R, denF, sumD, rd, b.SumR);
          const float o = FitOffset(R, s, sumD, b.SumR);
          const float error = RmsError(CollageError(R, s, o, sumD, sumD2, rd, b.SumR, b.SumR2));
          if (error < best.Error && s >= 0.0f) {
            best = {error, s, o, x, y, static_cast<std::uint8_t>(k + 1)};
            Publish(scan, best.Error);
            if (best.Error <= params_.Epsilon) {
              Finish(scan, ix, best);
              return true;
            }
          }
        }
      }
      return false;
    };
    const auto flush = [&] {
      fast::DotRow dots[fast::kMostDotRows];
      int count = 0;
      for (int j = 0; j < queued; ++j) {
        if (waiting[j].Dots.Which != 0) dots[count++] = waiting[j].Dots;
      }
      if (count > 0) kernels_->Dot(dots, count, off, b.Range.data(), n);
      const int rows = queued;
      queued = waitingUnits = 0;
      for (int j = 0; j < rows; ++j) {
        const Waiting& w = waiting[j];
        if (evaluate(w.Iy0, w.Open, w.Flat, w.Need, *w.Sums, w.SumRD)) return true;
      }
      return false;
    };
    RowClock clock(work.Cascade);
    for (int iy0 = 0; iy0 < ny; iy0 += kLanes) {
      if (ix > scan.FirstDone.load(std::memory_order_relaxed) || scan.OverBudget.load(std::memory_order_relaxed)) return;
      if (CancelRequested(params_)) {
        cancelled_.store(true);
        return;
      }
      const bool withTests = clock.Start(iy0);
      refreshFactors();
      std::uint32_t keep[8];
      std::size_t cutsDone = 0;
      if (withTests && CanSkipRows(b, cutFactors)) {
        const auto [next, tests] = SkipDroppedRows(side, b, ix, iy0, x, cutFactors, keep, patterns);
        const int dropped = (next - iy0) / kLanes;
        if (large) pendingRows += dropped;
        trial.Count(dropped + (tests > 0 ? 1 : 0), dropped);
        if (next != iy0) refreshFactors();  // another thread may have lowered the bound meanwhile
        iy0 = next;
        cutsDone = static_cast<std::size_t>(tests);
      }
      // Counted in batches: the threads share the counter.
      if (large && iy0 < ny && ++pendingRows >= kProgressRows) {
        ScanProgress(side, group, scan, pendingRows);
        pendingRows = 0;
      }
      if (iy0 >= ny) break;
      PrefetchRow(side, ix, iy0 + kLanes);
      const std::uint32_t laneMask = LaneMask(ny, iy0);
      const std::size_t at = static_cast<std::size_t>(ix) * side.NyPad + iy0;
      const std::size_t planeAt = static_cast<std::size_t>(x) * sp.ColStride + iy0;
      if (b.ExactDots) {
        for (int k = 0; k < 8; ++k) {
          const std::int64_t* src = b.Exact + (static_cast<std::size_t>(ix) * 8 + k) * side.NyPad + iy0;
          std::copy(src, src + kLanes, wide + k * kLanes);
        }
      }
      if (!withTests) {
        for (std::uint32_t& lanes : keep) lanes = laneMask;
      } else if (!CoarseRow(side, b, ix, at, x, iy0, laneMask, factors, exactFactors, cutFactors,
                            b.ExactDots ? wide : nullptr, keep, cutsDone)) {
        continue;
      }
      clock.TestsDone();
      int survivors = 0;
      for (int k = 0; k < 8; ++k) survivors += CountBits(keep[k]);
      const bool oneByOne = side.QuadCount == 0 || survivors <= fewCandidates_;
      // The row's own sums cost about as much as its integer lanes.
      if (!b.ExactDots &&
          !Charge(scan, static_cast<double>(n) * (8.0 * kLanes + (oneByOne ? survivors * kOneByOneTermCost : 8.0 * kLanes)))) {
        return;
      }
      const RowSums& rs = Row(side, ix, iy0);
      const RowTerms& terms = columnTerms.Of(R, rs, ix, iy0 / kLanes);

      // The exact dot products of the row: from the correlator, the integer lanes, or one by one
      // when only a few candidates are left.
      bool isWide = true;
      if (b.ExactDots) {
        // wide holds the correlator's sums already
      } else if (oneByOne) {
        for (int k = 0; k < 8; ++k) {
          for (int l = 0; l < kLanes; ++l) {
            wide[k * kLanes + l] = ((keep[k] >> l) & 1) ? ExactDot(b, sp.Bytes.data() + planeAt + l, off[k], n) : 0;
          }
        }
      }
      fast::PruneArgs args;
      args.Raw = raw;
      args.SumD = terms.SumD;
      args.Den = terms.Den;
      args.SqrtDen = terms.SqrtDen;
      args.Factors = factors;
      const std::uint32_t flat = rs.Flat & laneMask;
      bool done = false;  // no candidate of the row is needed
      if (!b.ExactDots && !oneByOne) {
        clock.ToLanes(keep);
        intArgs.Base = sp.Quads.data() + planeAt;
        done = !PartialDots(b, rs, intArgs, args, keep, flat, raw, work.Tail);
        isWide = false;
      }
      std::uint32_t need[8];
      if (done) {
        for (std::uint32_t& bits : need) bits = 0;
      } else if (isWide) {
        PruneWide(wide, args, need);
      } else {
        kernels_->Prune(args, need);
      }

      Waiting& w = waiting[queued];
      float* sumRD = w.SumRD;
      std::uint32_t open = flat;
      unsigned big = 0;  // units (isometry, half row) with a sum that reaches 2^24
      for (int k = 0; k < 8; ++k) {
        need[k] &= keep[k] & ~flat;
        // The exact sum is raw + 128 sumD. Below 2^24 every partial float sum is an exact
        // integer, so the float sum is that value; above, the ordered float sum is formed, unless
        // it provably stays below the threshold.
        for (std::uint32_t m = need[k]; m != 0; m &= m - 1) {
          const int l = __builtin_ctz(m);
          const double exact = isWide ? static_cast<double>(wide[k * kLanes + l])
                                      : static_cast<double>(raw[k * kLanes + l]) + 128.0 * terms.SumD[l];
          if (exact >= 0x1p24) {
            if (!side.PrefixRects.empty() && terms.Den[l] > 0.0 &&
                !FloatSumCanReach(side, b, x, (iy0 + l) * step, k, exact,
                                  SumThreshold(exactFactors, terms, l))) {
              need[k] &= ~(std::uint32_t{1} << l);
              continue;
            }
            big |= 1u << (2 * k + l / fast::kGroupLanes);
          }
          sumRD[k * kLanes + l] = static_cast<float>(exact);
        }
        open |= need[k];
      }
      if (big == 0 && queued == 0) {
        if (evaluate(iy0, open & laneMask, flat, need, rs, sumRD)) return;
        continue;
      }
      w.Iy0 = iy0;
      w.Open = open & laneMask;
      w.Flat = flat;
      std::copy(need, need + 8, w.Need);
      w.Sums = &rs;
      w.Dots = {sp.Bytes.data() + planeAt, big, w.SumRD};
      ++queued;
      waitingUnits += CountBits(big);
      if (waitingUnits >= kWaitingUnits || queued == fast::kMostDotRows) {
        if (flush()) return;
      }
    }
    if (flush()) return;
    scan.Columns[static_cast<std::size_t>(ix)] = best;
  }

  static void Publish(BlockScan& scan, float error) {
    float seen = scan.AnyBest.load(std::memory_order_relaxed);
    while (error < seen && !scan.AnyBest.compare_exchange_weak(seen, error, std::memory_order_relaxed)) {
    }
  }

  static void Finish(BlockScan& scan, int ix, const BlockMatch& match) {
    scan.Columns[static_cast<std::size_t>(ix)] = match;
    int seen = scan.FirstDone.load();
    while (ix < seen && !scan.FirstDone.compare_exchange_weak(seen, ix)) {
    }
  }

  const StepPlane& Plane(int step) {
    auto it = planes_.find(step);
    if (it != planes_.end()) return it->second;
    if (shrunk_.empty()) BuildShrunk();
    const int M = plane_.Side() - 1;  // side of S
    StepPlane sp;
    sp.SubStride = (M + step - 1) / step;
    sp.ColStride = sp.SubStride * step + kLanes + 8;
    Grow(sp.Bytes, static_cast<std::size_t>(sp.ColStride) * M);
    for (int u = 0; u < M; ++u) {
      CancelEvery(u);
      std::uint8_t* col = sp.Bytes.data() + static_cast<std::size_t>(u) * sp.ColStride;
      const std::uint8_t* src = shrunk_.data() + static_cast<std::size_t>(u) * M;
      for (int v = 0; v < M; ++v) col[(v % step) * sp.SubStride + v / step] = src[v];
    }
    Grow(sp.Quads, sp.Bytes.size());
    for (int u = 0; u < M; ++u) {
      CancelEvery(u);
      std::uint32_t* col = sp.Quads.data() + static_cast<std::size_t>(u) * sp.ColStride;
      for (int v = 0; v < M; ++v) {
        std::uint32_t word = 0;
        for (int e = 0; e < 4 && u + 2 * e < M; ++e) {
          word |= static_cast<std::uint32_t>(shrunk_[static_cast<std::size_t>(u + 2 * e) * M + v]) << (8 * e);
        }
        col[(v % step) * sp.SubStride + v / step] = word;
      }
    }
    return planes_.emplace(step, std::move(sp)).first->second;
  }

  // The per-side tables of a large picture take seconds to build on one thread: a cancel is
  // asked for every kCancelColumns columns (or rows), a few milliseconds apart at side 16384.
  void CancelEvery(int u) const {
    if (u % kCancelColumns == 0) ThrowIfCancelled(params_.Cancel);
  }

  // v.resize(n), grown kGrowBytes at a time with a cancel asked for in between: the first touch
  // of a page costs, and the largest tables are hundreds of megabytes (a Table is not touched).
  template <class T, class A>
  void Grow(std::vector<T, A>& v, std::size_t n) const {
    const std::size_t step = std::max<std::size_t>(1, kGrowBytes / sizeof(T));
    v.reserve(n);
    while (v.size() < n) {
      ThrowIfCancelled(params_.Cancel);
      v.resize(std::min(n, v.size() + step));
    }
    v.resize(n);
  }

  // S[u][v] = floor of the mean of the 2x2 pixels at (u, v), for every u, v.
  void BuildShrunk() {
    const int N = plane_.Side();
    const int M = N - 1;
    shrunk_.assign(static_cast<std::size_t>(M) * M, 0);
    for (int u = 0; u < M; ++u) {
      const std::uint8_t* c0 = plane_[u];
      const std::uint8_t* c1 = plane_[u + 1];
      std::uint8_t* dst = shrunk_.data() + static_cast<std::size_t>(u) * M;
      for (int v = 0; v < M; ++v) {
        const unsigned sum = c0[v] + c1[v] + c0[v + 1] + c1[v + 1];
        dst[v] = static_cast<std::uint8_t>(sum >> 2);
      }
    }
  }

  // One start's cell sums at a grid of G x G cells, and the sum of their squares.
  struct StartGrid {
    int G = 0;
    std::uint32_t Sums[kMaxPairGrid * kMaxPairGrid];
    __int128 Squares = 0;
    static int Slot(int G) { return G == 2 ? 0 : G == 4 ? 1 : G == 8 ? 2 : 3; }
  };

  // The per-start tables of the bound before any dot product, from exact block sums.
  // withCuts: build the scaled grid tests' tables.
  void CoarseTables(SideTables& t, bool withCuts) {
    const int R = t.R;
    t.Coarse = R % 2 == 0 && (R / 2 >= kMinVectorCell || R >= kMinCutSide);
    if (!t.Coarse) return;
    t.Bounds = R / 2 >= kMinVectorCell;
    if (!boxes_) boxes_ = std::make_unique<BoxSums>(plane_, params_.Cancel);
    const int h = R / 2;
    const int n = R * R;
    const double n2 = static_cast<double>(n);
    // Spread of the reference's float sums of d and d^2 about the exact ones.
    const double spreadD = SumSpread(n, 255.0);
    const double spreadD2 = SumSpread(n, 255.0 * 255.0);
    const std::size_t total = static_cast<std::size_t>(t.Nx) * t.NyPad;
    if (t.Bounds) {
      Grow(t.SumDUp, total);
      Grow(t.SumDLow, total);
    }
    Grow(t.DenLow, total);
    Grow(t.SqrtDenLow, total);
    for (std::size_t i = 0; i < std::size(kPairCells); ++i) {
      const int H = kPairCells[i];
      const int G = R % H == 0 ? R / H : 0;
      // A finer grid only follows a coarser one.
      if (G < kMinPairGrids[i] || G > kMaxPairGrid || (i > 0 && t.Pairs.empty())) continue;
      PairGrid pg;
      pg.G = G;
      pg.H = H;
      const std::int64_t h2 = std::int64_t{H} * H;
      while (std::int64_t{G} * G * ((128 * h2 >> pg.Shift) + 1) * 255 * h2 >= (std::int64_t{1} << 31)) ++pg.Shift;
      Grow(pg.Rest, total);
      t.Pairs.push_back(std::move(pg));
    }
    // Where the pair bound runs it goes first: the coarser grids in double before it cost more
    // than they spared (searches within Epsilon at side 32 took half as long again with the
    // 2 x 2 grid first, measured on photographs at sides 1024 and 2048). Searches without the
    // pair bound take no grids there.
    for (int g : {2, 4}) {
      if (R % g != 0 || R / g < kMinVectorCell || !t.Pairs.empty()) break;
      CellPlane cp;
      cp.G = g;
      cp.H = R / g;
      Grow(cp.Rest, total);
      t.Cells.push_back(std::move(cp));
    }
    if (R % 8 == 0 && R >= kMinTailSide && R <= kMaxIntSide) {
      t.TailRow = R / 2;
    }
    for (const int G : kCutCells) {
      if (!withCuts || R % G != 0 || R < kMinCutSide || R > kMaxCutSide || R / G < 2) continue;
      CutGrid cg;
      cg.G = G;
      cg.H = R / G;
      // The cell sums over 2^Shift below 2^14, so that the test can take them through the grid's
      // mirrors (see fast::MirrorWeights): each further bit of Shift loosens the bound by less
      // than 2^Shift of a cell sum of 255 H^2.
      while ((255 * std::int64_t{cg.H} * cg.H) >> cg.Shift > fast::kMostMirroredCell) ++cg.Shift;
      cg.LargestCell = static_cast<std::int32_t>((255 * std::int64_t{cg.H} * cg.H) >> cg.Shift);
      cg.MirrorOffset = fast::MirrorOffset(cg.LargestCell);
      // The largest 2^Scale <= 256 / R, and the least SumShift with 255 n / 2^SumShift < 2^15.
      while (std::ldexp(static_cast<double>(R), cg.Scale) > 256.0) --cg.Scale;
      while (std::ldexp(static_cast<double>(R), cg.Scale + 1) <= 256.0) ++cg.Scale;
      while ((255 * std::int64_t{n}) >> cg.SumShift > 32767) ++cg.SumShift;
      cg.Unit = std::ldexp(1.0, cg.Scale);
      cg.SumUnit = std::ldexp(1.0, -cg.SumShift);
      Grow(cg.Features, 2 * total);
      t.Cuts.push_back(std::move(cg));
    }
    if (!t.Cuts.empty()) {
      Grow(t.CutLeastRoot, total / kLanes);
      Grow(t.CutFlat, total / kLanes);
    }
    if (t.Bounds) {
      Grow(t.BandCoarse, total);
      Grow(t.BandMiddle, total);
      Grow(t.BandFine, total);
    }
    const bool middle = R % 4 == 0;
    // The grids of 4 x 4 cells and finer take only the sums of their cells' squares, formed a
    // column of starts at a time; each start's own grid costs some times more (the plain form
    // stays for the largest sides, whose squares can pass 2^64).
    const bool columnSquares = R <= BoxSums::kMaxSquaresSide;
    std::vector<int> squareGrids;
    const auto needSquares = [&](int G) {
      if (columnSquares && G > 2 && std::find(squareGrids.begin(), squareGrids.end(), G) == squareGrids.end()) {
        squareGrids.push_back(G);
      }
    };
    if (t.Bounds && middle) needSquares(4);  // the bands
    for (const CellPlane& cp : t.Cells) needSquares(cp.G);
    for (const PairGrid& pg : t.Pairs) needSquares(pg.G);
    for (const CutGrid& cg : t.Cuts) needSquares(cg.G);
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    auto job = [&] {
      StartGrid grids[4];
      std::vector<std::uint64_t> squares[4];  // per grid slot, of the column's starts
      for (int ix; (ix = next.fetch_add(1)) < t.Nx;) {
        if (CancelRequested(params_)) {
          stop.store(true);
          return;
        }
        const int x = ix * t.Step;
        for (int G : squareGrids) {
          std::vector<std::uint64_t>& column = squares[StartGrid::Slot(G)];
          column.resize(static_cast<std::size_t>(t.Nx));
          boxes_->GridSquares(x, t.Step, t.Nx, G, R / G, column.data());
        }
        for (int iy = 0; iy < t.Nx; ++iy) {
          const int y = iy * t.Step;
          const std::size_t s = static_cast<std::size_t>(ix) * t.NyPad + iy;
          DomainGrid d;
          boxes_->Grid(x, y, 2, h, d.Sums);
          d.Sum = std::uint64_t{d.Sums[0]} + d.Sums[1] + d.Sums[2] + d.Sums[3];
          d.SumSq = boxes_->SumSq(x, y, 0, R, 0, R);
          const double sumD = static_cast<double>(d.Sum);  // exact: below 2^53
          if (t.Bounds) {
            t.SumDUp[s] = Up(sumD);
            t.SumDLow[s] = Down(sumD * (1.0 - spreadD) * (1.0 - kBoundRaise));
          }
          // Den at the reference's sums is at least the exact Den less what the spreads allow.
          const __int128 den = static_cast<__int128>(n) * d.SumSq - static_cast<__int128>(d.Sum) * d.Sum;
          const double loss = n2 * static_cast<double>(d.SumSq) * spreadD2 + sumD * sumD * (2.0 * spreadD + spreadD * spreadD);
          const double denD = static_cast<double>(den);
          const double denLow = denD - loss - (std::fabs(denD) + loss) * kBoundRaise;
          t.DenLow[s] = denLow > 0.0 ? Down(denLow) : 0.0f;
          t.SqrtDenLow[s] = denLow > 0.0 ? Down(std::sqrt(denLow) * (1.0 - kBoundRaise)) : 0.0f;
          // The grids of G x G cells the tables below take, each formed once: the sum of their
          // cells' squares.
          const auto grid = [&](int G) -> const StartGrid& {
            const int slot = StartGrid::Slot(G);
            StartGrid& sg = grids[slot];
            if (sg.G != G) {
              sg.G = G;
              if (G > 2 && columnSquares) {
                sg.Squares = squares[slot][static_cast<std::size_t>(iy)];
                return sg;
              }
              if (G == 2) {
                std::copy(d.Sums, d.Sums + 4, sg.Sums);
              } else {
                boxes_->Grid(x, y, G, R / G, sg.Sums);
              }
              sg.Squares = 0;
              for (int c = 0; c < G * G; ++c) sg.Squares += static_cast<__int128>(sg.Sums[c]) * sg.Sums[c];
            }
            return sg;
          };
          for (StartGrid& sg : grids) sg.G = 0;
          const auto rest = [&](const StartGrid& sg) { return DomainRest(sg.Squares, d.SumSq, R / sg.G); };
          if (!t.Cells.empty()) t.Cells[0].Rest[s] = Up(rest(grid(2)));
          if (t.Cells.size() > 1) t.Cells[1].Rest[s] = Up(rest(grid(4)));
          for (PairGrid& pg : t.Pairs) pg.Rest[s] = Up(rest(grid(pg.G)));
          if (t.Bounds) {
            const Bands b = BlockBands(grid(2).Squares, middle ? &grid(4).Squares : nullptr, d.Sum, d.SumSq, h);
            t.BandCoarse[s] = Up(b.Coarse);
            t.BandMiddle[s] = Up(b.Middle);
            t.BandFine[s] = Up(b.Fine);
          }
          // A start without a threshold (or with DenLow below 1, where the cap test of CutRows
          // might not hold), or whose features would not fit, leaves its row to the tests after.
          bool usable = t.DenLow[s] >= 1.0f;
          for (CutGrid& cg : t.Cuts) {
            const StartGrid& sg = grid(cg.G);
            // |P d - mean|^2 = (m sum D_c^2 - Sd^2) / (m H^2), m cells
            const __int128 spreadNum = cg.G * cg.G * sg.Squares - static_cast<__int128>(d.Sum) * d.Sum;
            const double spread =
                spreadNum > 0 ? std::sqrt(static_cast<double>(spreadNum)) / (static_cast<double>(cg.G) * cg.H) : 0.0;
            const double restUp = std::ceil(rest(sg) * cg.Unit);
            const double spreadUp = std::ceil(spread * (1.0 + kBoundRaise) * cg.Unit);
            const bool fits = std::max(restUp, spreadUp) <= 32767.0;
            usable = usable && fits;
            cg.Features[s] = fits ? static_cast<std::uint32_t>(restUp) | cg.Root(t.SqrtDenLow[s], R) << 16 : 0u;
            cg.Features[total + s] =
                fits ? static_cast<std::uint32_t>(spreadUp) | cg.Mean(static_cast<double>(d.Sum)) << 16 : 0u;
          }
          if (!t.Cuts.empty()) {
            float& least = t.CutLeastRoot[s / kLanes];
            least = iy % kLanes == 0 ? t.SqrtDenLow[s] : std::min(least, t.SqrtDenLow[s]);
            if (!usable) least = 0.0f;
          }
        }
      }
    };
    RunShared(job, static_cast<double>(total), kParallelWork);
    if (stop.load()) throw Cancelled();

    // The grids of every start, beside the step plane.
    const StepPlane& sp = *t.Plane;
    const int M = plane_.Side() - 1;
    const auto place = [&](int v) { return (v % t.Step) * sp.SubStride + v / t.Step; };
    // Sums over cells of side H at column u, at the positions whose cell lies inside S, for
    // every column u < reach, on every thread (on one these tables left the others idle for 2 %
    // of the run on photographs at side 1024).
    const auto cellColumns = [&](int H, int reach, const auto& use) {
      std::atomic<int> nextU{0};
      std::atomic<bool> halt{false};
      const auto columns = [&] {
        std::vector<std::uint32_t> column(static_cast<std::size_t>(std::max(M, 0)));
        for (int u; (u = nextU.fetch_add(1)) < reach;) {
          if (u % kCancelColumns == 0 && CancelRequested(params_)) {
            halt.store(true);
            return;
          }
          for (int v = 0; v < reach; ++v) column[static_cast<std::size_t>(v)] = boxes_->Sum(u, v, 0, H, 0, H);
          use(u, column);
        }
      };
      RunShared(columns, static_cast<double>(reach) * reach, kParallelWork);
      if (halt.load()) throw Cancelled();
    };
    for (CellPlane& cp : t.Cells) {
      const int reach = M - 2 * (cp.H - 1);
      Grow(cp.Sums, sp.Bytes.size());
      cellColumns(cp.H, reach, [&](int u, const std::vector<std::uint32_t>& column) {
        std::uint32_t* col = cp.Sums.data() + static_cast<std::size_t>(u) * sp.ColStride;
        for (int v = 0; v < reach; ++v) col[place(v)] = column[static_cast<std::size_t>(v)];
      });
      for (int a = 0; a < cp.G; ++a) {
        for (int b = 0; b < cp.G; ++b) {
          // cell (a, b) starts 2 a H, 2 b H further on
          cp.Offsets.push_back(2 * a * cp.H * sp.ColStride + place(2 * b * cp.H));
        }
      }
    }
    // Cell sums of side H over 2^shift at every position, two to a word (see PairGrid), and
    // the offsets of a G x G grid's pairs from a start.
    const auto pairWords = [&](int H, int shift, int G, Table<std::uint32_t>& words, std::vector<int>& offsets) {
      const int reach = M - 2 * (H - 1);
      Grow(words, sp.Bytes.size());
      cellColumns(H, reach, [&](int u, const std::vector<std::uint32_t>& column) {
        std::uint32_t* col = words.data() + static_cast<std::size_t>(u) * sp.ColStride;
        for (int v = 0; v < reach; ++v) {
          const std::uint32_t high = v + 2 * H < reach ? column[static_cast<std::size_t>(v + 2 * H)] >> shift : 0u;
          col[place(v)] = column[static_cast<std::size_t>(v)] >> shift | high << 16;
        }
      });
      for (int a = 0; a < G; ++a) {
        for (int c = 0; c < G / 2; ++c) offsets.push_back(2 * a * H * sp.ColStride + place(4 * c * H));
      }
    };
    for (PairGrid& pg : t.Pairs) pairWords(pg.H, 0, pg.G, pg.Words, pg.Offsets);
    for (CutGrid& cg : t.Cuts) {
      for (std::size_t i = 0; i < t.Pairs.size(); ++i) {
        if (t.Pairs[i].G == cg.G && cg.Shift == 0) cg.Shared = static_cast<int>(i);  // the same grid: its words serve
      }
      if (cg.Shared >= 0) {
        cg.Offsets = t.Pairs[static_cast<std::size_t>(cg.Shared)].Offsets;
      } else {
        pairWords(cg.H, cg.Shift, cg.G, cg.Words, cg.Offsets);
      }
    }
  }

  // within: the side's first search is one within Epsilon. Where the side correlates, only those
  // take the scaled grid tests, and an encoder searches a side all within Epsilon or all for the
  // best match, so the tests' tables are built for the first kind only.
  SideTables& Tables(int R, bool within) {
    auto it = sides_.find(R);
    if (it != sides_.end()) return it->second;
    SideTables t;
    t.R = R;
    t.Step = DomainStep(params_.DomainScheme, params_.Spacing, R);
    t.Nx = DomainStartCount(plane_.Side(), R, t.Step);
    t.NyPad = (t.Nx + kLanes - 1) / kLanes * kLanes;
    t.Plane = &Plane(t.Step);
    const StepPlane& sp = *t.Plane;
    const int n = R * R;
    const int m = R - 1;
    Grow(t.Offsets, static_cast<std::size_t>(8) * n);
    for (int k = 1; k <= 8; ++k) {
      for (int i = 0; i < R; ++i) {
        CancelEvery(i);
        for (int j = 0; j < R; ++j) {
          int sx = 0, sy = 0;
          IsometrySource(static_cast<std::uint8_t>(k), m, i, j, sx, sy);
          const int v = 2 * sy;
          t.Offsets[static_cast<std::size_t>(k - 1) * n + i * R + j] =
              2 * sx * sp.ColStride + (v % t.Step) * sp.SubStride + v / t.Step;
        }
      }
    }

    // A side searched within Epsilon correlates only the blocks that spent their budget one by one
    // without a match: weighed with the even plane's inverses alone (an even step), correlation
    // was chosen there where the lanes cost less (grey astronaut 2048, --min-level 3 --max-level 4
    // --domain-scheme 1 --spacing 2 --epsilon 10: 3.4 s -> 4.2 s), so such a side weighs it, and
    // the budget, as with all four planes.
    const int parities = within ? kParityPlanes : FftParityPlanes(t.Step, t.Nx);
    t.Fft = R > kMaxIntSide || (fftMinSide_ > 0 ? R >= fftMinSide_ : CorrelationPays(plane_.Side(), R, t.Nx, parities));
    // The integer lanes also serve sides whose correlation is skipped in a block.
    const int across = R <= kMaxIntSide ? (R + 3) / 4 : 0;
    t.QuadCount = across * R;
    t.QuadOffsets.resize(static_cast<std::size_t>(t.QuadCount));
    t.QuadSource.assign(static_cast<std::size_t>(t.QuadCount) * 8 * 4, -1);
    for (int a = 0; a < across; ++a) {
      for (int b = 0; b < R; ++b) {
        const int v = 2 * b;
        t.QuadOffsets[static_cast<std::size_t>(a) * R + b] =
            8 * a * sp.ColStride + (v % t.Step) * sp.SubStride + v / t.Step;
      }
    }
    for (int k = 0; k < 8 && across > 0; ++k) {
      for (int i = 0; i < R; ++i) {
        for (int j = 0; j < R; ++j) {
          int sx = 0, sy = 0;
          IsometrySource(static_cast<std::uint8_t>(k + 1), m, i, j, sx, sy);
          const std::size_t w = (static_cast<std::size_t>(sx / 4) * R + sy) * 8 + static_cast<std::size_t>(k);
          t.QuadSource[w * 4 + static_cast<std::size_t>(sx % 4)] = i * R + j;
        }
      }
    }
    t.Rows.resize(static_cast<std::size_t>(t.Nx));
    CoarseTables(t, !t.Fft || within);
    // Only where a float sum can stray further than a half ulp at every term and the bounds
    // have their block sums.
    if (t.Coarse && R % kSumBands == 0 && R > 16 && static_cast<double>(n) <= kMaxPrunedTerms) {
      for (int k = 1; k <= 8; ++k) {
        for (int band = 0; band + 1 < kSumBands; ++band) {
          t.PrefixRects.push_back(IsometryRowsSource(static_cast<std::uint8_t>(k), R, (band + 1) * R / kSumBands));
        }
      }
    }
    return sides_.emplace(R, std::move(t)).first->second;
  }

  const DIMatrix& plane_;
  SearchParams params_;
  std::unique_ptr<BlockSearcher> reference_;
  Workers workers_;
  const fast::KernelSet* kernels_ = nullptr;
  int fewCandidates_ = kFewCandidates;

  std::vector<std::uint8_t> shrunk_;
  std::map<int, StepPlane> planes_;
  std::map<int, SideTables> sides_;
  std::unique_ptr<BoxSums> boxes_;

  // The blocks being scanned, reused so that their buffers keep their size.
  std::vector<std::unique_ptr<BlockScan>> scans_;
  std::vector<std::int64_t> exact_;  // exact sums of the block being correlated
  std::unique_ptr<FftCorrelator> correlator_;
  int fftMinSide_ = 0;
  FastTests tests_ = FastTests::Timed;
  SearchProgressFn progress_;
  std::thread::id caller_;
  double reported_ = -1.0;
  double phaseStart_ = 0.0, phaseSpan_ = 1.0;
  const double budgetAll_;  // what a budgeted block may spend one by one

  // What the threads of one scan share, each on a line of its own: they write some of them often.
  alignas(64) std::atomic<int> nextTile_{0};
  alignas(64) std::atomic<bool> cancelled_{false};
  std::chrono::steady_clock::time_point shareAt_{};  // when the calling thread last formed the scan's share
};

}  // namespace

double RangeRoundingDown(const std::uint8_t* range, int n) { return RangeAllowanceOf(range, n, false).Down; }

double RangeLaneDown(const std::uint8_t* range, int n, double threshold) {
  const RangeAllowance a = RangeAllowanceOf(range, n, true);
  return LaneDown(a.Lanes, threshold, a.Down);
}

std::unique_ptr<BlockSearcher> MakeFastSearcher(const DIMatrix& plane, const SearchParams& params,
                                                int threads, FastKernel kernel) {
  return MakeFastSearcher(plane, params, threads, kernel, 0);
}

std::unique_ptr<BlockSearcher> MakeFastSearcher(const DIMatrix& plane, const SearchParams& params,
                                                int threads, FastKernel kernel, int fftMinSide) {
  return MakeFastSearcher(plane, params, threads, kernel, fftMinSide, FastTests::Timed);
}

std::unique_ptr<BlockSearcher> MakeFastSearcher(const DIMatrix& plane, const SearchParams& params,
                                                int threads, FastKernel kernel, int fftMinSide, FastTests tests) {
  return std::make_unique<FastSearcher>(plane, params, threads, kernel, fftMinSide, tests);
}

std::unique_ptr<BlockSearcher> MakeFastSearcher(const DIMatrix& plane, const SearchParams& params,
                                                int threads) {
  return MakeFastSearcher(plane, params, threads, FastKernel::Auto);
}

bool FastSearchUsesAvx2() { return fast::Avx2Kernels() != nullptr; }

}  // namespace fic
