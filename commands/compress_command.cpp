// The compression command: its parameters and tests, then the compression run.
#include "commands/compress_command.h"

#include <algorithm>
#include <thread>

#include "codec/encoder.h"
#include "codec/search.h"
#include "codec/search_fast.h"
#include "commands/messages.h"
#include "imaging/picture.h"
#include "storage/compressed_file.h"

namespace fic {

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
    const std::int64_t total = static_cast<std::int64_t>(plane.Side()) * plane.Side();
    state.CoveredPixels = 0;
    state.CoveredPercent = 0;

    SearchParams params;
    params.DomainScheme = state.DomainScheme;
    params.Spacing = state.Spacing;
    params.Epsilon = state.Epsilon;
    params.Cancel = options.Cancel;
    // Inside a long search the share done moves the display through the first quarter of the
    // pixels the block will cover (its first quarter when it is split); the display never goes
    // back.
    std::int64_t shown = 0;
    auto report = [&](std::int64_t done) {
      shown = std::max(shown, done);
      options.Progress({c + 1, channels, shown, total});
    };
    const std::unique_ptr<BlockSearcher> searcher =
        options.ReferenceSearch ? MakeReferenceSearcher(plane, params)
                                : MakeFastSearcher(plane, params, threads);
    if (options.Progress) {
      searcher->SetProgress([&](int R, double share) {
        report(state.CoveredPixels + static_cast<std::int64_t>(share * R * R / 4));
      });
    }

    EncoderContext ctx{state, *searcher,
                       [&](const DKMatrix& list, int index, std::int32_t percent, float error,
                           std::uint8_t channel) {
                         WriteLogLine(state.LogPath, list, index, percent, error, channel);
                         if (options.Progress) report(state.CoveredPixels);
                       }};
    if (options.Progress) options.Progress({c + 1, channels, 0, total});
    CompressBlock(ctx, plane, state.Transforms[c], 1, static_cast<std::uint16_t>(state.MinI),
                  static_cast<std::uint16_t>(state.MaxI), 0, 0, static_cast<std::uint8_t>(c + 1));
  }

  WriteLogFooter(state.LogPath, options.Locale);
  SaveCompressed(state);
  reporter.Succeed(msg::kCompressed);
}

}  // namespace fic
