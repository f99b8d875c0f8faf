// An interrupt that comes after the last decoding pass, before the picture is written: nothing
// is written and an earlier picture of that name stays.
#include <gtest/gtest.h>

#include "codec/cancelled.h"
#include "commands/compress_command.h"
#include "commands/decompress_command.h"
#include "support/recording_reporter.h"
#include "support/test_support.h"

namespace fic {
namespace {

TEST(Interrupt, AfterTheLastPassNoPictureIsWritten) {
  test::ScratchDir dir;
  CodecState state;
  test::RecordingReporter reporter;
  CompressSettings compress;
  compress.Input = test::DataPath("pictures/camera-64.bmp");
  compress.Output = dir.Path("c.dat");
  ASSERT_TRUE(CompressCommand(state, compress, reporter, CompressOptions{}));

  test::WriteBytes(dir.Path("out.bmp"), {'o', 'l', 'd'});
  std::atomic<bool> cancel{false};
  DecompressOptions options;
  options.Cancel = &cancel;
  const int iterations = 3;
  options.AfterPass = [&](int, int pass, const DIMatrix&) {
    if (pass == iterations + 1) cancel = true;  // the grey picture's one channel is done
  };
  DecompressSettings settings{iterations, 1, compress.Output, dir.Path("out.bmp")};
  EXPECT_THROW(DecompressCommand(state, settings, reporter, options), Cancelled);
  EXPECT_EQ(test::ReadBytes(dir.Path("out.bmp")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(reporter.successes.size(), 1u);  // the compression's only
}

}  // namespace
}  // namespace fic
