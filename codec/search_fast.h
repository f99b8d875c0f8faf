// A domain search that returns exactly the reference search's results, much faster.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>

#include "codec/model.h"
#include "codec/search.h"

namespace fic {

// Which inner loops the fast searcher runs; every choice gives the same results.
enum class FastKernel {
  Auto,   // the widest the processor supports
  Plain,  // portable vector code only
  Avx2,   // 256-bit loops; falls back to Plain where the processor lacks AVX2
  AvxVnni,  // 256-bit loops with byte dot products; falls back to Avx2, then Plain
  Avx512,   // 512-bit byte dot products; falls back to AvxVnni, Avx2, then Plain
};

// threads <= 1 searches on the calling thread only. The searcher keeps per-range-side tables
// of the plane, so it must not outlive the plane; one searcher serves one channel.
std::unique_ptr<BlockSearcher> MakeFastSearcher(const DIMatrix& plane, const SearchParams& params,
                                                int threads);
std::unique_ptr<BlockSearcher> MakeFastSearcher(const DIMatrix& plane, const SearchParams& params,
                                                int threads, FastKernel kernel);

// The dot products of a range side come from FFT correlation (codec/search_fft.h) rather than the
// integer lanes when the lanes' work would be clearly larger; sides above 256 always do.
// Blocks searched within Epsilon correlate only when the candidates the bounds leave would cost
// more one by one. fftMinSide > 0 instead uses correlation from that side up, for every block
// (results never depend on it).
std::unique_ptr<BlockSearcher> MakeFastSearcher(const DIMatrix& plane, const SearchParams& params,
                                                int threads, FastKernel kernel, int fftMinSide);

// Whether the rows of a block searched for the best match in the integer lanes take the tests
// before those lanes (the scaled grid tests and the bounds from block sums); every choice gives
// the same results.
enum class FastTests {
  Timed,   // where the thread's timing of the block's rows finds that they pay
  Always,
  Never,
};
std::unique_ptr<BlockSearcher> MakeFastSearcher(const DIMatrix& plane, const SearchParams& params,
                                                int threads, FastKernel kernel, int fftMinSide, FastTests tests);

// What the pruning test takes an exact dot product as, at most, of the reference's float sum of
// the same products: for a range of n pixels r (in the order of the float sums) and any domain
// of bytes d, the float sum of r d is at most the exact sum over this factor (0: no bound).
double RangeRoundingDown(const std::uint8_t* range, int n);
// The same for a float sum that reaches `threshold` (at least what the bounds take from side 64
// on, and mostly more): a factor d with d threshold at most the exact sum.
double RangeLaneDown(const std::uint8_t* range, int n, double threshold);

// The least float at or above v (FloatAtLeast) and the greatest at or below it (FloatAtMost),
// as the nearest float stepped once by std::nextafter where it lies on the wrong side, for any
// v (a NaN stays one). The step is one up or down in the float's bits, chosen without a branch:
// the tables take some ten million a side, and which way the cast rounds is a coin toss, which
// the branch mispredicted half the time. The cast gives +0 for v > 0 and -0 for v < 0, so a step
// off zero lands on the least subnormal of v's sign, as nextafter's does.
inline float FloatAtLeast(double v) {
  const float f = static_cast<float>(v);
  const auto bits = std::bit_cast<std::uint32_t>(f);
  const std::uint32_t step = static_cast<double>(f) < v ? 1u : 0u;
  return std::bit_cast<float>(bits >> 31 != 0 ? bits - step : bits + step);
}
inline float FloatAtMost(double v) {
  const float f = static_cast<float>(v);
  const auto bits = std::bit_cast<std::uint32_t>(f);
  const std::uint32_t step = static_cast<double>(f) > v ? 1u : 0u;
  return std::bit_cast<float>(bits >> 31 != 0 ? bits + step : bits - step);
}

// True when FastKernel::Auto picks the 256-bit loops on this processor.
bool FastSearchUsesAvx2();

}  // namespace fic
