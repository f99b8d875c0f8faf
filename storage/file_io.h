// Checked file operations: whole-file reads and writes that never leave a half-written target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fic {

// Opens a regular file for reading and returns its descriptor. Anything else is refused: a
// device such as /dev/zero never ends, and a pipe would wait for a writer. Throws
// std::runtime_error "Cannot <what> '<path>': <cause>".
int OpenRegularFile(const std::string& path, const std::string& what);

// Reads the whole regular file; throws std::runtime_error naming the path and the cause.
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// Writes the bytes to a temporary file in the target's folder and renames it over the target
// only once everything is on disk, so a failed write keeps an earlier file of that name intact
// and leaves nothing half-written behind. A link is followed: the file it names (created when
// missing) is written and the link stays. An existing file the user may not write is refused
// ("Permission denied"). An existing file is written in place instead, keeping what a rename
// would change, when it has further hard links, when its owner cannot be given to a new file,
// or when its folder takes no new file. Throws std::runtime_error naming the path and cause.
void WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Takes the pieces of a file, in order.
using ByteSink = std::function<void(const std::uint8_t* bytes, std::size_t count)>;

// WriteFileAtomically for bytes made while they are written, so that a large file is never held
// whole: fill hands every piece to the sink. stop is asked before each piece and once more when
// everything is on disk, before the rename; when it says yes, the temporary file goes, the
// target stays as it was and false is returned. A file written in place is asked only before
// its first byte, since a later stop would leave it cut. An exception from fill also leaves the
// target as it was (in place: cut), and passes on.
bool WriteFileStreamed(const std::string& path, const std::function<void(const ByteSink&)>& fill,
                       const std::function<bool()>& stop = {});

// Throws the error that writing path would meet before a byte is written (a folder, a link
// loop, a missing folder, a file or folder the user may not write), and does nothing else.
void CheckWritable(const std::string& path);

// Where a write to path lands, links followed.
struct WriteTarget {
  std::string Path;      // path itself, or the file its links lead to
  bool Exists = false;   // false: Path is to be created
  bool IsFolder = false;
  bool FolderExists = false;  // the folder Path is (to be) in
};
// Throws std::runtime_error ("Cannot create '<path>': ...") for a link loop or an unreadable
// folder on the way.
WriteTarget ResolveWriteTarget(const std::string& path);

// Both names exist and lead to one file (same device and inode, links followed).
bool SameFile(const std::string& a, const std::string& b);

// "Cannot <what> '<path>': <strerror(err)>"
std::string FileErrorText(const std::string& what, const std::string& path, int err);

}  // namespace fic
