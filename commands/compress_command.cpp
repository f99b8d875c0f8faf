// The compression command: its parameters and tests, then the compression run.
#include "commands/compress_command.h"

#include <thread>

#include "codec/encoder.h"
#include "codec/search.h"
#include "codec/search_fast.h"
#include "commands/file_checks.h"
#include "commands/messages.h"
#include "imaging/picture.h"
#include "storage/compressed_file.h"

namespace fic {
namespace {

// Once the user has interrupted, nothing more is written: not the log's header, another log
// line, its footer, nor the compressed file.
void ThrowIfCancelled(const CompressOptions& options) {
  if (options.Cancel != nullptr && options.Cancel->load()) throw Cancelled();
}

// Progress of one channel counted in searches, so that it moves while large blocks are searched
// and never goes back: every block the encoder may search (levels MinI + 1 to MaxI + 1) counts
// kUnit; a search in progress counts its share; a stored block also counts the searches of its
// quarters, which will never run. The count ends at the total exactly.
class SearchCount final : public BlockSearcher {
 public:
  static constexpr std::int64_t kUnit = 1000;

  SearchCount(BlockSearcher& inner, int N, int MinI, int MaxI) : inner_(inner), N_(N), MaxI_(MaxI) {
    for (int L = MinI + 1; L <= MaxI + 1; ++L) total_ += Blocks(L - 1) * kUnit;
  }

  BlockMatch Search(int X, int Y, int R) override {
    share_ = 0;
    const BlockMatch match = inner_.Search(X, Y, R);
    share_ = 0;
    done_ += kUnit;
    return match;
  }

  void SetShare(double share) { share_ = static_cast<std::int64_t>(share * (kUnit - 1)); }

  // A block of side R was stored: the searches below it are done too.
  void Stored(int R) {
    int level = 1;
    while ((N_ >> (level - 1)) > R) ++level;
    for (int L = level + 1; L <= MaxI_ + 1; ++L) done_ += Blocks(L - level) * kUnit;
  }

  std::int64_t Done() const { return done_ + share_; }
  std::int64_t Total() const { return total_; }

 private:
  static std::int64_t Blocks(int depth) { return std::int64_t{1} << (2 * depth); }

  BlockSearcher& inner_;
  int N_;
  int MaxI_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::int64_t share_ = 0;
};

}  // namespace

int SideExponent(int width, int height) {
  if (width != height || width > kMaxPictureSide) return 0;
  for (int k = 1; k <= 30; ++k) {
    if (width == (1 << k)) return k;
  }
  return 0;
}

bool CompressCommand(CodecState& state, const CompressSettings& settings, CommandReporter& reporter,
                     const CompressOptions& options) {
  state.Epsilon = settings.Epsilon;
  state.MinI = settings.MinI;
  state.MaxI = settings.MaxI;
  state.DomainScheme = settings.DomainScheme;
  state.Spacing = settings.Spacing;
  state.CompressInput = settings.Input;
  state.CompressOutput = settings.Output;
  state.LogPath = settings.Output + ".log";

  if (!CheckOutputNames(state.CompressInput, {state.CompressOutput, state.LogPath}, false, "", reporter)) {
    return false;
  }
  const auto [width, height] = LoadPicture(state);
  const int k = SideExponent(width, height);
  if (k == 0) {
    reporter.Refuse(msg::kBadSide);
    return false;
  }
  if (state.MinI > state.MaxI) {
    reporter.Refuse(msg::kMinAboveMax);
    return false;
  }
  if (state.MaxI > k - 1) {
    reporter.Refuse(msg::kMaxTooDeep + std::to_string(k - 1));
    return false;
  }
  CompressionRun(state, reporter, options);
  return true;
}

void CompressionRun(CodecState& state, CommandReporter& reporter, const CompressOptions& options) {
  ThrowIfCancelled(options);
  WriteLogHeader(state, options.Locale);

  const int channels = state.GrayImage ? 1 : 3;
  const int threads = options.Threads > 0 ? options.Threads
                                          : static_cast<int>(std::thread::hardware_concurrency());
  if (state.GrayImage) {
    state.Transforms[0].resize(1);
    state.Transforms[0][0] = ChannelHeader(state.SourcePlanes[0].Side(), 1.0f);
  } else {
    for (int c = 0; c < 3; ++c) {
      state.Transforms[c].resize(1);
      state.Transforms[c][0] = ChannelHeader(state.SourcePlanes[c].Side(), 0.0f);
    }
  }

  for (int c = 0; c < channels; ++c) {
    const DIMatrix& plane = state.SourcePlanes[c];
    state.CoveredPixels = 0;
    state.CoveredPercent = 0;

    SearchParams params;
    params.DomainScheme = state.DomainScheme;
    params.Spacing = state.Spacing;
    params.Epsilon = state.Epsilon;
    params.Cancel = options.Cancel;
    const std::unique_ptr<BlockSearcher> inner =
        options.ReferenceSearch ? MakeReferenceSearcher(plane, params)
                                : MakeFastSearcher(plane, params, threads);
    SearchCount count(*inner, plane.Side(), state.MinI, state.MaxI);
    auto report = [&] { options.Progress({c + 1, channels, count.Done(), count.Total()}); };
    if (options.Progress) {
      inner->SetProgress([&](int, double share) {
        count.SetShare(share);
        report();
      });
    }

    EncoderContext ctx{state, count,
                       [&](const DKMatrix& list, int index, std::int32_t percent, float error,
                           std::uint8_t channel) {
                         ThrowIfCancelled(options);
                         WriteLogLine(state.LogPath, list, index, percent, error, channel);
                         count.Stored(list[static_cast<std::size_t>(index)].RangeSize);
                         if (options.Progress) report();
                       }};
    if (options.Progress) report();
    CompressBlock(ctx, plane, state.Transforms[c], 1, static_cast<std::uint16_t>(state.MinI),
                  static_cast<std::uint16_t>(state.MaxI), 0, 0, static_cast<std::uint8_t>(c + 1));
  }

  ThrowIfCancelled(options);
  WriteLogFooter(state.LogPath, options.Locale);
  ThrowIfCancelled(options);
  SaveCompressed(state);
  reporter.Succeed(msg::kCompressed);
}

}  // namespace fic
