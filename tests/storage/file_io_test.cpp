// Checked file operations: what a replacing write keeps, and what is never read or written.
#include "storage/file_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace fic {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(FileIo, ReplacingKeepsModeAndOwner) {
  test::ScratchDir dir;
  const std::string path = dir.Path("f.dat");
  test::WriteBytes(path, {1});
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  }
  WriteFileAtomically(path, {2, 3});
  EXPECT_EQ(test::ReadBytes(path), (Bytes{2, 3}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 1);
}

// The umask as the kernel reports it, without setting it.
std::string UmaskSeen() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) return line;
  }
  return "";
}

TEST(FileIo, NewFileTakesTheUmaskWhichStaysAsItWas) {
  test::ScratchDir dir;
  const mode_t before = ::umask(027);
  const std::string expected = UmaskSeen();
  // Another thread watches the umask while files are created: it must never change, since that
  // thread could be creating files of its own.
  std::atomic<bool> done{false};
  std::atomic<bool> changed{false};
  std::thread watcher([&] {
    while (!done) {
      if (UmaskSeen() != expected) changed = true;
    }
  });
  for (int i = 0; i < 200; ++i) WriteFileAtomically(dir.Path("f" + std::to_string(i)), {1});
  done = true;
  watcher.join();
  ::umask(before);
  EXPECT_FALSE(changed);
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path("f0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 200);
}

TEST(FileIo, OnlyRegularFilesAreRead) {
  test::ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.Path("pipe").c_str(), 0600), 0);
  struct Case {
    std::string path, reason;
  };
  for (const Case& c : {Case{dir.Root().string(), "Is a directory"}, Case{dir.Path("pipe"), "it is not a regular file"},
                        Case{"/dev/zero", "it is not a regular file"}, Case{dir.Path("none"), "No such file"}}) {
    EXPECT_NE(ErrorOf([&] { ReadFileBytes(c.path); }).find("Cannot read '" + c.path + "': " + c.reason),
              std::string::npos)
        << c.path;
  }
}

// What a write would meet first is found without writing anything.
TEST(FileIo, CheckWritableNamesTheFirstObstacle) {
  test::ScratchDir dir;
  fs::create_directory(dir.Path("folder"));
  test::WriteBytes(dir.Path("file"), {1});
  fs::create_symlink(dir.Path("b"), dir.Path("a"));
  fs::create_symlink(dir.Path("a"), dir.Path("b"));
  fs::create_symlink(dir.Path("gone/x"), dir.Path("dangling"));
  struct Case {
    std::string name, error;
  };
  for (const Case& c : {Case{"new", ""}, Case{"file", ""}, Case{"folder", "Is a directory"},
                        Case{"folder/", "Is a directory"}, Case{"missing/x", "No such file or directory"},
                        Case{"file/x", "No such file or directory"}, Case{"a", "Too many levels of symbolic links"},
                        Case{"dangling", "No such file or directory"}}) {
    const std::string error = ErrorOf([&] { CheckWritable(dir.Path(c.name)); });
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 5);
  EXPECT_TRUE(SameFile(dir.Path("file"), dir.Path("file")));
  EXPECT_FALSE(SameFile(dir.Path("file"), dir.Path("new")));
}

}  // namespace
}  // namespace fic
