// The quadtree encoder: split, search, store, in the depth-first order the file relies on.
#include "codec/encoder.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "codec/block_ops.h"
#include "codec/fit.h"
#include "codec/search_fast.h"

namespace fic {
namespace {

// Progress of one channel counted in searches: every block the encoder may search (levels
// MinI + 1 to MaxI + 1) counts kUnit; a call in progress counts its share of its searches; a
// stored block also counts the searches of its quarters, which will never run. The count ends at
// the total exactly and never falls.
class SearchCount final : public BlockSearcher {
 public:
  static constexpr std::int64_t kUnit = 1000;

  SearchCount(BlockSearcher& inner, int N, int MinI, int MaxI) : inner_(inner), N_(N), MaxI_(MaxI) {
    for (int L = MinI + 1; L <= MaxI + 1; ++L) total_ += Blocks(L - 1) * kUnit;
  }

  BlockMatch Search(int X, int Y, int R) override { return Count(inner_.Search(X, Y, R), 1); }
  BlockMatch SearchWithin(int X, int Y, int R) override { return Count(inner_.SearchWithin(X, Y, R), 1); }
  void SearchBlocks(const std::vector<BlockAt>& blocks, int R, bool within, BlockMatch* out) override {
    calls_ = static_cast<std::int64_t>(blocks.size());
    inner_.SearchBlocks(blocks, R, within, out);
    Count(BlockMatch{}, calls_);
  }

  // A searcher that runs a call's searches one by one may report each one's share: the count
  // keeps the largest it has seen within the call.
  void SetShare(double share) {
    share_ = std::max(share_, static_cast<std::int64_t>(share * static_cast<double>(calls_ * kUnit - 1)));
  }

  // A block of side R was stored: the searches below it are done too.
  void Stored(int R) {
    int level = 1;
    while ((N_ >> (level - 1)) > R) ++level;
    for (int L = level + 1; L <= MaxI_ + 1; ++L) done_ += Blocks(L - level) * kUnit;
  }

  std::int64_t Done() const { return done_ + share_; }
  std::int64_t Total() const { return total_; }

 private:
  BlockMatch Count(const BlockMatch& match, std::int64_t searches) {
    share_ = 0;
    calls_ = 1;
    done_ += searches * kUnit;
    return match;
  }

  static std::int64_t Blocks(int depth) { return std::int64_t{1} << (2 * depth); }

  BlockSearcher& inner_;
  int N_;
  int MaxI_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::int64_t share_ = 0;
  std::int64_t calls_ = 1;
};

// The searcher may outlive the encode; the progress callback points into the encode's frame and
// must not.
class ProgressHook {
 public:
  ProgressHook(BlockSearcher& searcher, SearchProgressFn progress)
      : searcher_(searcher), set_(static_cast<bool>(progress)) {
    if (set_) searcher_.SetProgress(std::move(progress));
  }
  ~ProgressHook() {
    if (set_) searcher_.SetProgress({});
  }
  ProgressHook(const ProgressHook&) = delete;
  ProgressHook& operator=(const ProgressHook&) = delete;

