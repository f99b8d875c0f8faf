// The decompression command: a compressed file into a picture at an integer zoom.
#pragma once

#include <atomic>
#include <string>
#include <functional>

#include "codec/model.h"
#include "commands/reporter.h"

namespace fic {

// What the decompression window's four controls hold.
struct DecompressSettings {
  int Iterations = 10;
  int Zoom = 1;
  std::string Input;
  std::string Output;
};

struct DecompressOptions {
  ProgressFn Progress;  // Step = channel, Done of Total = the channel's work, also within a pass
  const std::atomic<bool>* Cancel = nullptr;  // seen within a fraction of a second at any zoom
  int Threads = 1;  // 0 or 1: the calling thread alone; the bytes are the same for any count
  // Sees every channel's plane (0 red, 1 green, 2 blue) after each pass (1 .. iterations + 1).
  std::function<void(int channel, int pass, const DIMatrix& plane)> AfterPass;
};

// The largest side of an enlarged picture (side x zoom, zoom > 1): four planes of it stay
// within 1 GiB. A file is always decoded at its stored side, up to kMaxPictureSide.
constexpr int kMaxDecodedSide = 16384;

// Whether a file of this stored side is decoded at zoom: always at zoom 1 (the program reads
// every file it writes), enlarged only up to kMaxDecodedSide.
bool DecodedSideAllowed(std::int64_t storedSide, std::int32_t zoom);

// Loads the file, decodes every channel from black and writes the picture. A grey picture is
// decoded into DecodedPlanes[0] alone; green and blue are left empty and mean the red plane.
// Returns false after a refusal (reported; nothing written). A damaged or unreadable file, a
// failed write and cancellation (fic::Cancelled) leave as exceptions; no picture is written
// for them.
bool DecompressCommand(CodecState& state, const DecompressSettings& settings,
                       CommandReporter& reporter, const DecompressOptions& options);

}  // namespace fic
