// The compression command: its parameters and tests, then the compression run.
#include "commands/compress_command.h"

#include <thread>

#include "codec/encoder.h"
#include "commands/file_checks.h"
#include "commands/messages.h"
#include "imaging/picture.h"
#include "storage/compressed_file.h"

namespace fic {

// Returns k when the picture is square with side 2^k, for example 9 for 512 x 512, and 0 as the
// refusal value for everything else. A side of 1 also gives 0, because k starts at 1; stopping at
// 30 keeps the shift within a 32-bit int.
int SideExponent(int width, int height) {
  if (width != height || width > kMaxPictureSide) return 0;
  for (int k = 1; k <= 30; ++k) {
    if (width == (1 << k)) return k;
  }
  return 0;
}

// Settings are copied into the state before anything is checked, so a refused command still leaves
// them there. False means refused before CompressionRun; cancellation inside the run leaves by
// exception instead.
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
  const auto [width, height] = LoadPicture(state, options.Cancel, options.Reading);
  const int k = SideExponent(width, height);
  if (k == 0) {
    reporter.Refuse(msg::kBadSide);
    return false;
  }
  if (state.MinI > state.MaxI) {
    reporter.Refuse(msg::kMinAboveMax);
    return false;
  }
  // With side 256, k is 8 and MaxI may be at most 7. MinI needs no check of its own here, since it
  // is already known not to exceed MaxI.
  if (state.MaxI > k - 1) {
    reporter.Refuse(msg::kMaxTooDeep + std::to_string(k - 1));
    return false;
  }
  CompressionRun(state, reporter, options);
  return true;
}

void CompressionRun(CodecState& state, CommandReporter& reporter, const CompressOptions& options) {
  ThrowIfCancelled(options.Cancel);
  WriteLogHeader(state, options.Locale);

  const int channels = state.GrayImage ? 1 : 3;
  // Zero or a negative option means one thread per hardware thread.
  const int threads = options.Threads > 0 ? options.Threads
                                          : static_cast<int>(std::thread::hardware_concurrency());
  // Each list is cut to its header record, dropping records of an earlier run. The header must
  // exist before the loop below, which reads its S.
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
    state.CoveredPixels = 0;
    state.CoveredPercent = 0;
    EncodeOptions encode{.Epsilon = state.Epsilon,
                         .MinI = state.MinI,
                         .MaxI = state.MaxI,
                         .DomainScheme = state.DomainScheme,
                         .Spacing = state.Spacing,
                         .Threads = threads,
                         .ReferenceSearch = options.ReferenceSearch,
                         .Cancel = options.Cancel};
    if (options.Progress) {
      // Captures the loop's c by reference, so the callback is valid only during this channel's
      // pass. Step counts from 1.
      encode.OnProgress = [&](std::int64_t done, std::int64_t total) {
        options.Progress({.Step = c + 1, .Steps = channels, .Done = done, .Total = total});
      };
    }
    // Once the user has interrupted, the encoder stores nothing more, so no log line follows.
    state.Transforms[c] = EncodeChannel(
        state.SourcePlanes[c], encode, state.Transforms[c][0].S, static_cast<std::uint8_t>(c + 1),
        [&](const DKMatrix& list, int index, std::int32_t percent, float error, std::uint8_t channel) {
          // Read from the list passed in: state.Transforms[c] holds just the header until
          // EncodeChannel returns.
          const KRecord& stored = list[static_cast<std::size_t>(index)];
          state.CoveredPixels += stored.RangeSize * stored.RangeSize;
          state.CoveredPercent = percent;
          WriteLogLine(state.LogPath, list, index, percent, error, channel);
        });
  }

  ThrowIfCancelled(options.Cancel);
  WriteLogFooter(state.LogPath, options.Locale);
  // Last chance to cancel before the compressed file is written; the log already has its footer by
  // then.
  ThrowIfCancelled(options.Cancel);
  SaveCompressed(state);
  reporter.Succeed(msg::kCompressed);
}

}  // namespace fic
