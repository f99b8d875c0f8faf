// The fast domain search. It returns exactly what the reference search returns:
//
// * A shrunk domain pixel at start (x, y) is S[x + 2a][y + 2b] of one plane S of 2x2 floors, so
//   no block is ever copied; the per-start sums (sumD, sumD2, denominator) depend on the start and
//   the range side only and are kept per side for the channel.
// * Each start's sums are formed lane by lane in the reference order with one float rounding per
//   addition; products of two bytes are exact in float, so every lane adds bit-identical terms.
// * The dot products of range and domain are first formed exactly in integers (four byte products
//   per 32-bit lane, range less 128 as signed bytes). The terms are non-negative integers, so
//   below 2^24 every partial float sum is exact and the float sum is the integer; above, it lies
//   within a factor 1 + gamma_n of it. The pruning bound below uses that interval, and only a
//   surviving candidate above 2^24 gets the ordered float sum.
// * The reference result is: the first candidate in scan order with s >= 0 and error <= Epsilon,
//   else the smallest error among those with s >= 0, the earliest on ties. Dropping a candidate
//   whose error is no smaller than that of an accepted earlier one never changes it, and neither
//   does splitting the scan into columns of starts searched apart and merged in order.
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
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "codec/block_ops.h"
#include "codec/fit.h"
#include "codec/search_fast_kernel.h"
#include "codec/search_fft.h"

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
// Below this much work per block a search runs on the calling thread.
constexpr double kParallelWork = 1 << 18;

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
// 128 sumD. The sums stay below 2^53 (255 * 255 * 16384^2 < 2^44), so they are exact in double,
// and the threshold's double roundings at that size stay far below the 2 it is lowered by.
void PruneWide(const std::int64_t* sums, const fast::PruneArgs& a, std::uint32_t* need) {
  for (int k = 0; k < 8; ++k) need[k] = 0;
  for (int l = 0; l < kLanes; ++l) {
    const double den = a.Den[l];
    double limit = -INFINITY;  // where Den <= 0 every candidate is needed
    if (den > 0.0) {
      limit = std::floor(a.SumD[l] * a.Factors.Beta +
                         std::min(a.Factors.ByRoot * a.SqrtDen[l], a.Factors.ByCap * den) - 2.0);
    }
    for (int k = 0; k < 8; ++k) {
      if (static_cast<double>(sums[k * kLanes + l]) >= limit) need[k] |= std::uint32_t{1} << l;
    }
  }
}

// Whether correlation beats the integer lanes for a block of side R: the lanes do starts^2 * 8 * R^2
// byte products, the correlation about 40 transforms of (N / 2)^2 points, each point (times the
// log of the size) costing some kTransformPointCost byte products (measured with 512-bit byte
// products against FFTW's measured plans on sides 512 and 1024). The lanes keep a margin, since
// they also stop early at Epsilon.
bool CorrelationPays(int N, int R, int starts) {
  constexpr double kTransformPointCost = 60.0;
  constexpr double kTransformsPerBlock = 40.0;
  constexpr double kLaneMargin = 1.2;
  const double F2 = static_cast<double>(N / 2) * (N / 2);
  const double lanes = static_cast<double>(starts) * starts * 8.0 * R * R;
  const double transforms = kTransformsPerBlock * F2 * std::log2(F2) * kTransformPointCost;
  return lanes > kLaneMargin * transforms;
}

