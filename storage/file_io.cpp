// Checked file operations: whole-file reads and writes that never leave a half-written target.
#include "storage/file_io.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fic {

namespace {

// As many links as the system itself follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

[[noreturn]] void Throw(const std::string& what, const std::string& path, int err) {
  throw std::runtime_error(FileErrorText(what, path, err));
}

bool MayWrite(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

}  // namespace

std::string FileErrorText(const std::string& what, const std::string& path, int err) {
  return "Cannot " + what + " '" + path + "': " + std::strerror(err);
}

int OpenRegularFile(const std::string& path, const std::string& what) {
  // Without O_NONBLOCK, opening a pipe waits until someone writes into it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) Throw(what, path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    if (S_ISDIR(st.st_mode)) Throw(what, path, EISDIR);
    if (st.st_mode == 0) Throw(what, path, err);
    throw std::runtime_error("Cannot " + what + " '" + path +
                             "': it is not a regular file (a device, a pipe or a socket)");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  const int fd = OpenRegularFile(path, "read");
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      Throw("read", path, err);
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  ::close(fd);
  return bytes;
}

WriteTarget ResolveWriteTarget(const std::string& path) {
  WriteTarget target;
  std::filesystem::path p(path);
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      const int err = errno;
      if (err != ENOENT && err != ENOTDIR) Throw("create", path, err);
      target.Path = p.string();
      struct stat folder {};
      target.FolderExists = ::stat(FolderOf(p).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
      return target;
    }
    if (!S_ISLNK(st.st_mode)) {
      target.Path = p.string();
      target.Exists = true;
      target.IsFolder = S_ISDIR(st.st_mode);
      target.FolderExists = true;
      return target;
    }
    if (hops == kMaxLinkHops) Throw("create", path, ELOOP);
    char link[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), link, sizeof link - 1);
    if (n < 0) Throw("create", path, errno);
    const std::filesystem::path next(std::string(link, static_cast<std::size_t>(n)));
    p = next.is_absolute() ? next : FolderOf(p) / next;
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

void CheckWritable(const std::string& path) {
  if (std::filesystem::path(path).filename().empty()) Throw("create", path, EISDIR);
  const WriteTarget target = ResolveWriteTarget(path);
  if (target.IsFolder) Throw("create", path, EISDIR);
  if (target.Exists) {
    if (!MayWrite(target.Path)) Throw("open", path, errno);
    return;
  }
  if (!target.FolderExists) Throw("create", path, ENOENT);
  const std::string folder = FolderOf(target.Path).string();
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) Throw("create", path, errno);
}

namespace {

// mkstemp's file is always 0600; a new file must get 0666 less the umask (and a folder's
// default ACL), which only the kernel applies, at creation. Reading the umask means setting it,
// which races with other threads creating files. So the temporary name is chosen here and the
// file created with the mode a new file should have.
int CreateTempFile(std::string& name, mode_t mode) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr int kAttempts = 100;
  constexpr std::size_t kRandomLetters = 6;
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  const std::size_t stem = name.size() - kRandomLetters;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    for (std::size_t i = 0; i < kRandomLetters; ++i) name[stem + i] = kLetters[pick(random)];
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes every byte; returns 0 or the errno of the failed write.
int WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(fd, bytes + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(put);
  }
  return 0;
}

using Fill = std::function<void(const ByteSink&)>;
using Stop = std::function<bool()>;

// Leaves fill at once when stop says so; caught in WriteFileStreamed only.
struct StopWriting {};

// Bytes behind us that the disk is asked to take while the next ones are made, so that the
// final sync waits for less and the dirty pages of a large file do not pile up.
constexpr off_t kWriteBehindBytes = off_t{32} << 20;

