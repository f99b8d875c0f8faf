// Exact dot products of one range block with every shrunk domain block of a plane at once, by
// correlation through FFTW.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "codec/model.h"

namespace fic {

struct FftRequest {
  int R = 0;       // range side
  int Step = 1;    // domain step; starts are ix * Step, iy * Step for ix, iy < Count
  int Count = 0;   // starts per axis
  const std::uint8_t* Range = nullptr;  // R * R pixels, (i, j) at i * R + j
};

// Runs the job on every thread of a pool at once, the calling thread included, and returns
// when all are done. The job must not throw.
using RunEverywhere = std::function<void(const std::function<void()>&)>;

// How the exact sums were obtained, for tests and measurements.
enum class FftRoute {
  Whole,   // one correlation per isometry
  Split,   // the range in digits of 4, 2 or 1 bits, one correlation each
  Direct,  // the proven bound failed for both: plain integer loops
};

class FftCorrelator {
 public:
  // threads: how many threads the RunEverywhere given to Correlate runs the job on.
  FftCorrelator(const DIMatrix& plane, int threads);
  ~FftCorrelator();
  FftCorrelator(const FftCorrelator&) = delete;
  FftCorrelator& operator=(const FftCorrelator&) = delete;

  // out[(ix * 8 + k - 1) * stride + iy] = sum over i, j of range[i][j] times pixel (i, j) of
  // isometry k of the shrunk domain block at (ix * Step, iy * Step): exact. cancelled is asked
  // between transforms on every thread; progress (share done, 0..1) runs on the calling thread.
  // Returns false when cancelled (out is then incomplete).
  bool Correlate(const FftRequest& request, std::int64_t* out, std::size_t stride,
                 const RunEverywhere& run, const std::function<bool()>& cancelled,
                 const std::function<void(double)>& progress);

  FftRoute LastRoute() const { return lastRoute_; }
  // The width of the range's digits in the last correlation: 9 for the whole value, 4, 2 or 1
  // bits when split, 0 for the integer loops.
  int LastDigitBits() const { return lastBits_; }
  // Forces a route for tests; Whole and Split still fall back when their bound fails. Split
  // starts from digits of at most `bits` bits (4, 2 or 1; 0: the widest the bound accepts).
  void ForceRoute(FftRoute route, int bits = 0) {
    forced_ = route;
    forcedSet_ = true;
    forcedBits_ = bits;
  }

  // Bytes held for a plane of side N with the given thread count (transforms and tables).
  static std::size_t MemoryFor(int N, int threads);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  FftRoute lastRoute_ = FftRoute::Whole;
  FftRoute forced_ = FftRoute::Whole;
  bool forcedSet_ = false;
  int forcedBits_ = 0;
  int lastBits_ = 0;
};

// Proven bound on the largest error of one correlation output computed through transforms of
// F x F points, for a kernel with the given 1- and 2-norms and a plane with the given 2-norm.
double FftCorrelationErrorBound(int F, double kernelL1, double kernelL2, double planeL2);

// Largest bound accepted: the outputs are integers, so any error below 1/2 rounds to the exact
// value; the margin is kept for the a-posteriori check, which falls back when an output lies
// farther than this from an integer.
constexpr double kMaxFftError = 0.25;

}  // namespace fic
