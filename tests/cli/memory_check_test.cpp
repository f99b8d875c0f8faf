// Hostile pictures through fic under valgrind: every pixel that is coded must come from the
// file, so no uninitialised value may be used on the way from the file to the compressed file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace fic {
namespace {

using test::ShellQuote;

struct MemoryCase {
  const char* name;
  std::vector<std::uint8_t> file;
  int status;  // of fic
};

TEST(MemoryCheck, HostilePicturesUseNoUninitialisedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer";
#endif
  if (test::RunCommand("valgrind --version").status != 0) GTEST_SKIP() << "valgrind is not installed";
  // A 4 x 4 picture of 4 bits, rows of 2 bytes padded to 4.
  std::vector<std::uint8_t> fourBits;
  for (int row = 0; row < 4; ++row) fourBits.insert(fourBits.end(), {0x12, static_cast<std::uint8_t>(0x30 + row), 0, 0});
  fourBits.resize(fourBits.size() - 2);
  const std::vector<MemoryCase> cases = {
      // The stream ends at once: Qt would leave every pixel as the heap held it.
      {"Rle8EndsAtOnce", test::MakeBmp(128, 128, 8, 1, {0, 1}), 1},
      {"Rle8Complete", test::MakeBmp(4, 4, 8, 1, {4, 1, 0, 0, 0, 4, 5, 6, 7, 8, 0, 0, 4, 2, 0, 0, 4, 3, 0, 1}), 0},
      {"FourBitsWithoutTheLastPadding", test::MakeBmp(4, 4, 4, 0, fourBits), 0},
  };
  test::ScratchDir dir;
  for (const MemoryCase& c : cases) {
    test::WriteBytes(dir.Path("in.bmp"), c.file);
    const auto r = test::RunCommand("valgrind -q --error-exitcode=99 --leak-check=no " +
                                    ShellQuote(test::BinPath("fic")) + " compress " + ShellQuote(dir.Path("in.bmp")) +
                                    " " + ShellQuote(dir.Path("out.dat")) + " --threads 1 --quiet");
    EXPECT_EQ(r.status, c.status) << c.name << ":\n" << r.err;
  }
}

}  // namespace
}  // namespace fic