// Threads kept for the searcher's life; Run executes a job on all of them and the caller.
class Workers {
 public:
  explicit Workers(int helpers) {
    for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  int Helpers() const { return static_cast<int>(threads_.size()); }

  // The job must not throw.
  void Run(const std::function<void()>& job) {
    if (threads_.empty()) {
      job();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &job;
      busy_ = static_cast<int>(threads_.size());
      ++generation_;
    }
    wake_.notify_all();
    job();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    job_ = nullptr;
  }

 private:
  void Loop() {
    std::uint64_t seen = 0;
    for (;;) {
      const std::function<void()>* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        job = job_;
      }
      (*job)();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
      }
      done_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void()>* job_ = nullptr;
  int busy_ = 0;
  std::uint64_t generation_ = 0;
  bool stop_ = false;
};

// S re-laid for one start step st: S[u][v] sits at u * ColStride + (v % st) * SubStride + v / st,
// so the starts y = iy * st of one column follow each other in memory.
struct StepPlane {
  int ColStride = 0;
  int SubStride = 0;
  std::vector<float> Data;
  // At the same index: the bytes S[u][v], S[u + 2][v], S[u + 4][v], S[u + 6][v] (0 past the edge).
  std::vector<std::uint32_t> Quads;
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
  // A float sum of the dot product is at most its exact value over this.
  double RoundingDown = 1.0;
  bool Fft = false;  // the dot products come from the correlator, not the integer lanes
  std::vector<float> SumD, SumD2, DenF;
  std::vector<double> SumDd, Den, SqrtDen;
  std::vector<std::uint32_t> Flat;  // per row of kLanes starts: bit l where Den == 0
};

class FastSearcher final : public BlockSearcher {
 public:
  FastSearcher(const DIMatrix& plane, const SearchParams& params, int threads, FastKernel kernel,
               int fftMinSide)
      : plane_(plane),
        params_(params),
        reference_(MakeReferenceSearcher(plane, params)),
        workers_(threads > 1 ? threads - 1 : 0),
        fftMinSide_(fftMinSide) {
    const fast::KernelSet* wide = nullptr;
    if (kernel == FastKernel::Auto || kernel == FastKernel::Avx512) wide = fast::Avx512Kernels();
    if (wide == nullptr && kernel != FastKernel::Plain && kernel != FastKernel::Avx2) {
      wide = fast::VnniKernels();
    }
    if (wide == nullptr && kernel != FastKernel::Plain) wide = fast::Avx2Kernels();
    kernels_ = wide != nullptr ? wide : &fast::PlainKernels();
  }

  void SetProgress(SearchProgressFn progress) override { progress_ = std::move(progress); }

  BlockMatch Search(int X, int Y, int R) override {
    const int N = plane_.Side();
    // Cases outside the fast path's assumptions: an Epsilon that ends the scan after the first
    // candidate whatever it is, and sides the reference itself cannot handle.
    if (!(static_cast<double>(kNoMatchError) > params_.Epsilon) || R < 2 || R > kMaxFastSide ||
        N - 2 * R + 1 < 1) {
      return reference_->Search(X, Y, R);
    }
    if (CancelRequested(params_)) throw Cancelled();

    caller_ = std::this_thread::get_id();
    reported_ = -1.0;
    const SideTables& side = Tables(R);
    Prepare(X, Y, R);
    if (side.Fft) Correlate(side);

    const int nx = side.Nx;
    columns_.assign(static_cast<std::size_t>(nx), BlockMatch{});
    columnBest_ = std::vector<std::atomic<float>>(static_cast<std::size_t>(nx));
    for (auto& b : columnBest_) b.store(kNoMatchError, std::memory_order_relaxed);
    nextColumn_.store(0);
    firstDone_.store(nx);
    cancelled_.store(false);

    const double work = side.Fft ? static_cast<double>(nx) * side.NyPad * 8.0
                                 : static_cast<double>(nx) * side.NyPad * 8.0 * R * R;
    auto job = [&] { ColumnLoop(side); };
    if (work < kParallelWork || workers_.Helpers() == 0) {
      job();
    } else {
      workers_.Run(job);
    }
    if (cancelled_.load()) throw Cancelled();

    BlockMatch best;
    for (int ix = 0; ix < nx; ++ix) {
      const BlockMatch& c = columns_[static_cast<std::size_t>(ix)];
      if (c.Error <= params_.Epsilon) return c;
      if (c.Error < best.Error) best = c;
    }
    return best;
  }

 private:
  // Per-block data shared by the column searches.
  void Prepare(int X, int Y, int R) {
    const DIMatrix range = CopyRange(plane_, X, Y, R);
    sumR_ = BlockSum(range);
    sumR2_ = BlockSumOfSquares(range);
    r_.resize(static_cast<std::size_t>(R) * R);
    for (int i = 0; i < R; ++i) {
      for (int j = 0; j < R; ++j) r_[static_cast<std::size_t>(i) * R + j] = range[i][j];
    }
    const SideTables& side = sides_.at(R);
    rangeBytes_.resize(r_.size());
    for (std::size_t t = 0; t < r_.size(); ++t) rangeBytes_[t] = static_cast<std::uint8_t>(r_[t]);
    weights_.assign(static_cast<std::size_t>(8) * side.QuadCount, 0u);
    for (std::size_t w = 0; w < weights_.size(); ++w) {
      std::uint32_t packed = 0;
      for (int e = 0; e < 4; ++e) {
        const int t = side.QuadSource[w * 4 + static_cast<std::size_t>(e)];
        // r - 128 as a signed byte; a missing pixel weighs 0.
        const std::uint32_t b = t < 0 ? 0u : (static_cast<std::uint32_t>(r_[static_cast<std::size_t>(t)]) ^ 0x80u);
        packed |= b << (8 * e);
      }
      weights_[w] = packed;
    }
    // Where Den == 0 the scale is 0 and the error does not depend on the domain at all.
    flatO_ = FitOffset(R, 0.0f, 0.0f, sumR_);
    flatError_ = RmsError(CollageError(R, 0.0f, flatO_, 0.0f, 0.0f, 0.0f, sumR_, sumR2_));
    n2_ = static_cast<double>(R) * R;
    const double q = ExactDenominator(R, sumR_, sumR2_);
    qLow_ = q - std::fabs(q) * 0x1p-45;
    slack_ = n2_ * n2_ * 0x1p-37;
  }

