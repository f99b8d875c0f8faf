// Inner loops of the fast domain search, in a portable and a 256-bit build.
#pragma once

#include <cstdint>
#include <vector>

namespace fic::fast {

// The set bits of v, counted without the instruction: the build targets processors that may
// lack it.
inline int CountBitsPlain(std::uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  return static_cast<int>((((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24);
}

#if defined(__x86_64__) || defined(__i386__)
// Asked once, before any search: a row of starts counts its candidates several times, and at
// side 512 the counts in software took 6 % of an encode.
inline const bool kCpuCountsBits = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("popcnt") != 0;
}();
#endif

// The set bits of v, in one instruction where the processor has it.
inline int CountBits(std::uint32_t v) {
#if defined(__x86_64__) || defined(__i386__)
  if (kCpuCountsBits) {
    std::uint32_t n;
    // Not the builtin: without the instruction in the build's target it becomes the plain count.
    __asm__("popcntl %1, %0" : "=r"(n) : "rm"(v) : "cc");
    return static_cast<int>(n);
  }
#endif
  return CountBitsPlain(v);
}

// Domain starts handled side by side: consecutive starts down one column of starts.
constexpr int kLanes = 32;
// The most rows of kLanes starts whose sums one call forms.
constexpr int kSumRows = 2;
// Lanes of one group of IntDotSome and of one unit of Dot: half a row.
constexpr int kGroupLanes = 16;

// Margins of the pruning bound (the proof stands in search_fast.cpp and at MakePruneFactors).
// Each covers a handful of double roundings (below 2^-53 each) with room to spare.
// Q = n^2 sumR2 - sumR^2 and the square num^2 / Den are taken this much (relative) on the safe side.
constexpr double kQuotientMargin = 0x1p-45;
// n^4 times this bounds the extended-precision rounding of the reference's error at its rounded
// s and o (n^2 M 2^-60 with M <= 2^19 n^2 (1 + |s|)^2).
constexpr double kErrorRounding = 0x1p-37;
// The threshold n^4 best^2 is raised by this (relative): the float roundings of the error and its
// root cannot bring a pruned candidate below best.
constexpr double kThresholdRaise = 0x1p-16;
// The pruning test takes no bound below this (a lower one is raised to it): its square would
// underflow the threshold's scale.
constexpr float kSmallestPruningError = 1e-15f;
// |s| <= |num| / Den (1 + kScaleSpread): the float roundings of s's inputs.
constexpr double kScaleSpread = 0x1p-20;
// The bound's constant c1 is lowered by this (relative) for its double roundings.
constexpr double kConstantMargin = 0x1p-48;
// Square roots formed in double are taken this much short.
constexpr double kRootMargin = 0x1p-50;
// The threshold on the float sum and the float-sum factor Down are taken this much short.
constexpr double kSumMargin = 0x1p-40;
// The per-start terms of the threshold are taken this much short.
constexpr double kTermMargin = 0x1p-30;
// The scale of the integer threshold is taken this much short.
constexpr double kIntegerMargin = 0x1p-22;
// The integer threshold is lowered by this before it is rounded up: more than its double
// roundings (below 2^-18 while its terms stay below 2^32; beyond that it is clamped anyway).
// With 2 and truncation instead, blocks of 2 took three times as many candidates to the
// reference's formulas.
constexpr double kLimitRounding = 0x1p-10;

// What the pruning thresholds of one block depend on (see search_fast.cpp for the bound).
struct PruneBound {
  double N2 = 0;         // n^2
  double SumR = 0;
  double QLow = 0;       // (n^2 sumR2 - sumR^2) lowered by the relative margin
  double Slack = 0;      // n^4 2^-37: covers the extended-precision rounding of the error
  double Threshold = 0;  // n^4 best^2, raised by the relative margin
  double Down = 1;       // at most 1 / (the largest float sum of an exact sum of 1)
};

// A start's threshold is sumD Alpha + min(ByRoot sqrtDen, ByCap Den) - 2; they change only
// with the bound, so a row search keeps them while its bound holds.
struct PruneFactors {
  double Alpha = 0, ByRoot = 0, ByCap = 0;
  double Beta = 0;  // Alpha + 128: the same test against the whole sum rather than raw
};

PruneFactors MakePruneFactors(const PruneBound& bound);

// What the pruning test of one row of candidates needs.
struct PruneArgs {
  const std::int32_t* Raw;  // [8][kLanes], isometry-major: sumRD - 128 sumD, exact
  const double* SumD;       // [kLanes]
  const double* Den;        // [kLanes] exact n^2 sumD2 - sumD^2
  const double* SqrtDen;    // [kLanes] a little below sqrt(Den) where Den > 0, else 0
  PruneFactors Factors;
};

// Dot products in integers: four domain pixels per 32-bit word (bytes, unsigned) against four
// range weights per word (bytes, signed: range - 128, 0 where a word has fewer than four pixels).
// Every isometry meets the same domain words, each with its own weights.
struct IntDotArgs {
  const std::uint32_t* Base = nullptr;  // the quad plane at the first start of the row
  const int* Off = nullptr;             // [Quads] word offsets
  const std::uint32_t* W = nullptr;     // [Quads][8] packed weights, isometry k at k
  int Quads = 0;
  // PairBound only: ExtraWords (at most kExtraWords) more words per lane, word j at
  // Extra[j][l], with the weight ExtraWeight[j] for every isometry.
  static constexpr int kExtraWords = 2;
  int ExtraWords = 0;
  const std::uint32_t* Extra[kExtraWords] = {};
  std::uint32_t ExtraWeight[kExtraWords] = {};
};

// The pair bound of a G x G grid (G = 4, 8 or 16) through the grid's two mirrors. The mirrors
// flip a (the first cell index) and b (the second); with the identity and both at once they form a
// group K of four whose orbits on the cells have four cells each, and every isometry's weights
// are those of one of two base isometries read through one element h of K. So each start's cell
// sums D are combined over their orbits into four parts, one per sign pattern chi of the mirrors
// (sums and differences of 16-bit halves, D^_chi(o) = sum over h of chi(h) D(h o)); the range's
// weights of each base alike (w^), once per block; and the dot product of every isometry is
//   sum_c w(h c) D(c) = (1/4) sum_chi chi(h) S_chi,   S_chi = sum over orbits o of w^_chi(o) D^_chi(o),
// four products per orbit and base instead of four per cell and isometry. Every step is exact
// in integers: the D^ and w^ fit 16 bits (MakeMirrorWeights checks the ranges) and the sums are
// taken modulo 2^32 with a final value of four times a dot product below 2^29.
struct MirrorWeights {
  bool Usable = false;  // the ranges hold; else the plain pair bound serves
  int G = 0;
  // [G^2 / 8 groups][8]: group (a, c), a < G / 2, c < G / 4, holds the orbits of cells (a, 2c) and
  // (a, 2c + 1) as low and high halves; slot j * 4 + chi: base j, sign pattern chi in the order
  // (+, +), (+, -), (-, +), (-, -) of the two mirrors.
  std::vector<std::uint32_t> Hat;
  // Taken off both halves of every D^ of pattern (+, +) so that it fits 16 bits (0 where it fits
  // as it is); Bias = Offset's half times the weights' sum puts it back.
  std::uint32_t Offset = 0;
  std::int32_t Bias = 0;
  std::int32_t Iso[8] = {};  // result slot j * 4 + h -> isometry (h: none, a, b, both flipped)
};

// The largest domain cell sum the mirrored form takes: its orbit sums must fit 16 bits.
constexpr std::int32_t kMostMirroredCell = 16383;

// The mirrored form of the pair bound's weights w ([G^2 / 2][8], as IntDotArgs::W) for domain
// cell sums up to maxD. Usable only where every step fits (see MirrorWeights).
MirrorWeights MakeMirrorWeights(int G, const std::uint32_t* w, std::int32_t maxD);
// Its Offset for domain cell sums up to maxD: it depends on nothing else.
std::uint32_t MirrorOffset(std::int32_t maxD);

// What the mirrored pair bound reads: the plain bound's arguments (the portable kernels take
// those, and the result is the same) and the mirrored weights.
struct MirrorArgs {
  IntDotArgs Dots;
  const MirrorWeights* Mirror = nullptr;
};

// The first scaled grid test down a column of rows, for as long as it drops every candidate of a
// row (see SkipDroppedRows in search_fast.cpp). Row r's words, and its start words, lie
// r * kLanes on from the first row's.
struct SkipArgs {
  MirrorArgs Test;             // at the first row
  std::int32_t Cut = 0;        // the same in every lane
  // Where HasSecond: the test a row takes next when the first leaves a lane of it, at the same
  // rows, with its own cut (the same in every lane).
  bool HasSecond = false;
  MirrorArgs Second;
  std::int32_t SecondCut = 0;
  int Rows = 0;                // rows from the first on
  int LastLanes = kLanes;      // lanes of the last of them
  const float* LeastRoot = nullptr;  // [Rows]: a row takes the test only where LeastRoot[r] >= Least
  double Least = 0.0;
  const std::uint32_t* Flat = nullptr;  // [Rows]: lanes of a flat domain
  bool DropFlat = false;       // the bound drops those lanes; else they keep their row
  // [Rows][kSkipPatternWords]: the first test's words as KernelSet::SkipPatterns forms them with
  // PatternOffset, or null. The same for every block of a side, so a column forms them once for
  // all the blocks it is searched for; a kernel takes the words where they are null or formed
  // with another offset than the block's.
  const std::uint32_t* Patterns = nullptr;
  std::uint32_t PatternOffset = 0;
};

// The words of one row's patterns (see SkipArgs::Patterns): two half rows of two groups of four
// patterns of sixteen lanes.
constexpr int kSkipGroupWords = 4 * 16;
constexpr int kSkipHalfWords = 2 * kSkipGroupWords;
constexpr int kSkipPatternWords = 2 * kSkipHalfWords;

// Where a skip stopped: the first row it does not drop wholly (Rows where it drops every row), and
// how many of its tests that row has taken: 1 or 2, keep[] holding what they left of its lanes;
// 0 where it cannot take them, keep[] holding its lanes.
struct SkipStop {
  int Row = 0;
  int Tests = 0;
};

// The rest of a row's dot products after the integer sums have covered the domain rows above a
// tail. The tail adds at most A Sd + B RootD to a sum of lane l (see SideTables::TailRow in
// search_fast.cpp); the isometries fall in groups that meet the same range pixels there, each
// with its own A and B. Both terms stay below 2^31 and are formed in double to within 2^-18, so
// the kernels take 2 more as their margin.
struct TailArgs {
  const float* SumD = nullptr;   // [kLanes] Sd, exact
  const float* RootD = nullptr;  // [kLanes] a float at least sqrt(m sum d^2 - Sd^2)
  double A[4] = {}, B[4] = {};   // per group
  int Group[8] = {};             // isometry k + 1's group
  const std::uint32_t* Keep = nullptr;  // [8] the candidates asked about
};

// A row of kLanes starts whose ordered float sums are wanted: for each unit whose bit is set in
// Which (bit 2 k + h: isometry k, lanes l from h kGroupLanes on, kGroupLanes of them),
// Out[k * kLanes + l] = sum over t of r[t] * Base[off[k][t] + l], one float rounding per
// addition, t ascending.
struct DotRow {
  const std::uint8_t* Base = nullptr;
  unsigned Which = 0;
  float* Out = nullptr;
};
// The most rows one call of KernelSet::Dot takes.
constexpr int kMostDotRows = 8;

struct KernelSet {
  // The ordered float sums of `count` rows (see DotRow) at once: a sum waits on each of its
  // additions, so the units of rows that need few of them go side by side. For the few
  // candidates whose float sum may round.
  void (*Dot)(const DotRow* rows, int count, const int* const off[8], const float* r, int n);
  // out[k][l] = exact sum over the words of the four byte products (wrapping 32-bit lanes).
  void (*IntDot8)(const IntDotArgs& args, std::int32_t* out);
  // The same sums for at least the groups of kGroupLanes lanes named in `groups` (bit 2 k + h:
  // isometry k, lanes h kGroupLanes onwards); every other sum is either left alone or formed.
  void (*IntDotSome)(const IntDotArgs& args, unsigned groups, std::int32_t* out);
  // keep[k] &= the lanes l where the exact sum over the words of the two products of signed
  // 16-bit halves (the domain's grid sums two to a word against the range's), and of Extra's
  // where given, reaches cut[l]. Returns the lanes left in any keep[k].
  std::uint32_t (*PairBound)(const IntDotArgs& args, const std::int32_t* cut, std::uint32_t* keep);
  // The same through the mirrored weights where args.Mirror is usable (see MirrorWeights);
  // cut[l] less the start words' part must lie within 32 bits.
  std::uint32_t (*PairBoundMirror)(const MirrorArgs& args, const std::int32_t* cut, std::uint32_t* keep);
  // PairBound(Mirror) on each row of args in turn, from the first, where the row's LeastRoot
  // allows, with a flat lane kept or dropped as DropFlat says; a row the first test leaves a lane
  // of then takes the second (where there is one and no flat lane stays).
  SkipStop (*SkipRows)(const SkipArgs& args, std::uint32_t* keep);
  // The patterns of `rows` rows of a 4 x 4 grid's words from base (word offsets off, as
  // IntDotArgs::Off) for SkipArgs::Patterns, with MirrorWeights::Offset `offset`; null where
  // SkipRows takes the words only.
  void (*SkipPatterns)(const std::uint32_t* base, const int* off, std::uint32_t offset, int rows, std::uint32_t* out);
  // Ordered float sums of v and v*v over base[off[t] + l], for the rows * kLanes lanes l of
  // 1 to kSumRows consecutive rows of starts; only those of v*v where sum is null.
  void (*Sums)(const std::uint8_t* base, const int* off, int n, int rows, float* sum, float* sum2);
  // Bit l of need[k] is clear when candidate (lane l, isometry k + 1) provably cannot be
  // accepted; where Den == 0 the bits mean nothing.
  void (*Prune)(const PruneArgs& args, std::uint32_t* need);
  // Whether some candidate named in tail.Keep could pass the test above once the tail's part of
  // its dot product is added to Raw (see TailArgs); left[k]: those of tail.Keep[k] that could.
  bool (*Reaches)(const PruneArgs& args, const TailArgs& tail, std::uint32_t* left);
};

const KernelSet& PlainKernels();
// Null when the processor lacks AVX2 or FMA (every processor with AVX2 so far has both).
const KernelSet* Avx2Kernels();
// 256-bit loops whose integer dot products use the AVX-VNNI byte instruction; null without it (or
// without what Avx2Kernels needs).
const KernelSet* VnniKernels();
// The same with 512-bit integer dot products (AVX-512 VNNI); null without them.
const KernelSet* Avx512Kernels();

}  // namespace fic::fast
