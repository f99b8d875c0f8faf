// The quadtree encoder: split, search, store, in the depth-first order the file relies on.
#include "codec/encoder.h"

#include "codec/block_ops.h"
#include "codec/fit.h"

namespace fic {

std::int32_t RoundedPercent(std::int64_t covered, std::int64_t total) {
  const std::int64_t num = 100 * covered;
  std::int64_t q = num / total;
  const std::int64_t twiceRest = 2 * (num % total);
  if (twiceRest > total || (twiceRest == total && q % 2 != 0)) ++q;
  return static_cast<std::int32_t>(q);
}

BlockMatch FlatFit(const DIMatrix& plane, int X, int Y, int R) {
  const DIMatrix range = CopyRange(plane, X, Y, R);
  const float sumR = BlockSum(range);
  const float sumR2 = BlockSumOfSquares(range);
  BlockMatch fit;
  fit.Transform = 1;
  fit.O = FitOffset(R, 0.0f, 0.0f, sumR);
  fit.Error = RmsError(CollageError(R, 0.0f, fit.O, 0.0f, 0.0f, 0.0f, sumR, sumR2));
  return fit;
}

void CompressBlock(EncoderContext& ctx, const DIMatrix& Plane, DKMatrix& List, std::uint16_t Level,
                   std::uint16_t MinI, std::uint16_t MaxI, std::uint16_t X, std::uint16_t Y,
                   std::uint8_t Channel) {
  const int N = Plane.Side();
  const int h = N >> Level;
  const int R = 2 * h;
  auto splitIntoQuarters = [&] {
    const auto next = static_cast<std::uint16_t>(Level + 1);
    const auto xh = static_cast<std::uint16_t>(X + h);
    const auto yh = static_cast<std::uint16_t>(Y + h);
    CompressBlock(ctx, Plane, List, next, MinI, MaxI, X, Y, Channel);
    CompressBlock(ctx, Plane, List, next, MinI, MaxI, xh, Y, Channel);
    CompressBlock(ctx, Plane, List, next, MinI, MaxI, X, yh, Channel);
    CompressBlock(ctx, Plane, List, next, MinI, MaxI, xh, yh, Channel);
  };

  if (Level <= MinI) {
    splitIntoQuarters();
    return;
  }

  // Above the finest level only a match within Epsilon is kept; the rest are split.
  BlockMatch best = Level <= MaxI ? ctx.Searcher.SearchWithin(X, Y, R) : ctx.Searcher.Search(X, Y, R);
  if (!(best.Error <= ctx.State.Epsilon) && Level <= MaxI) {
    splitIntoQuarters();
    return;
  }
  if (best.Transform == 0) best = FlatFit(Plane, X, Y, R);

  KRecord record;
  record.RangeSize = static_cast<std::uint16_t>(R);
  record.RangeX = X;
  record.RangeY = Y;
  record.DomainX = best.DomainX;
  record.DomainY = best.DomainY;
  record.Transform = best.Transform;
  record.S = best.S;
  record.O = best.O;
  List.push_back(record);

  ctx.State.CoveredPixels += R * R;
  ctx.State.CoveredPercent =
      RoundedPercent(ctx.State.CoveredPixels, static_cast<std::int64_t>(N) * N);
  if (ctx.OnStore) {
    ctx.OnStore(List, static_cast<int>(List.size()) - 1, ctx.State.CoveredPercent, best.Error,
                Channel);
  }
}

}  // namespace fic
