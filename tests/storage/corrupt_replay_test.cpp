// Every compressed file of tests/corrupt through the reader fuzz target's checks, which abort
// on a finding; the fuzz build replays them too, under the sanitizers.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fic {
namespace {

TEST(CorruptFiles, CompressedFilesPassTheReaderTarget) {
  const std::vector<std::string> files = test::CorruptFiles(".dat");
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    const std::vector<std::uint8_t> bytes = test::ReadBytes(path);
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << path;
  }
}

}  // namespace
}  // namespace fic
