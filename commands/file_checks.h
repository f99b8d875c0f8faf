// The file names a command is given, checked before it loads or computes anything.
#pragma once

#include <string>
#include <vector>

#include "commands/reporter.h"

namespace fic {

// Refuses (through the reporter, returning false) an output name that no write could succeed
// with: an empty name, a folder, a name in a folder that does not exist, and a name that leads
// to the input file itself. With picture set, also a name whose extension names no picture
// format that can be written. Throws the system's error, prefixed by errorPrefix, for what a
// write would meet first (an existing file the user may not write, a link loop, ...).
bool CheckOutputNames(const std::string& input, const std::vector<std::string>& outputs, bool picture,
                      const std::string& errorPrefix, CommandReporter& reporter);

}  // namespace fic