  // Shares of one block's search reported as progress: the side's tables, the correlation, the
  // scan.
  static constexpr double kTablesShare = 0.4, kCorrelationEnd = 0.9;

  // Reports on the calling thread only, and only steps of at least 1 %.
  void ReportProgress(int R, double done) {
    if (!progress_ || std::this_thread::get_id() != caller_) return;
    if (done < reported_ + 0.01 && done < 1.0) return;
    reported_ = done;
    progress_(R, done);
  }

  void Correlate(const SideTables& side) {
    if (!correlator_) correlator_ = std::make_unique<FftCorrelator>(plane_, workers_.Helpers() + 1);
    fftRaw_.assign(static_cast<std::size_t>(side.Nx) * 8 * side.NyPad, 0);
    FftRequest request;
    request.R = side.R;
    request.Step = side.Step;
    request.Count = side.Nx;
    request.Range = rangeBytes_.data();
    const bool finished = correlator_->Correlate(
        request, fftRaw_.data(), static_cast<std::size_t>(side.NyPad),
        [this](const std::function<void()>& job) { workers_.Run(job); },
        [this] { return CancelRequested(params_); },
        [&](double done) { ReportProgress(side.R, kTablesShare + (kCorrelationEnd - kTablesShare) * done); });
    if (!finished) throw Cancelled();
  }

  void ColumnLoop(const SideTables& side) {
    for (;;) {
      const int ix = nextColumn_.fetch_add(1);
      if (ix >= side.Nx) return;
      if (side.Fft) ReportProgress(side.R, kCorrelationEnd + (1.0 - kCorrelationEnd) * ix / side.Nx);
      if (ix > firstDone_.load(std::memory_order_relaxed)) return;
      if (CancelRequested(params_)) {
        cancelled_.store(true);
        return;
      }
      SearchColumn(side, ix);
    }
  }