// Passes fill's pieces to fd and returns how many bytes it wrote.
off_t Feed(int fd, const std::string& path, const Fill& fill, const Stop& stop) {
  off_t written = 0;
  off_t flushed = 0;
  fill([&](const std::uint8_t* bytes, std::size_t count) {
    if (stop && stop()) throw StopWriting{};
    if (const int err = WriteAll(fd, bytes, count); err != 0) Throw("write", path, err);
    written += static_cast<off_t>(count);
    if (written - flushed >= kWriteBehindBytes) {
      // Only a hint: the final fsync is what makes the bytes safe, and it reports any failure.
      ::sync_file_range(fd, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
      flushed = written;
    }
  });
  return written;
}

// Into the existing file itself, as any plain write would: a device or a pipe is written into
// rather than replaced, and a regular file keeps its inode, and with it its hard links, owner
// and mode. A regular file is overwritten first and cut to length after, so a full disk fails
// before the file has lost its tail.
bool WriteInPlace(const std::string& target, const std::string& path, const Fill& fill, bool regular,
                  const Stop& stop) {
  if (stop && stop()) return false;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) Throw("open", path, errno);
  auto fail = [&](int err) {
    ::close(fd);
    Throw("write", path, err);
  };
  off_t written = 0;
  try {
    written = Feed(fd, path, fill, {});
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (regular) {
    if (::ftruncate(fd, written) != 0) fail(errno);
    if (::fsync(fd) != 0 && errno != EINVAL) fail(errno);
  }
  if (::close(fd) != 0) Throw("write", path, errno);
  return true;
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  WriteFileStreamed(path, [&](const ByteSink& sink) { sink(bytes.data(), bytes.size()); });
}

bool WriteFileStreamed(const std::string& path, const Fill& fill, const Stop& stop) {
  if (std::filesystem::path(path).filename().empty()) Throw("create", path, EISDIR);
  const WriteTarget target = ResolveWriteTarget(path);
  if (target.IsFolder) Throw("create", path, EISDIR);
  struct stat existing {};
  if (target.Exists) {
    if (::stat(target.Path.c_str(), &existing) != 0) Throw("open", path, errno);
    if (!S_ISREG(existing.st_mode)) return WriteInPlace(target.Path, path, fill, false, stop);
    // A rename would bypass the file's own write protection.
    if (!MayWrite(target.Path)) Throw("open", path, errno);
    // A rename would leave the other names with the old content.
    if (existing.st_nlink > 1) return WriteInPlace(target.Path, path, fill, true, stop);
  }

  // A short fixed stem: the target's own name may already use the whole 255 bytes.
  std::string temp = (FolderOf(target.Path) / ".fic-XXXXXX").string();
  // A replaced file's mode is set below; until then nobody else may read the new content.
  const int fd = CreateTempFile(temp, target.Exists ? 0600 : 0666);
  if (fd < 0) {
    // A folder that takes no new file still lets a writable file in it be written.
    if (target.Exists) return WriteInPlace(target.Path, path, fill, true, stop);
    Throw("create", path, errno);
  }
  auto discard = [&] {
    ::close(fd);
    ::unlink(temp.c_str());
  };
  auto fail = [&](const char* what, int err) {
    discard();
    Throw(what, path, err);
  };
  if (target.Exists) {
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) fail("write", errno);
    // The owner goes first: changing it clears the set-id bits that the mode then restores.
    if ((mine.st_uid != existing.st_uid || mine.st_gid != existing.st_gid) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      discard();
      return WriteInPlace(target.Path, path, fill, true, stop);
    }
  }
  if (target.Exists && ::fchmod(fd, existing.st_mode & 07777) != 0) fail("write", errno);
  try {
    Feed(fd, path, fill, stop);
  } catch (const StopWriting&) {
    discard();
    return false;
  } catch (...) {
    discard();
    throw;
  }
  if (::fsync(fd) != 0 && errno != EINVAL) fail("write", errno);
  if (stop && stop()) {
    discard();
    return false;
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    Throw("write", path, err);
  }
  if (::rename(temp.c_str(), target.Path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    Throw("write", path, err);
  }
  return true;
}

}  // namespace fic
