// The compression command: its parameters and tests, then the compression run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "codec/model.h"
#include "commands/reporter.h"
#include "storage/log.h"

namespace fic {

// What the compression window's seven controls hold.
struct CompressSettings {
  double Epsilon = 2.0;
  int MinI = 1;
  int MaxI = 1;
  int DomainScheme = 3;
  int Spacing = 4;
  std::string Input;
  std::string Output;
};

struct CompressOptions {
  int Threads = 0;               // 0: every core; 1: serial. The bytes are the same.
  bool ReferenceSearch = false;  // the straightforward search (slow; for checking)
  ProgressFn Progress;           // may be empty
  // How far the picture is read, done of total, before any Progress; may be empty.
  std::function<void(std::int64_t done, std::int64_t total)> Reading;
  const std::atomic<bool>* Cancel = nullptr;
  LogLocale Locale;              // regional settings for the log
};

// Copies the settings into the state, checks the output names (file_checks.h), loads the
// picture, tests side and levels, and runs the compression. Returns false after a refusal
// (reported; nothing written). Errors and
// cancellation (fic::Cancelled) leave as exceptions; a cancelled or failed run writes no
// compressed file, and the log keeps the lines written so far.
bool CompressCommand(CodecState& state, const CompressSettings& settings, CommandReporter& reporter,
                     const CompressOptions& options);

// The run after the tests: log header, every channel, log footer, compressed file, success.
void CompressionRun(CodecState& state, CommandReporter& reporter, const CompressOptions& options);

// The exponent k of a square side 2^k (1 <= k <= 30, side at most the header's limit), or 0.
int SideExponent(int width, int height);

}  // namespace fic
