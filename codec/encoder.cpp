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

// Progress of one channel counted in searches, each weighing its block's side (kUnit at the
// finest level): a call in progress counts its share of its searches; a stored block also counts
// the searches of its quarters, which will never run. Counted search by search, the few large
// blocks of the first levels, where smooth pictures spend most of their time, hardly moved the
// count (the 16 blocks of 512 of camera at 2048: 0.3 % of it, for half of the run, the line
// standing still for 8 s); counted by area, every level the same, the finest level of a large
// picture, where detailed ones spend theirs, got too little. The count ends at the total exactly
// and never falls.
class SearchCount final : public BlockSearcher {
 public:
  static constexpr std::int64_t kUnit = 1000;

  SearchCount(BlockSearcher& inner, int N, int MinI, int MaxI) : inner_(inner), N_(N), MaxI_(MaxI) {
    for (int L = MinI + 1; L <= MaxI + 1; ++L) total_ += Blocks(L - 1) * Weight(N >> (L - 1));
  }

  BlockMatch Search(int X, int Y, int R) override {
    call_ = Weight(R);
    return Count(inner_.Search(X, Y, R));
  }
  BlockMatch SearchWithin(int X, int Y, int R) override {
    call_ = Weight(R);
    return Count(inner_.SearchWithin(X, Y, R));
  }
  void SearchBlocks(const std::vector<BlockAt>& blocks, int R, bool within, BlockMatch* out) override {
    call_ = static_cast<std::int64_t>(blocks.size()) * Weight(R);
    inner_.SearchBlocks(blocks, R, within, out);
    Count(BlockMatch{});
  }
  void Release(int R) override { inner_.Release(R); }

  // A searcher that runs a call's searches one by one may report each one's share: the count
  // keeps the largest it has seen within the call.
  void SetShare(double share) {
    share_ = std::max(share_, static_cast<std::int64_t>(share * static_cast<double>(call_ - 1)));
  }

  // A block of side R was stored: the searches below it are done too, 2^d times its own weight
  // at d levels deeper.
  void Stored(int R) {
    int level = 1;
    while ((N_ >> (level - 1)) > R) ++level;
    for (int d = 1; d <= MaxI_ + 1 - level; ++d) done_ += (std::int64_t{1} << d) * Weight(R);
  }

  std::int64_t Done() const { return done_ + share_; }
  std::int64_t Total() const { return total_; }

 private:
  BlockMatch Count(const BlockMatch& match) {
    share_ = 0;
    done_ += call_;
    return match;
  }

  // A search of a block of side R, in units of the finest level's.
  std::int64_t Weight(int R) const {
    const std::int64_t finest = std::max(1, N_ >> MaxI_);
    return kUnit * std::max<std::int64_t>(1, R / finest);
  }

  static std::int64_t Blocks(int depth) { return std::int64_t{1} << (2 * depth); }

  BlockSearcher& inner_;
  int N_;
  int MaxI_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::int64_t share_ = 0;
  std::int64_t call_ = kUnit;  // the weight of the call under way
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
  // A copy's destructor would clear the callback while the encode still uses it.
  ProgressHook(const ProgressHook&) = delete;
  ProgressHook& operator=(const ProgressHook&) = delete;

 private:
  BlockSearcher& searcher_;
  bool set_;
};

}  // namespace

// The thread count is not among these parameters; EncodeChannel hands it to the fast searcher
// separately.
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

// Rounds in integers, ties to even: 1 of 8 is 12.5 and gives 12, 3 of 8 is 37.5 and gives 38. The
// total must not be zero.
std::int32_t RoundedPercent(std::int64_t covered, std::int64_t total) {
  const std::int64_t num = 100 * covered;
  std::int64_t q = num / total;
  const std::int64_t twiceRest = 2 * (num % total);
  if (twiceRest > total || (twiceRest == total && q % 2 != 0)) ++q;
  return static_cast<std::int32_t>(q);
}

