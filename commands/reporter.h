// How a command tells its caller about refusals and success, without knowing any window.
#pragma once

#include <cstdint>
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

}  // namespace fic