  // Scans the starts x = ix * step in reference order; stops at its first match within Epsilon.
  void SearchColumn(const SideTables& side, int ix) {
    const int R = side.R;
    const int n = R * R;
    const int step = side.Step;
    const int ny = side.Nx;
    const StepPlane& sp = *side.Plane;
    const std::uint16_t x = static_cast<std::uint16_t>(ix * step);
    const int* off[8];
    for (int k = 0; k < 8; ++k) off[k] = side.Offsets.data() + static_cast<std::size_t>(k) * n;

    alignas(64) float sumRD[8 * kLanes];
    alignas(64) std::int32_t raw[8 * kLanes];
    alignas(64) std::int64_t wide[8 * kLanes];  // exact sums, sides above kMaxIntSide
    const bool isWide = R > kMaxIntSide;
    fast::IntDotArgs intArgs;
    intArgs.Off = side.QuadOffsets.data();
    intArgs.W = weights_.data();
    intArgs.Quads = side.QuadCount;
    fast::PruneFactors factors;
    float factorsBound = std::numeric_limits<float>::quiet_NaN();  // matches no bound
    BlockMatch best;
    std::atomic<float>& published = columnBest_[static_cast<std::size_t>(ix)];

    // Any accepted candidate of an earlier column bounds what can still matter here; a snapshot
    // taken once per column is enough.
    float earlier = kNoMatchError;
    for (int i = 0; i < ix; ++i) {
      earlier = std::min(earlier, columnBest_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed));
    }
    for (int iy0 = 0; iy0 < ny; iy0 += kLanes) {
      if (ix > firstDone_.load(std::memory_order_relaxed)) return;
      if (CancelRequested(params_)) {
        cancelled_.store(true);
        return;
      }
      const int lanes = std::min(kLanes, ny - iy0);
      const std::uint32_t laneMask = lanes < kLanes ? (std::uint32_t{1} << lanes) - 1 : ~std::uint32_t{0};
      const std::size_t at = static_cast<std::size_t>(ix) * side.NyPad + iy0;
      const std::size_t planeAt = static_cast<std::size_t>(x) * sp.ColStride + iy0;
      if (side.Fft) {
        for (int k = 0; k < 8; ++k) {
          const std::int64_t* src = fftRaw_.data() + (static_cast<std::size_t>(ix) * 8 + k) * side.NyPad + iy0;
          if (isWide) {
            std::copy(src, src + kLanes, wide + k * kLanes);
          } else {
            // What the integer lanes hold: the sum less 128 sumD (exact: sumD < 2^24 here).
            for (int l = 0; l < kLanes; ++l) {
              raw[k * kLanes + l] = static_cast<std::int32_t>(
                  src[l] - 128 * static_cast<std::int64_t>(side.SumD[at + static_cast<std::size_t>(l)]));
            }
          }
        }
      } else {
        intArgs.Base = sp.Quads.data() + planeAt;
        kernels_->IntDot8(intArgs, raw);
      }
      const float bound = std::min(best.Error, earlier);
      if (!(bound == factorsBound)) {
        fast::PruneBound pb;
        pb.N2 = n2_;
        pb.SumR = sumR_;
        pb.QLow = qLow_;
        pb.Slack = slack_;
        pb.Down = side.RoundingDown;
        pb.Threshold = bound >= 1e-15f ? static_cast<double>(bound) * bound * n2_ * n2_ * (1.0 + 0x1p-16)
                                       : std::numeric_limits<double>::infinity();
        factors = fast::MakePruneFactors(pb);
        factorsBound = bound;
      }
      fast::PruneArgs args;
      args.Raw = raw;
      args.SumD = side.SumDd.data() + at;
      args.Den = side.Den.data() + at;
      args.SqrtDen = side.SqrtDen.data() + at;
      args.Factors = factors;
      std::uint32_t need[8];
      if (isWide) {
        PruneWide(wide, args, need);
      } else {
        kernels_->Prune(args, need);
      }
      const std::uint32_t flat = side.Flat[at / kLanes];

      std::uint32_t open = flat;
      for (int k = 0; k < 8; ++k) {
        need[k] &= laneMask & ~flat;
        open |= need[k];
        // The exact sum is raw + 128 sumD. Below 2^24 every partial float sum is an exact
        // integer, so the float sum is that value; above, the ordered float sum is formed.
        bool big = false;
        for (std::uint32_t m = need[k]; m != 0; m &= m - 1) {
          const int l = __builtin_ctz(m);
          const double exact =
              isWide ? static_cast<double>(wide[k * kLanes + l])
                     : static_cast<double>(raw[k * kLanes + l]) +
                           128.0 * static_cast<double>(side.SumD[at + static_cast<std::size_t>(l)]);
          big = big || exact >= 0x1p24;
          sumRD[k * kLanes + l] = static_cast<float>(exact);
        }
        if (big) kernels_->Dot1(sp.Data.data() + planeAt, off[k], r_.data(), n, sumRD + k * kLanes);
      }
      open &= laneMask;
      while (open != 0) {
        const int l = __builtin_ctz(open);
        open &= open - 1;
        const std::size_t si = at + static_cast<std::size_t>(l);
        const std::uint16_t y = static_cast<std::uint16_t>((iy0 + l) * step);
        if ((flat >> l) & 1) {
          // Every isometry gives the same error here, so only the first can be accepted.
          if (flatError_ < best.Error) {
            best = {flatError_, 0.0f, flatO_, x, y, 1};
            published.store(best.Error, std::memory_order_relaxed);
            if (best.Error <= params_.Epsilon) return Finish(ix, best);
          }
          continue;
        }
        const float denF = side.DenF[si];
        const float sumD = side.SumD[si];
        const float sumD2 = side.SumD2[si];
        for (int k = 0; k < 8; ++k) {
          if (((need[k] >> l) & 1) == 0) continue;
          const float rd = sumRD[k * kLanes + l];
          const float s = FitScale(R, denF, sumD, rd, sumR_);
          const float o = FitOffset(R, s, sumD, sumR_);
          const float error = RmsError(CollageError(R, s, o, sumD, sumD2, rd, sumR_, sumR2_));
          if (error < best.Error && s >= 0.0f) {
            best = {error, s, o, x, y, static_cast<std::uint8_t>(k + 1)};
            published.store(best.Error, std::memory_order_relaxed);
            if (best.Error <= params_.Epsilon) return Finish(ix, best);
          }
        }
      }
    }
    columns_[static_cast<std::size_t>(ix)] = best;
  }

