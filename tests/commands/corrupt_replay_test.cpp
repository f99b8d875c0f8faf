// Every picture of tests/corrupt through the picture fuzz target's checks, which abort on a
// finding; the fuzz build replays them too, under the sanitizers.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fic {
namespace {

TEST(CorruptFiles, PicturesPassThePictureTarget) {
  for (const char* extension : {".bmp", ".png"}) {
    for (const std::string& path : test::CorruptFiles(extension)) {
      const std::vector<std::uint8_t> bytes = test::ReadBytes(path);
      EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << path;
    }
  }
}

}  // namespace
}  // namespace fic
