// The straightforward exhaustive domain search: one shrink per start, one turned copy and one
// dot product per candidate. Faster searchers must give exactly its results.
#include "codec/block_ops.h"
#include "codec/fit.h"
#include "codec/search.h"

namespace fic {

BlockMatch ReferenceCandidate(const DIMatrix& range, float sumR, float sumR2, const StartDomain& start, std::uint8_t k,
                              DIMatrix& turned) {
  const int R = range.Side();
  TransformBlock(start.Domain, k, turned);
  const float sumRD = BlockDot(range, turned);
  const float s = start.Den == 0.0f ? 0.0f : FitScale(R, start.Den, start.SumD, sumRD, sumR);
  const float o = FitOffset(R, s, start.SumD, sumR);
  const float error = RmsError(CollageError(R, s, o, start.SumD, start.SumD2, sumRD, sumR, sumR2));
  return {error, s, o, start.X, start.Y, k};
}

namespace {

// A start's shrunk domain and its sums (the fast search forms them on many threads at once).
StartDomain ShrinkStart(const DIMatrix& plane, int x, int y, int R) {
  StartDomain start;
  start.X = static_cast<std::uint16_t>(x);
  start.Y = static_cast<std::uint16_t>(y);
  start.Domain = ShrinkDomain(x, y, R, plane);
  start.SumD = BlockSum(start.Domain);
  start.SumD2 = BlockSumOfSquares(start.Domain);
  start.Den = FitDenominator(R, start.SumD, start.SumD2);
  return start;
}

class ReferenceSearcher final : public BlockSearcher {
 public:
  ReferenceSearcher(const DIMatrix& plane, const SearchParams& params)
      : plane_(plane), params_(params) {}

  BlockMatch Search(int X, int Y, int R) override {
    const DIMatrix range = CopyRange(plane_, X, Y, R);
    const float sumR = BlockSum(range);
    const float sumR2 = BlockSumOfSquares(range);
    const int step = DomainStep(params_.DomainScheme, params_.Spacing, R);
    const int starts = DomainStartCount(plane_.Side(), R, step);

    BlockMatch best;
    DIMatrix turned;
    for (int ix = 0; ix < starts; ++ix) {
      for (int iy = 0; iy < starts; ++iy) {
        const StartDomain start = ShrinkStart(plane_, ix * step, iy * step, R);
        for (std::uint8_t k = 1; k <= 8; ++k) {
          // Asked at every candidate: the eight of one start of a block of 4096 take a third of a
          // second.
          if (CancelRequested(params_)) throw Cancelled();
          if (TakeCandidate(best, ReferenceCandidate(range, sumR, sumR2, start, k, turned), params_.Epsilon)) {
            return best;
          }
        }
      }
    }
    return best;
  }

 private:
  // Held by reference: the plane must outlive the searcher.
  const DIMatrix& plane_;
  SearchParams params_;
};

}  // namespace

std::unique_ptr<BlockSearcher> MakeReferenceSearcher(const DIMatrix& plane,
                                                     const SearchParams& params) {
  return std::make_unique<ReferenceSearcher>(plane, params);
}

}  // namespace fic