  void Finish(int ix, const BlockMatch& match) {
    columns_[static_cast<std::size_t>(ix)] = match;
    int seen = firstDone_.load();
    while (ix < seen && !firstDone_.compare_exchange_weak(seen, ix)) {
    }
  }

  const StepPlane& Plane(int step) {
    auto it = planes_.find(step);
    if (it != planes_.end()) return it->second;
    if (shrunk_.empty()) BuildShrunk();
    const int M = plane_.Side() - 1;  // side of S
    StepPlane sp;
    sp.SubStride = (M + step - 1) / step + kLanes + 8;
    sp.ColStride = sp.SubStride * step;
    sp.Data.assign(static_cast<std::size_t>(sp.ColStride) * M, 0.0f);
    for (int u = 0; u < M; ++u) {
      float* col = sp.Data.data() + static_cast<std::size_t>(u) * sp.ColStride;
      const float* src = shrunk_.data() + static_cast<std::size_t>(u) * M;
      for (int v = 0; v < M; ++v) col[(v % step) * sp.SubStride + v / step] = src[v];
    }
    sp.Quads.assign(sp.Data.size(), 0u);
    for (int u = 0; u < M; ++u) {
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

  // S[u][v] = floor of the mean of the 2x2 pixels at (u, v), for every u, v.
  void BuildShrunk() {
    const int N = plane_.Side();
    const int M = N - 1;
    shrunk_.assign(static_cast<std::size_t>(M) * M, 0.0f);
    for (int u = 0; u < M; ++u) {
      const std::uint8_t* c0 = plane_[u];
      const std::uint8_t* c1 = plane_[u + 1];
      float* dst = shrunk_.data() + static_cast<std::size_t>(u) * M;
      for (int v = 0; v < M; ++v) {
        const unsigned sum = c0[v] + c1[v] + c0[v + 1] + c1[v + 1];
        dst[v] = static_cast<float>(sum >> 2);
      }
    }
  }

  const SideTables& Tables(int R) {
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
    t.Offsets.resize(static_cast<std::size_t>(8) * n);
    for (int k = 1; k <= 8; ++k) {
      for (int i = 0; i < R; ++i) {
        for (int j = 0; j < R; ++j) {
          int sx = 0, sy = 0;
          IsometrySource(static_cast<std::uint8_t>(k), m, i, j, sx, sy);
          const int v = 2 * sy;
          t.Offsets[static_cast<std::size_t>(k - 1) * n + i * R + j] =
              2 * sx * sp.ColStride + (v % t.Step) * sp.SubStride + v / t.Step;
        }
      }
    }

    t.Fft = R > kMaxIntSide || (fftMinSide_ > 0 ? R >= fftMinSide_ : CorrelationPays(plane_.Side(), R, t.Nx));
    const int across = t.Fft ? 0 : (R + 3) / 4;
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
    for (int k = 0; k < 8 && !t.Fft; ++k) {
      for (int i = 0; i < R; ++i) {
        for (int j = 0; j < R; ++j) {
          int sx = 0, sy = 0;
          IsometrySource(static_cast<std::uint8_t>(k + 1), m, i, j, sx, sy);
          const std::size_t w = (static_cast<std::size_t>(sx / 4) * R + sy) * 8 + static_cast<std::size_t>(k);
          t.QuadSource[w * 4 + static_cast<std::size_t>(sx % 4)] = i * R + j;
        }
      }
    }
    // Recursive float summation of n non-negative exact terms errs by at most gamma_n times the
    // exact sum, gamma_n = n u / (1 - n u), u = 2^-24; below 2^24 in total it is exact. The
    // 2^-40 covers the double roundings of the factor and of its use. Beyond kMaxPrunedTerms
    // terms the float sums may stray too far for the bound's constants: a factor of 0 keeps every
    // candidate.
    if (static_cast<double>(n) > kMaxPrunedTerms) {
      t.RoundingDown = 0.0;
    } else if (R > 16) {
      const double nu = static_cast<double>(n) * 0x1p-24;
      t.RoundingDown = 1.0 / (1.0 + nu / (1.0 - nu)) * (1.0 - 0x1p-40);
    }

    const std::size_t total = static_cast<std::size_t>(t.Nx) * t.NyPad;
    t.SumD.assign(total, 0.0f);
    t.SumD2.assign(total, 0.0f);
    t.DenF.assign(total, 0.0f);
    t.Den.assign(total, 0.0);
    t.SqrtDen.assign(total, 0.0);
    t.SumDd.assign(total, 0.0);
    t.Flat.assign(total / kLanes, 0u);
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    auto job = [&] {
      for (int ix; (ix = next.fetch_add(1)) < t.Nx;) {
        if (CancelRequested(params_)) {
          stop.store(true);
          return;
        }
        if (t.Fft || n > kLargeRowTerms) ReportProgress(R, kTablesShare * ix / t.Nx);
        const float* colBase = sp.Data.data() + static_cast<std::size_t>(ix) * t.Step * sp.ColStride;
        for (int iy0 = 0; iy0 < t.NyPad; iy0 += kLanes) {
          // A row of a large side takes milliseconds; a column may take seconds.
          if (n > kLargeRowTerms && CancelRequested(params_)) {
            stop.store(true);
            return;
          }
          const std::size_t at = static_cast<std::size_t>(ix) * t.NyPad + iy0;
          kernels_->Sums(colBase + iy0, t.Offsets.data(), n, t.SumD.data() + at, t.SumD2.data() + at);
          for (int l = 0; l < kLanes; ++l) {
            const float sd = t.SumD[at + l], sd2 = t.SumD2[at + l];
            t.DenF[at + l] = FitDenominator(R, sd, sd2);
            const double den = ExactDenominator(R, sd, sd2);
            t.Den[at + l] = den;
            t.SqrtDen[at + l] = den > 0.0 ? std::sqrt(den) * (1.0 - 0x1p-50) : 0.0;
            t.SumDd[at + l] = sd;
            if (den == 0.0) t.Flat[at / kLanes] |= std::uint32_t{1} << l;
          }
        }
      }
    };
    if (static_cast<double>(total) * n < kParallelWork) {
      job();
    } else {
      workers_.Run(job);
    }
    if (stop.load()) throw Cancelled();
    return sides_.emplace(R, std::move(t)).first->second;
  }

  const DIMatrix& plane_;
  SearchParams params_;
  std::unique_ptr<BlockSearcher> reference_;
  Workers workers_;
  const fast::KernelSet* kernels_ = nullptr;

  std::vector<float> shrunk_;
  std::map<int, StepPlane> planes_;
  std::map<int, SideTables> sides_;

  // The block being searched.
  std::vector<float> r_;
  std::vector<std::uint32_t> weights_;  // [QuadCount][8] packed signed bytes
  std::vector<std::uint8_t> rangeBytes_;
  // Exact sums from the correlator: [column][isometry][start in column, padded]
  std::vector<std::int64_t> fftRaw_;
  std::unique_ptr<FftCorrelator> correlator_;
  int fftMinSide_ = 0;
  SearchProgressFn progress_;
  std::thread::id caller_;
  double reported_ = -1.0;
  float sumR_ = 0, sumR2_ = 0, flatO_ = 0, flatError_ = 0;
  double n2_ = 0, qLow_ = 0, slack_ = 0;

  // Column results of the block being searched.
  std::vector<BlockMatch> columns_;
  std::vector<std::atomic<float>> columnBest_;
  std::atomic<int> nextColumn_{0};
  std::atomic<int> firstDone_{0};  // earliest column that ended on a match within Epsilon
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<BlockSearcher> MakeFastSearcher(const DIMatrix& plane, const SearchParams& params,
                                                int threads, FastKernel kernel) {
  return std::make_unique<FastSearcher>(plane, params, threads, kernel, 0);
}

std::unique_ptr<BlockSearcher> MakeFastSearcher(const DIMatrix& plane, const SearchParams& params,
                                                int threads, FastKernel kernel, int fftMinSide) {
  return std::make_unique<FastSearcher>(plane, params, threads, kernel, fftMinSide);
}

std::unique_ptr<BlockSearcher> MakeFastSearcher(const DIMatrix& plane, const SearchParams& params,
                                                int threads) {
  return MakeFastSearcher(plane, params, threads, FastKernel::Auto);
}

bool FastSearchUsesAvx2() { return fast::Avx2Kernels() != nullptr; }

}  // namespace fic
