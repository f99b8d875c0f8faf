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

// A file made piece by piece is the pieces in order; a stop or an error at any point before the
// rename keeps the earlier file and leaves no temporary file. A file with a second name is
// written in place, so only a stop before its first byte counts there.
TEST(FileIo, StreamedWriteStopsCleanlyAtEveryPoint) {
  const Bytes earlier = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  const std::vector<Bytes> pieces = {{1, 2}, {}, {3, 4, 5}};
  const Bytes whole = {1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    int stopAtAsk;   // stop says yes from its ask number this (0 = first); -1 never
    int throwAfter;  // fill throws after this many pieces; -1 never
    bool linked;     // the target has a second name
    bool written;    // the pieces are in the file (else the earlier bytes are)
  };
  const Case cases[] = {
      {"plain", -1, -1, false, true},
      {"stop before the first piece", 0, -1, false, false},
      {"stop between pieces", 2, -1, false, false},
      {"stop when all is on disk", 3, -1, false, false},
      {"fill fails half-way", -1, 1, false, false},
      {"in place, stop before the first byte", 0, -1, true, false},
      {"in place, a later stop is not seen", 1, -1, true, true},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    const std::string path = dir.Path("f.bmp");
    test::WriteBytes(path, earlier);
    if (c.linked) fs::create_hard_link(path, dir.Path("other"));
    int asks = 0;
    auto fill = [&](const ByteSink& sink) {
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (c.throwAfter == static_cast<int>(i)) throw std::runtime_error("no more pixels");
        sink(pieces[i].data(), pieces[i].size());
      }
    };
    auto stop = [&] { return c.stopAtAsk >= 0 && asks++ >= c.stopAtAsk; };
    bool result = false;
    const std::string error = ErrorOf([&] { result = WriteFileStreamed(path, fill, stop); });
    EXPECT_EQ(error, c.throwAfter >= 0 ? "no more pixels" : "") << c.what;
    EXPECT_EQ(result, c.written) << c.what;
    EXPECT_EQ(test::ReadBytes(path), c.written ? whole : earlier) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), c.linked ? 2 : 1)
        << c.what;
  }
}

}  // namespace
}  // namespace fic
