// Checked file operations: whole-file reads and writes that never leave a half-written target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fic {

// Reads the whole file; throws std::runtime_error naming the path and the cause.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// Writes the bytes to a temporary file in the target's folder and renames it over the target
// only once everything is on disk, so a failed write keeps an earlier file of that name intact
// and leaves nothing half-written behind. Throws std::runtime_error naming the path and cause.
void WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

// "Cannot <what> '<path>': <strerror(err)>"
std::string FileErrorText(const std::string& what, const std::string& path, int err);

}  // namespace fic
