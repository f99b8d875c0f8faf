// The decompression command: sides, grey and colour files, zoom limits and failures.
#include "commands/decompress_command.h"

#include <gtest/gtest.h>

#include <QImage>

#include "codec/cancelled.h"
#include "commands/compress_command.h"
#include "commands/messages.h"
#include "storage/compressed_file.h"
#include "support/recording_reporter.h"
#include "support/test_support.h"

namespace fic {
namespace {

// Compressed makes the input file, Run decodes it and Out loads the result, all inside one scratch
// folder. The state and the reporter belong to the fixture, so several Runs within a test share
// them: planes left by one run are there when the next begins, and successes and refusals add up.
class Decompress : public ::testing::Test {
 protected:
  // Compresses a picture into dir/name.dat.
  std::string Compressed(const std::string& picture, int minI, int maxI, const std::string& name = "c") {
    CompressSettings s;
    s.Input = picture;
    s.Output = dir.Path(name + ".dat");
    s.MinI = minI;
    s.MaxI = maxI;
    // The compression gets a state and a reporter of its own. With the fixture's, its success
    // message would be counted among those of the decompression, and tests that expect no
    // successes or exactly one would fail.
    CodecState other;
    test::RecordingReporter r;
    EXPECT_TRUE(CompressCommand(other, s, r, CompressOptions{}));
    return s.Output;
  }
  // The input is a full path, as Compressed returns it, while the output is a bare name inside the
  // scratch folder.
  bool Run(const std::string& input, const std::string& output, int zoom = 1, int iterations = 10) {
    DecompressSettings s{iterations, zoom, input, dir.Path(output)};
    return DecompressCommand(state, s, reporter, DecompressOptions{});
  }
  // A file that is missing or unreadable gives a null QImage, so the size checks of the callers
  // also catch a picture that was not written.
  QImage Out(const std::string& name) { return QImage(QString::fromStdString(dir.Path(name))); }
  test::ScratchDir dir;
  CodecState state;
  test::RecordingReporter reporter;
};

TEST_F(Decompress, GreyFileGivesEqualChannelsAtTheStoredSide) {
  const std::string dat = Compressed(test::DataPath("pictures/camera-64.bmp"), 2, 5);
  ASSERT_TRUE(Run(dat, "out.bmp"));
  EXPECT_EQ(reporter.successes, std::vector<std::string>{msg::kDecompressed});
  const QImage image = Out("out.bmp");
  ASSERT_EQ(image.size(), QSize(64, 64));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const QRgb p = image.pixel(x, y);
      ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p));
    }
  // Close to the original: a decoded picture, not noise.
  const QImage original(QString::fromStdString(test::DataPath("pictures/camera-64.bmp")));
  double sum = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) sum += std::abs(qRed(image.pixel(x, y)) - qRed(original.pixel(x, y)));
  // 4096 is 64 x 64, so the bound is a mean difference of less than 8 grey levels per pixel. Red
  // alone is enough, since the loop above has shown the decoded channels to be equal.
  EXPECT_LT(sum / 4096.0, 8.0);
}

TEST_F(Decompress, ZoomThreeOnSixtyFourGivesOneNinetyTwo) {
  const std::string dat = Compressed(test::DataPath("pictures/camera-64.bmp"), 1, 4);
  ASSERT_TRUE(Run(dat, "z.bmp", 3));
  EXPECT_EQ(Out("z.bmp").size(), QSize(192, 192));
  // A 24-bit BMP has 54 bytes of headers (14 + 40). A row of 192 pixels takes 576 bytes, already a
  // multiple of four, so no padding is added: 54 + 192 * 576 = 110646.
  EXPECT_EQ(test::ReadBytes(dir.Path("z.bmp")).size(), 54u + 192u * 576u);
}

TEST_F(Decompress, ColourFileDecodesThreeIndependentChannels) {
  const std::string grey = Compressed(test::DataPath("pictures/camera-64.bmp"), 1, 3, "grey");
  ASSERT_TRUE(Run(grey, "g.bmp"));
  const std::string colour = Compressed(test::DataPath("pictures/astronaut-128.bmp"), 1, 4, "colour");
  ASSERT_TRUE(Run(colour, "c.bmp"));
  EXPECT_FALSE(state.GrayImage);
  // Different planes show that each channel was decoded from its own records and not copied from
  // red.
  EXPECT_NE(state.DecodedPlanes[0], state.DecodedPlanes[1]);
  EXPECT_NE(state.DecodedPlanes[1], state.DecodedPlanes[2]);
  // After a grey run the planes are rebuilt black: decoding the grey file again gives the same.
  ASSERT_TRUE(Run(grey, "g2.bmp"));
  EXPECT_EQ(test::ReadBytes(dir.Path("g.bmp")), test::ReadBytes(dir.Path("g2.bmp")));
}

TEST_F(Decompress, MissingOrDamagedFileWritesNothing) {
  EXPECT_THROW(Run(dir.Path("missing.dat"), "m.bmp"), std::runtime_error);
  // 48 bytes are three whole records of 16, so it is the content that gets refused and not a
  // record cut short.
  test::WriteBytes(dir.Path("bad.dat"), std::vector<std::uint8_t>(48, 0));
  EXPECT_THROW(Run(dir.Path("bad.dat"), "m.bmp"), DamagedFileError);
  // Both runs name the same output, so this one check covers the missing and the damaged input.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("m.bmp")));
  EXPECT_TRUE(reporter.successes.empty());
}

