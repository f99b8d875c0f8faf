// A command reporter that keeps what a command said, for the tests to look at.
#pragma once

#include <string>
#include <vector>

#include "commands/reporter.h"

namespace fic::test {

class RecordingReporter final : public CommandReporter {
 public:
  void Refuse(const std::string& message) override { refusals.push_back(message); }
  void Succeed(const std::string& message) override { successes.push_back(message); }
  std::vector<std::string> refusals, successes;
};

}  // namespace fic::test
