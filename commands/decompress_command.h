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
  ProgressFn Progress;  // Step = channel, Done of Total = passes
  const std::atomic<bool>* Cancel = nullptr;
  int Threads = 1;  // the bytes are the same for any count
  // Sees every channel's plane (0 red, 1 green, 2 blue) after each pass (1 .. iterations + 1).
  std::function<void(int channel, int pass, const DIMatrix& plane)> AfterPass;
};

// The largest side of a decoded picture (side x zoom): four planes of it, and the picture
// Qt builds to write it, stay within a few GiB.
constexpr int kMaxDecodedSide = 16384;

// Loads the file, decodes every channel from black and writes the picture. Returns false after
// a refusal (reported; nothing written). A damaged or unreadable file, a failed write and
// cancellation (fic::Cancelled) leave as exceptions; no picture is written for them.
bool DecompressCommand(CodecState& state, const DecompressSettings& settings,
                       CommandReporter& reporter, const DecompressOptions& options);

}  // namespace fic
