// Checked file operations: whole-file reads and writes that never leave a half-written target.
#include "storage/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fic {

std::string FileErrorText(const std::string& what, const std::string& path, int err) {
  return "Cannot " + what + " '" + path + "': " + std::strerror(err);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(FileErrorText("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    throw std::runtime_error(FileErrorText("read", path, err));
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw std::runtime_error(FileErrorText("read", path, err));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  return bytes;
}

namespace {

mode_t NewFileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Writes every byte; returns 0 or the errno of the failed write.
int WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

// A device or a pipe is written into, not replaced by a regular file.
void WriteIntoSpecialFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(FileErrorText("open", path, errno));
  if (const int err = WriteAll(fd, bytes); err != 0) {
    ::close(fd);
    throw std::runtime_error(FileErrorText("write", path, err));
  }
  if (::close(fd) != 0) throw std::runtime_error(FileErrorText("write", path, errno));
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::path target(path);
  if (target.filename().empty()) throw std::runtime_error(FileErrorText("create", path, EISDIR));
  std::error_code ec;
  // A link keeps pointing where it did: the file it names is the one replaced.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
    target = std::filesystem::weakly_canonical(target, ec);
  }
  const auto status = std::filesystem::status(target, ec);
  if (std::filesystem::is_directory(status)) {
    throw std::runtime_error(FileErrorText("create", path, EISDIR));
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    WriteIntoSpecialFile(target.string(), bytes);
    return;
  }
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  // A short fixed stem: the target's own name may already use the whole 255 bytes.
  std::string temp = (folder / ".fic-XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw std::runtime_error(FileErrorText("create", path, errno));

  auto fail = [&](const char* what, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw std::runtime_error(FileErrorText(what, path, err));
  };
  if (const int err = WriteAll(fd, bytes); err != 0) fail("write", err);
  if (::fchmod(fd, NewFileMode(target.string())) != 0) fail("write", errno);
  if (::fsync(fd) != 0 && errno != EINVAL) fail("write", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(FileErrorText("write", path, err));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error(FileErrorText("write", path, err));
  }
}

}  // namespace fic
