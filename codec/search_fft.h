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
  Split,   // the range and the plane in digits, the range in tiles: one correlation per piece
  Direct,  // plain integer loops: cheaper for few starts, or the last guard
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
  // How the last correlation was split: the width of the range's digits and of the plane's (9
  // for the whole value, else 4, 2 or 1 bits) and the range's tiles per axis; 0 for the integer
  // loops.
  int LastDigitBits() const { return lastBits_; }
  int LastPlaneBits() const { return lastPlaneBits_; }
  int LastTiles() const { return lastTiles_; }
  // Forces a route for tests and measurements; Whole and Split still fall back when their bound fails, and a forced
  // route is taken even where the integer loops would cost less. Split takes the cheapest split
  // with digits of at most `bits` bits for the range and `planeBits` for the plane (0: any) and
  // at least `tiles` tiles per axis.
  void ForceRoute(FftRoute route, int bits = 0, int planeBits = 0, int tiles = 1) {
    forced_ = route;
    forcedSet_ = true;
    forcedBits_ = bits;
    forcedPlaneBits_ = planeBits;
    forcedTiles_ = tiles;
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
  int forcedPlaneBits_ = 0;
  int forcedTiles_ = 1;
  int lastBits_ = 0;
  int lastPlaneBits_ = 0;
  int lastTiles_ = 0;
};

// How many of the four parity planes hold starts ix * step, iy * step (ix, iy < count): an even
// step keeps to the even one; each takes one inverse transform per isometry and piece.
int FftParityPlanes(int step, int count);

// Proven bound on the largest error of one correlation output computed through transforms of
// F x F points, for a kernel with the given 1- and 2-norms and a plane with the given 2-norm.
double FftCorrelationErrorBound(int F, double kernelL1, double kernelL2, double planeL2);

// Largest bound accepted: the outputs are integers, so any error below 1/2 rounds to the exact
// value; the margin is kept for the a-posteriori check, which falls back when an output lies
// farther than this from an integer.
constexpr double kMaxFftError = 0.25;

}  // namespace fic
