// The file names a command is given, checked before it loads or computes anything.
#include "commands/file_checks.h"

#include <filesystem>
#include <stdexcept>

#include "commands/messages.h"
#include "imaging/picture.h"
#include "storage/file_io.h"

namespace fic {

// Runs each output name through a chain of tests and stops at the first refusal, which goes to the
// reporter and returns false. Later tests rely on earlier ones: the target is resolved only for a
// name that is not empty. System errors leave as exceptions instead, rethrown with the caller's
// prefix.
bool CheckOutputNames(const std::string& input, const std::vector<std::string>& outputs, bool picture,
                      const std::string& errorPrefix, CommandReporter& reporter) {
  try {
    for (const std::string& output : outputs) {
      if (output.empty()) {
        reporter.Refuse(msg::kNoOutputName);
        return false;
      }
      const WriteTarget target = ResolveWriteTarget(output);
      // A name that ends in a separator, such as out/, has an empty filename and counts as a
      // folder even when nothing exists there.
      if (target.IsFolder || std::filesystem::path(output).filename().empty()) {
        reporter.Refuse(msg::kOutputIsFolder + output);
        return false;
      }
      if (!target.FolderExists) {
        const std::filesystem::path path(target.Path);
        reporter.Refuse(msg::kNoOutputFolder + (path.has_parent_path() ? path.parent_path().string() : "."));
        return false;
      }
      if (picture && !CanWritePictureFormat(output)) {
        reporter.Refuse(msg::kNoPictureFormat + output);
        return false;
      }
      if (SameFile(input, output)) {
        reporter.Refuse(msg::kOutputIsInput + output);
        return false;
      }
    }
    // A loop of its own, so that every name has passed the refusals before the first one is tested
    // for writing.
    for (const std::string& output : outputs) CheckWritable(output);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(errorPrefix + e.what());
  }
  return true;
}

}  // namespace fic
