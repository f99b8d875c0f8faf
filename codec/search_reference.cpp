// The straightforward exhaustive domain search: one shrink per start, one turned copy and one
// dot product per candidate. Faster searchers must give exactly its results.
#include "codec/block_ops.h"
#include "codec/fit.h"
#include "codec/search.h"

namespace fic {

namespace {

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
      const int x = ix * step;
      for (int iy = 0; iy < starts; ++iy) {
        const int y = iy * step;
        const DIMatrix d = ShrinkDomain(x, y, R, plane_);
        const float sumD = BlockSum(d);
        const float sumD2 = BlockSumOfSquares(d);
        const float den = FitDenominator(R, sumD, sumD2);
        for (std::uint8_t k = 1; k <= 8; ++k) {
          // Asked at every candidate: the eight of one start of a block of 4096 take a third of a
          // second.
          if (CancelRequested(params_)) throw Cancelled();
          TransformBlock(d, k, turned);
          const float sumRD = BlockDot(range, turned);
          const float s = den == 0.0f ? 0.0f : FitScale(R, den, sumD, sumRD, sumR);
          const float o = FitOffset(R, s, sumD, sumR);
          const float error = RmsError(CollageError(R, s, o, sumD, sumD2, sumRD, sumR, sumR2));
          if (error < best.Error && s >= 0.0f) {
            best = {error, s, o, static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), k};
          }
          if (best.Error <= params_.Epsilon) return best;
        }
      }
    }
    return best;
  }

 private:
  const DIMatrix& plane_;
  SearchParams params_;
};

}  // namespace

std::unique_ptr<BlockSearcher> MakeReferenceSearcher(const DIMatrix& plane,
                                                     const SearchParams& params) {
  return std::make_unique<ReferenceSearcher>(plane, params);
}

}  // namespace fic
