// The decompression command: a compressed file into a picture at an integer zoom.
#include "commands/decompress_command.h"

#include "codec/cancelled.h"
#include "codec/decoder.h"
#include "commands/file_checks.h"
#include "commands/messages.h"
#include "imaging/picture.h"
#include "storage/compressed_file.h"

namespace fic {

bool DecodedSideAllowed(std::int64_t storedSide, std::int32_t zoom) {
  return zoom == 1 || (zoom > 1 && storedSide * zoom <= kMaxDecodedSide);
}

bool DecompressCommand(CodecState& state, const DecompressSettings& settings,
                       CommandReporter& reporter, const DecompressOptions& options) {
  state.Iterations = settings.Iterations;
  state.Zoom = settings.Zoom;
  state.DecompressInput = settings.Input;
  state.DecompressOutput = settings.Output;
  if (!CheckOutputNames(state.DecompressInput, {state.DecompressOutput}, true,
                        "Error while writing stream: ", reporter)) {
    return false;
  }

  LoadCompressed(state, state.DecompressInput);

  const std::int64_t N = static_cast<std::int64_t>(state.Transforms[0][0].DomainX) * state.Zoom;
  if (!DecodedSideAllowed(state.Transforms[0][0].DomainX, state.Zoom)) {
    reporter.Refuse(msg::kZoomTooLarge + std::to_string(N) + msg::kZoomTooLargeTail +
                    std::to_string(kMaxDecodedSide) + " px.");
    return false;
  }
  const int side = static_cast<int>(N);
  const int channels = state.GrayImage ? 1 : 3;
  // The earlier run's planes go before the new ones are made. For a grey picture the red plane
  // serves all three channels: green and blue stay empty instead of holding two copies of it.
  state.DecodedPlanes = {};
  for (int c = 0; c < channels; ++c) {
    if (options.Cancel != nullptr && options.Cancel->load()) throw Cancelled();
    state.DecodedPlanes[c] = DIMatrix(side);
  }

  for (int c = 0; c < channels; ++c) {
    DecodeOptions decode;
    decode.Threads = options.Threads;
    decode.Cancel = options.Cancel;
    if (options.Progress) {
      decode.OnProgress = [&, c](std::int64_t done, std::int64_t total) {
        options.Progress({c + 1, channels, done, total});
      };
    }
    if (options.AfterPass) {
      decode.AfterPass = [&, c](int pass, const DIMatrix& plane) { options.AfterPass(c, pass, plane); };
    }
    DecompressChannel(state.Transforms[c], state.DecodedPlanes[c], state.Zoom, state.Iterations,
                      decode);
  }

  if (options.Cancel != nullptr && options.Cancel->load()) throw Cancelled();
  SavePicture(state, options.Cancel);
  reporter.Succeed(msg::kDecompressed);
  return true;
}

}  // namespace fic