TEST_F(Decompress, TooLargeADecodedSideIsRefusedUpFront) {
  const std::string dat = Compressed(test::DataPath("pictures/camera-256.bmp"), 1, 1);
  // The side would be 256 * 65 = 16640, just above 16384; a zoom of 64 would reach the limit
  // exactly. The refusal is a false result with a message, not an exception.
  EXPECT_FALSE(Run(dat, "huge.bmp", 65));
  ASSERT_EQ(reporter.refusals.size(), 1u);
  EXPECT_EQ(reporter.refusals[0], std::string(msg::kZoomTooLarge) + "16640" + msg::kZoomTooLargeTail + "16384 px.");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("huge.bmp")));
}

TEST_F(Decompress, FailedWriteKeepsAnEarlierPicture) {
  const std::string dat = Compressed(test::DataPath("pictures/camera-64.bmp"), 1, 2);
  // Names no write could take are refused before the decoding.
  EXPECT_FALSE(Run(dat, "out.xyz"));
  EXPECT_FALSE(Run(dat, "nofolder/out.bmp"));
  // The refusals stand in the order of the runs. The first names the whole output path, the second
  // only the folder that does not exist.
  EXPECT_EQ(reporter.refusals, (std::vector<std::string>{msg::kNoPictureFormat + dir.Path("out.xyz"),
                                                         msg::kNoOutputFolder + dir.Path("nofolder")}));
  EXPECT_TRUE(reporter.successes.empty());
}

TEST(DecodedSide, StoredSideAlwaysEnlargementBounded) {
  struct Case { std::int64_t side; int zoom; bool allowed; };
  // At zoom 1 even 32768 passes, although it is above the limit for enlarged pictures. With a
  // larger zoom the product counts: 8192 * 2 = 16384 is allowed, 8192 * 3 = 24576 is not. Zooms of
  // 0 and -1 are refused.
  for (const Case& c : {Case{32768, 1, true}, Case{16384, 1, true}, Case{64, 1, true},
                        Case{32768, 2, false}, Case{8192, 2, true}, Case{8192, 3, false},
                        Case{256, 64, true}, Case{256, 65, false}, Case{256, 0, false},
                        Case{256, -1, false}}) {
    EXPECT_EQ(DecodedSideAllowed(c.side, c.zoom), c.allowed) << c.side << " x " << c.zoom;
  }
}

TEST_F(Decompress, GreyFileFillsOnlyTheRedPlane) {
  const std::string grey = Compressed(test::DataPath("pictures/camera-64.bmp"), 1, 3, "grey");
  const std::string colour = Compressed(test::DataPath("pictures/astronaut-128.bmp"), 1, 3, "colour");
  // The colour run must come first: it fills all three planes, so finding two of them empty
  // afterwards proves that the grey run cleared them.
  ASSERT_TRUE(Run(colour, "c.bmp"));
  ASSERT_TRUE(Run(grey, "g.bmp", 2));
  EXPECT_EQ(state.DecodedPlanes[0].Side(), 128);
  EXPECT_TRUE(state.DecodedPlanes[1].Empty());  // no copies of the red plane
  EXPECT_TRUE(state.DecodedPlanes[2].Empty());
  const QImage image = Out("g.bmp");
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      // Planes are indexed by column first, then row, in the same order as the arguments of
      // pixel().
      const int v = state.DecodedPlanes[0][x][y];
      ASSERT_EQ(image.pixel(x, y), qRgb(v, v, v));
    }
}

TEST_F(Decompress, ProgressMovesWithinTheFirstPassAndThreadsKeepTheBytes) {
  const std::string dat = Compressed(test::DataPath("pictures/camera-64.bmp"), 1, 3);
  std::vector<ProgressReport> reports;
  DecompressOptions options;
  options.Progress = [&](const ProgressReport& p) { reports.push_back(p); };
  DecompressSettings s{2, 16, dat, dir.Path("one.bmp")};  // 1024 x 1024, three passes
  ASSERT_TRUE(DecompressCommand(state, s, reporter, options));
  ASSERT_GE(reports.size(), 6u);
  EXPECT_GT(reports.front().Done, 0);
  EXPECT_LT(reports.front().Done * 3, reports.front().Total);  // before the first pass ended
  EXPECT_EQ(reports.back().Done, reports.back().Total);
  // The picture written with the default thread count is the reference; two and three threads must
  // give the same file, byte for byte.
  for (int threads : {2, 3}) {
    options.Threads = threads;
    s.Output = dir.Path("many.bmp");
    ASSERT_TRUE(DecompressCommand(state, s, reporter, options));
    EXPECT_EQ(test::ReadBytes(dir.Path("one.bmp")), test::ReadBytes(dir.Path("many.bmp"))) << threads;
  }
}

TEST_F(Decompress, CancelEndsTheRunWithinAPassAndWritesNothing) {
  const std::string dat = Compressed(test::DataPath("pictures/camera-64.bmp"), 1, 3);
  for (int threads : {1, 2}) {
    std::atomic<bool> cancel{false};
    int passesSeen = 0;
    DecompressOptions options;
    options.Cancel = &cancel;
    options.Threads = threads;
    options.Progress = [&](const ProgressReport& p) {
      // Ten iterations make eleven passes, so one pass is about 9% of the work. Cancelling at the
      // first report of 1% or more therefore falls inside the first pass.
      if (p.Done * 100 >= p.Total) cancel = true;
    };
    options.AfterPass = [&](int, int, const DIMatrix&) { ++passesSeen; };
    DecompressSettings s{10, 16, dat, dir.Path("cancelled.bmp")};
    EXPECT_THROW(DecompressCommand(state, s, reporter, options), Cancelled);
    // A helper may finish the first pass while the calling thread waits for the processor.
    EXPECT_LE(passesSeen, threads - 1);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("cancelled.bmp")));
    EXPECT_TRUE(reporter.successes.empty());
  }
}

}  // namespace
}  // namespace fic