 private:
  BlockSearcher& searcher_;
  bool set_;
};

}  // namespace

SearchParams EncodeOptions::Search() const {
  SearchParams params;
  params.DomainScheme = DomainScheme;
  params.Spacing = Spacing;
  params.Epsilon = Epsilon;
  params.Cancel = Cancel;
  return params;
}

DKMatrix EncodeChannel(const DIMatrix& plane, const EncodeOptions& options, float grayMark,
                       std::uint8_t channel, const StoreFn& onStore) {
  const std::unique_ptr<BlockSearcher> searcher =
      options.ReferenceSearch ? MakeReferenceSearcher(plane, options.Search())
                              : MakeFastSearcher(plane, options.Search(), options.Threads);
  return EncodeChannel(plane, *searcher, options, grayMark, channel, onStore);
}

DKMatrix EncodeChannel(const DIMatrix& plane, BlockSearcher& searcher, const EncodeOptions& options,
                       float grayMark, std::uint8_t channel, const StoreFn& onStore) {
  SearchCount count(searcher, plane.Side(), options.MinI, options.MaxI);
  auto report = [&] {
    if (options.OnProgress) options.OnProgress(count.Done(), count.Total());
  };
  SearchProgressFn inside;
  if (options.OnProgress) {
    inside = [&](int, double share) {
      count.SetShare(share);
      report();
    };
  }
  const ProgressHook hook(searcher, std::move(inside));

  EncoderContext ctx{options.Epsilon, count,
                     [&](const DKMatrix& list, int index, std::int32_t percent, float error,
                         std::uint8_t ch) {
                       ThrowIfCancelled(options.Cancel);
                       if (onStore) onStore(list, index, percent, error, ch);
                     }};
  ctx.OnDecided = [&](int R) {
    count.Stored(R);
    report();
  };
  DKMatrix list{ChannelHeader(plane.Side(), grayMark)};
  report();
  CompressBlock(ctx, plane, list, 1, static_cast<std::uint16_t>(options.MinI),
                static_cast<std::uint16_t>(options.MaxI), 0, 0, channel);
  return list;
}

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

namespace {

// A block of a subtree searched level by level: where it lies, what its search found, and where
// its quarters lie in the next level once it is split (-1: stored).
struct LevelBlock {
  std::uint16_t X = 0, Y = 0;
  BlockMatch Match;
  int FirstQuarter = -1;
};

// Appends the record of a stored block and reports it.
void Store(EncoderContext& ctx, const DIMatrix& Plane, DKMatrix& List, int R, std::uint16_t X, std::uint16_t Y,
           BlockMatch best, std::uint8_t Channel) {
  const int N = Plane.Side();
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

  ctx.CoveredPixels += static_cast<std::int64_t>(R) * R;
  ctx.CoveredPercent = RoundedPercent(ctx.CoveredPixels, static_cast<std::int64_t>(N) * N);
  if (ctx.OnStore) {
    ctx.OnStore(List, static_cast<int>(List.size()) - 1, ctx.CoveredPercent, best.Error, Channel);
  }
}

// The records of a searched subtree in depth-first order: a stored block, or its quarters in
// the order top-left, top-right, bottom-left, bottom-right.
void StoreSubtree(EncoderContext& ctx, const DIMatrix& Plane, DKMatrix& List,
                  const std::vector<std::vector<LevelBlock>>& levels, std::size_t depth, int index, int R,
                  std::uint8_t Channel) {
  const LevelBlock& block = levels[depth][static_cast<std::size_t>(index)];
  if (block.FirstQuarter < 0) {
    Store(ctx, Plane, List, R, block.X, block.Y, block.Match, Channel);
    return;
  }
  for (int q = 0; q < 4; ++q) StoreSubtree(ctx, Plane, List, levels, depth + 1, block.FirstQuarter + q, R / 2, Channel);
}

}  // namespace

void CompressBlock(EncoderContext& ctx, const DIMatrix& Plane, DKMatrix& List, std::uint16_t Level,
                   std::uint16_t MinI, std::uint16_t MaxI, std::uint16_t X, std::uint16_t Y,
                   std::uint8_t Channel) {
  const int N = Plane.Side();
  const int h = N >> Level;
  if (Level <= MinI) {
    const auto next = static_cast<std::uint16_t>(Level + 1);
    const auto xh = static_cast<std::uint16_t>(X + h);
    const auto yh = static_cast<std::uint16_t>(Y + h);
    CompressBlock(ctx, Plane, List, next, MinI, MaxI, X, Y, Channel);
    CompressBlock(ctx, Plane, List, next, MinI, MaxI, xh, Y, Channel);
    CompressBlock(ctx, Plane, List, next, MinI, MaxI, X, yh, Channel);
    CompressBlock(ctx, Plane, List, next, MinI, MaxI, xh, yh, Channel);
    return;
  }

  // The block and its descendants level by level: a level's searches depend only on the levels
  // above it, so they go to the searcher in one call, and the records follow in depth-first
  // order once every level is known. Above the finest level only a match within Epsilon is
  // kept; the rest are split.
  std::vector<std::vector<LevelBlock>> levels;
  levels.push_back({LevelBlock{X, Y, BlockMatch{}, -1}});
  std::vector<BlockAt> at;
  std::vector<BlockMatch> found;
  for (int L = Level;; ++L) {
    std::vector<LevelBlock>& blocks = levels.back();
    const int R = 2 * (N >> L);
    const bool within = L <= MaxI;
    at.clear();
    for (const LevelBlock& b : blocks) at.push_back({b.X, b.Y});
    found.resize(blocks.size());
    ctx.Searcher.SearchBlocks(at, R, within, found.data());
    std::vector<LevelBlock> quarters;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      LevelBlock& b = blocks[i];
      b.Match = found[i];
      if (!within || b.Match.Error <= ctx.Epsilon) {
        if (ctx.OnDecided) ctx.OnDecided(R);
        continue;
      }
      b.FirstQuarter = static_cast<int>(quarters.size());
      const int hq = R / 2;
      for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{hq, 0}, std::pair{0, hq}, std::pair{hq, hq}}) {
        quarters.push_back(LevelBlock{static_cast<std::uint16_t>(b.X + dx), static_cast<std::uint16_t>(b.Y + dy),
                                      BlockMatch{}, -1});
      }
    }
    if (quarters.empty()) break;
    levels.push_back(std::move(quarters));
  }
  StoreSubtree(ctx, Plane, List, levels, 0, 0, 2 * h, Channel);
}

}  // namespace fic
