// How a command tells its caller about refusals and success, without knowing any window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace fic {

// The windows answer with message boxes, the command line with its output streams.
// Errors are not reported here: they leave the command as exceptions.
class CommandReporter {
 public:
  virtual ~CommandReporter() = default;
  // A request the command will not run (a wrong picture side, bad level limits, ...).
  virtual void Refuse(const std::string& message) = 0;
  virtual void Succeed(const std::string& message) = 0;
};

// Progress of a running command: Step of Steps (a channel of a compression, a channel of a
// decompression), and how far that step is, Done of Total.
struct ProgressReport {
  int Step = 1;
  int Steps = 1;
  std::int64_t Done = 0;
  std::int64_t Total = 1;
};
using ProgressFn = std::function<void(const ProgressReport&)>;

// The time a command has run, as its progress displays show it beside the share: one block of a
// large picture can take minutes in which the share hardly moves. m:ss, from an hour on h:mm:ss.
inline std::string ElapsedClock(std::int64_t ms) {
  const long long s = ms > 0 ? ms / 1000 : 0;
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

}  // namespace fic