// Fits the block with a constant grey: scale and domain sums go in as zero, so the offset and
// error depend on the range pixels alone.
BlockMatch FlatFit(const DIMatrix& plane, int X, int Y, int R) {
  const DIMatrix range = CopyRange(plane, X, Y, R);
  const float sumR = BlockSum(range);
  const float sumR2 = BlockSumOfSquares(range);
  BlockMatch fit;
  // The decoders skip records whose isometry is outside 1..8, so even a flat block needs a valid
  // one.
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
  int Top = 0;  // the block of the first searched level it lies in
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

// The blocks of the first searched level (MinI + 1) under a block at Level, in depth-first order.
void TopBlocks(int N, std::uint16_t Level, std::uint16_t MinI, std::uint16_t X, std::uint16_t Y,
               std::vector<LevelBlock>& tops) {
  if (Level > MinI) {
    tops.push_back(LevelBlock{X, Y, BlockMatch{}, -1, static_cast<int>(tops.size())});
    return;
  }
  const int h = N >> Level;
  const auto next = static_cast<std::uint16_t>(Level + 1);
  const auto xh = static_cast<std::uint16_t>(X + h);
  const auto yh = static_cast<std::uint16_t>(Y + h);
  TopBlocks(N, next, MinI, X, Y, tops);
  TopBlocks(N, next, MinI, xh, Y, tops);
  TopBlocks(N, next, MinI, X, yh, tops);
  TopBlocks(N, next, MinI, xh, yh, tops);
}

}  // namespace

void CompressBlock(EncoderContext& ctx, const DIMatrix& Plane, DKMatrix& List, std::uint16_t Level,
                   std::uint16_t MinI, std::uint16_t MaxI, std::uint16_t X, std::uint16_t Y,
                   std::uint8_t Channel) {
  const int N = Plane.Side();
  const int top = std::max<int>(Level, MinI + 1);
  // Every block under this one level by level: a level's searches depend only on the levels
  // above it, so they go to the searcher together, which reads each side's tables once for all
  // of its blocks and lets them go before the next side's. Above the finest level only a match
  // within Epsilon is kept; the rest are split. The records follow in depth-first order, each
  // top block's once its subtree is known: the finest level is searched top block by top block,
  // so that most records are written as the encode goes.
  std::vector<std::vector<LevelBlock>> levels(1);
  TopBlocks(N, Level, MinI, X, Y, levels.front());
  const std::size_t tops = levels.front().size();
  std::vector<int> pending(tops, 1);  // blocks of each top block's subtree left to search
  std::size_t stored = 0;
  const auto storeDecided = [&] {
    for (; stored < tops && pending[stored] == 0; ++stored) {
      StoreSubtree(ctx, Plane, List, levels, 0, static_cast<int>(stored), 2 * (N >> top), Channel);
    }
  };
  std::vector<BlockAt> at;
  std::vector<BlockMatch> found;
  const auto search = [&](std::vector<LevelBlock>& blocks, std::size_t first, std::size_t last, int R, bool within) {
    at.clear();
    for (std::size_t i = first; i < last; ++i) at.push_back({blocks[i].X, blocks[i].Y});
    found.resize(at.size());
    ctx.Searcher.SearchBlocks(at, R, within, found.data());
    for (std::size_t i = first; i < last; ++i) {
      blocks[i].Match = found[i - first];
      --pending[static_cast<std::size_t>(blocks[i].Top)];
    }
  };
  for (int L = top;; ++L) {
    std::vector<LevelBlock>& blocks = levels.back();
    const int R = 2 * (N >> L);
    const bool within = L <= MaxI;
    if (!within) {
      for (std::size_t first = 0; first < blocks.size();) {
        std::size_t last = first + 1;
        while (last < blocks.size() && blocks[last].Top == blocks[first].Top) ++last;
        search(blocks, first, last, R, within);
        for (std::size_t i = first; i < last; ++i) {
          if (ctx.OnDecided) ctx.OnDecided(R);
        }
        storeDecided();
        first = last;
      }
      ctx.Searcher.Release(R);
      break;
    }
    search(blocks, 0, blocks.size(), R, within);
    ctx.Searcher.Release(R);
    std::vector<LevelBlock> quarters;
    for (LevelBlock& b : blocks) {
      if (b.Match.Error <= ctx.Epsilon) {
        if (ctx.OnDecided) ctx.OnDecided(R);
        continue;
      }
      b.FirstQuarter = static_cast<int>(quarters.size());
      pending[static_cast<std::size_t>(b.Top)] += 4;
      const int hq = R / 2;
      for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{hq, 0}, std::pair{0, hq}, std::pair{hq, hq}}) {
        quarters.push_back(LevelBlock{static_cast<std::uint16_t>(b.X + dx), static_cast<std::uint16_t>(b.Y + dy),
                                      BlockMatch{}, -1, b.Top});
      }
    }
    storeDecided();
    if (quarters.empty()) break;
    levels.push_back(std::move(quarters));
  }
}

}  // namespace fic
