// Looking at a code: statistics, passes kept in memory, PSNR per pass, hit-testing and drawing.
#include "commands/inspect.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

#include "commands/compress_command.h"
#include "commands/decompress_command.h"
#include "commands/inspect_drawing.h"
#include "support/recording_reporter.h"
#include "support/test_support.h"

namespace fic {
namespace {

// Builds a range record without a position: RangeX and RangeY are left for the reader to fill in
// from the order of the records. Transform is 1 because 0 marks a channel header.
KRecord Block(int size, int domainX = 0, int domainY = 0, float s = 0.5f, float o = 10.0f) {
  KRecord r;
  r.RangeSize = static_cast<std::uint16_t>(size);
  r.DomainX = static_cast<std::uint16_t>(domainX);
  r.DomainY = static_cast<std::uint16_t>(domainY);
  r.Transform = 1;
  r.S = s;
  r.O = o;
  return r;
}

// Side 8 cut into 4, 2, 2, 2, 2, 4, 4: placed at (0,0) (4,0) (6,0) (4,2) (6,2) (0,4) (4,4).
DKMatrix SideEightList(float grayMark) {
  // The areas add up to the whole picture, 3 * 16 + 4 * 4 = 64 pixels; the reader refuses a list
  // that does not cover its side exactly. The mark is 1 for a grey file and 0 for a channel of a
  // colour file.
  return {ChannelHeader(8, grayMark), Block(4), Block(2), Block(2), Block(2), Block(2), Block(4), Block(4)};
}

// Through the file's bytes, so that the positions are the reader's.
CompressedContent ThroughFile(const std::array<DKMatrix, 3>& lists, bool gray) {
  return DecodeCompressed(EncodeCompressed(lists, gray));
}

TEST(Statistics, CountsRecordsAndBlockSidesPerChannel) {
  // The same counts as SideEightList but with the last quarter split instead of the second, so the
  // channels differ in their order of blocks and not only in their sizes.
  const DKMatrix lastSplit = {ChannelHeader(8, 0.0f), Block(4), Block(4), Block(4),
                              Block(2),             Block(2), Block(2), Block(2)};
  const DKMatrix quarters = {ChannelHeader(8, 0.0f), Block(4), Block(4), Block(4), Block(4)};
  struct Case {
    const char* Name;
    std::array<DKMatrix, 3> Lists;
    bool Gray;
    std::array<std::int64_t, 3> Records;
    // Ordered from the largest block side to the smallest. Each entry holds one count per channel,
    // with a zero where a channel has no block of that side.
    std::map<int, std::array<std::int64_t, 3>, std::greater<>> Sizes;
  };
  // Headers are not counted as records: the grey list has eight entries but 3 + 4 = 7 records. In
  // the colour case the third channel has no block of side 2, hence the entry {4, 4, 0}.
  const Case cases[] = {
      {"grey", {SideEightList(1.0f), {}, {}}, true, {7, 0, 0}, {{4, {3, 0, 0}}, {2, {4, 0, 0}}}},
      {"colour", {SideEightList(0.0f), lastSplit, quarters}, false, {7, 7, 4},
       {{4, {3, 3, 4}}, {2, {4, 4, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> bytes = EncodeCompressed(c.Lists, c.Gray);
    const FileStatistics s = Describe(DecodeCompressed(bytes), static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(s.Side, 8);
    EXPECT_EQ(s.Gray, c.Gray);
    EXPECT_EQ(s.Channels, c.Gray ? 1 : 3);
    EXPECT_EQ(s.Records, c.Records);
    EXPECT_EQ(s.BlocksBySize, c.Sizes);
    EXPECT_EQ(s.FileBytes, static_cast<std::int64_t>(bytes.size()));
    // The grey file has 8 records of 16 bytes, 128 in all, which gives 8 * 128 / 64 = 16 bits per
    // pixel. Its ratio below is 64 * 1 / 128 = 0.5: so small a picture grows when compressed.
    EXPECT_DOUBLE_EQ(s.BitsPerPixel, 8.0 * bytes.size() / 64.0);
    EXPECT_DOUBLE_EQ(s.Ratio, 64.0 * s.Channels / bytes.size());
  }
}

TEST(Statistics, InspectFileReadsAndRefusesDamage) {
  test::ScratchDir dir;
  std::vector<std::uint8_t> bytes = EncodeCompressed({SideEightList(1.0f), {}, {}}, true);
  test::WriteBytes(dir.Path("good.dat"), bytes);
  const InspectedFile file = InspectFile(dir.Path("good.dat"));
  EXPECT_EQ(file.Statistics.FileBytes, 8 * 16);
  // The list keeps its header at index 0, so its size is one more than the number of blocks.
  EXPECT_EQ(file.Content.Transforms[0].size(), 8u);

  // Exactly one record goes, the block of side 4 at (4,4). What is left is well formed but covers
  // only 48 of the 64 pixels.
  bytes.resize(bytes.size() - 16);  // the quadtree is no longer covered
  test::WriteBytes(dir.Path("cut.dat"), bytes);
  EXPECT_THROW(InspectFile(dir.Path("cut.dat")), DamagedFileError);
  EXPECT_THROW(InspectFile(dir.Path("missing.dat")), std::runtime_error);
}

TEST(HitTest, FindsTheBlockUnderEveryPixel) {
  const CompressedContent content = ThroughFile({SideEightList(1.0f), {}, {}}, true);
  const DKMatrix& list = content.Transforms[0];
  struct Case {
    int X, Y;
    std::optional<std::size_t> Index;
  };
  // Indexes start at 1 because entry 0 is the header. The pixels are mostly first or last corners
  // of blocks, where a bound that is off by one would show: (3,3) still belongs to block 1 and
  // (4,0) already to block 2. Positions outside the picture, negative ones included, give no
  // index.
  const Case cases[] = {{0, 0, 1}, {3, 3, 1}, {4, 0, 2}, {5, 1, 2}, {6, 0, 3}, {7, 1, 3},
                        {4, 2, 4}, {6, 3, 5}, {0, 4, 6}, {3, 7, 6}, {4, 4, 7}, {7, 7, 7},
                        {8, 0, std::nullopt}, {0, 8, std::nullopt}, {-1, 0, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(RecordAt(list, c.X, c.Y), c.Index) << c.X << "," << c.Y;
  for (int x = 0; x < 8; ++x) {
    for (int y = 0; y < 8; ++y) {
      const auto i = RecordAt(list, x, y);
      ASSERT_TRUE(i.has_value());
      // The centre of the pixel is tested because QRectF::contains also accepts points on the
      // border; a whole-number corner could lie on the edge shared by two blocks and match the
      // wrong one.
      EXPECT_TRUE(RangeRect(list[*i]).contains(QPointF(x + 0.5, y + 0.5)));
    }
  }
}

TEST(Psnr, FormulaAndFormatting) {
  // No error at all gives infinity, and no samples give NaN, so neither case can be mistaken for a
  // measured value.
  EXPECT_TRUE(std::isinf(Psnr(0, 10)));
  EXPECT_TRUE(std::isnan(Psnr(5, 0)));
  // A mean squared error of 255 * 255 equals the squared peak, which is 0 dB. An error of 1 per
  // sample gives 10 * log10(65025) = 48.13 dB.
  EXPECT_DOUBLE_EQ(Psnr(255 * 255, 1), 0.0);
  EXPECT_NEAR(Psnr(1, 1), 48.1308, 1e-4);
  EXPECT_EQ(FormatDecibels(Psnr(1, 1)), "48.13");
  EXPECT_EQ(FormatDecibels(Psnr(0, 1)), "inf");
}

TEST(Psnr, ComparePicturesSumsEachChannel) {
  QImage a(2, 1, QImage::Format_RGB32), b(2, 1, QImage::Format_RGB32);
  a.setPixel(0, 0, qRgb(10, 20, 30));
  b.setPixel(0, 0, qRgb(13, 20, 26));
  a.setPixel(1, 0, qRgb(0, 255, 0));
  b.setPixel(1, 0, qRgb(1, 250, 0));
  const ErrorTotals t = ComparePictures(a, b);
  // Red differs by 3 and 1, green by 0 and 5, blue by 4 and 0. Signs do not matter, since each
  // difference is squared.
  EXPECT_EQ(t.SumSquares, (std::array<std::int64_t, 3>{9 + 1, 25, 16}));
  // Samples counts the pixels of one channel. The overall figure pools the three channels: 10 + 25
  // + 16 = 51 over 3 * 2 = 6 samples.
  EXPECT_EQ(t.Samples, 2);
  EXPECT_EQ(t.Largest, 5);
  EXPECT_DOUBLE_EQ(t.PsnrOverall(), Psnr(51, 6));
}

// Compress returns the content as read back from the file and leaves c.dat in the scratch folder,
// where a test can hand the same code to the decompression command. A second call replaces that
// file.
class Passes : public ::testing::Test {
 protected:
  CompressedContent Compress(const std::string& picture, int minI, int maxI) {
    CompressSettings s;
    s.Input = picture;
    s.Output = dir.Path("c.dat");
    s.MinI = minI;
    s.MaxI = maxI;
    CodecState state;
    test::RecordingReporter reporter;
    EXPECT_TRUE(CompressCommand(state, s, reporter, CompressOptions{}));
    return InspectFile(s.Output).Content;
  }
  // A small colour picture with a gradient in each channel.
  std::string ColourPicture() {
    const std::string path = dir.Path("colour.bmp");
    // Each channel stays within its byte: 31 * 8 = 248 for red and green, (31 + 31) * 4 = 248 for
    // blue. The three gradients run in different directions, so channels that were swapped would
    // be noticed.
    test::WriteBmp24(path, 32, 32, [](int x, int y) {
      return static_cast<std::uint32_t>((x * 8) << 16 | (y * 8) << 8 | ((x + y) * 4));
    });
    return path;
  }
  test::ScratchDir dir;
};

TEST_F(Passes, EveryKeptPassIsTheDecompressionCommandsPass) {
  for (const bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "grey");
    const std::string picture = colour ? ColourPicture() : test::DataPath("pictures/camera-64.bmp");
    const CompressedContent content = Compress(picture, 2, 4);
    const int zoom = 2, iterations = 3;
    const DecodedPasses passes = DecodePasses(content, zoom, iterations);
    // The number of passes is one more than the iterations, here four, and they are numbered from
    // 1; index 0 holds the starting planes.
    ASSERT_EQ(passes.LastPass(), iterations + 1);
    EXPECT_EQ(passes.Side, content.Transforms[0][0].DomainX * zoom);
    EXPECT_EQ(passes.Gray, !colour);
    // Decoding starts from black. The three channels can be asked for even when the file is grey.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(passes.Plane(0, c), DIMatrix(passes.Side));

    // The decompression command, watched pass by pass, must have seen the same planes.
    std::vector<std::array<DIMatrix, 3>> seen(static_cast<std::size_t>(iterations) + 2);
    DecompressOptions options;
    // Assigning keeps a copy of the plane as it was after that pass. Passes count from 1, so slot
    // 0 stays unused and the last index, iterations + 1, needs the vector to hold iterations + 2
    // entries.
    options.AfterPass = [&](int channel, int pass, const DIMatrix& plane) { seen[pass][channel] = plane; };
    CodecState state;
    test::RecordingReporter reporter;
    ASSERT_TRUE(DecompressCommand(state, {iterations, zoom, dir.Path("c.dat"), dir.Path("d.bmp")},
                                  reporter, options));
    // For a grey file the command decodes one channel, so only the first column of seen is filled.
    const int channels = colour ? 3 : 1;
    for (int pass = 1; pass <= passes.LastPass(); ++pass) {
      for (int c = 0; c < channels; ++c) EXPECT_EQ(passes.Plane(pass, c), seen[pass][c]) << pass << c;
    }
    // Without this check the loop above could pass with every slot holding the same finished
    // plane.
    EXPECT_NE(passes.Plane(1, 0), passes.Plane(passes.LastPass(), 0));
    // The last pass is the picture written.
    const QImage written(QString::fromStdString(dir.Path("d.bmp")));
    // QImage compares formats too, and a loaded BMP need not have the format PassImage produces,
    // hence the conversion.
    EXPECT_EQ(PassImage(passes, passes.LastPass()), written.convertToFormat(QImage::Format_RGB32));

    PassDecodeOptions finalOnly;
    // With KeepPasses off only the finished planes remain, so index 0 then means the last pass and
    // not the black start.
    finalOnly.KeepPasses = false;
    const DecodedPasses last = DecodePasses(content, zoom, iterations, finalOnly);
    ASSERT_EQ(last.Planes.size(), 1u);
    EXPECT_EQ(PassImage(last, 0), PassImage(passes, passes.LastPass()));
  }
}

TEST_F(Passes, ReportsProgressAndStopsWhenCancelled) {
  const CompressedContent content = Compress(test::DataPath("pictures/camera-64.bmp"), 2, 4);
  std::vector<ProgressReport> reports;
  PassDecodeOptions options;
  options.Progress = [&](const ProgressReport& p) { reports.push_back(p); };
  DecodePasses(content, 1, 4, options);
  // One report for each pass: four iterations make five.
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports.back().Done, 5);
  EXPECT_EQ(reports.back().Total, 5);

  // The flag is set before the call, so the decoding has to look at it by itself and not depend on
  // something happening during the run.
  std::atomic<bool> cancel{true};
  options.Cancel = &cancel;
  EXPECT_THROW(DecodePasses(content, 1, 4, options), Cancelled);
}

TEST(PassLimits, RefusesWhatWouldNotFit) {
  CompressedContent big;
  big.GrayImage = true;
  // A header without blocks is enough here: the limits have to be worked out from the side, the
  // zoom and the iterations.
  big.Transforms[0] = {ChannelHeader(4096, 1.0f)};
  CompressedContent small;
  small.GrayImage = true;
  small.Transforms[0] = {ChannelHeader(8, 1.0f)};
  struct Case {
    const char* Name;
    const CompressedContent* Content;
    int Zoom, Iterations;
  };
  // 4096 * 5 = 20480 is above the limit of 16384 for the decoded side. The second case uses zoom
  // 4, which reaches 16384 exactly and is allowed, so that only the memory budget can refuse it.
  const Case cases[] = {{"side above the decoded limit", &big, 5, 1},
                        {"passes above the memory budget", &big, 4, 10},
                        {"more iterations than are kept", &small, 1, kMaxViewIterations + 1},
                        {"negative iterations", &small, 1, -1},
                        {"zoom 0", &small, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_THROW(DecodePasses(*c.Content, c.Zoom, c.Iterations), std::runtime_error) << c.Name;
  }
  // Confirms that the second case really exceeds the budget; if the budget were raised, this line
  // would tell that the case no longer tests it.
  EXPECT_GT(PassMemoryBytes(big, 4, 10), kPassMemoryBudget);
  // The largest allowed number of iterations still works, which fixes the bound as inclusive.
  EXPECT_EQ(DecodePasses(small, 1, kMaxViewIterations).LastPass(), kMaxViewIterations + 1);
}

TEST_F(Passes, PsnrPerPassAgreesWithComparingThePictures) {
  for (const bool colour : {false, true}) {
    SCOPED_TRACE(colour ? "colour" : "grey");
    const std::string picture = colour ? ColourPicture() : test::DataPath("pictures/camera-64.bmp");
    const CompressedContent content = Compress(picture, 2, 4);
    const DecodedPasses passes = DecodePasses(content, 1, 4);
    // The side handed over is the one stored in the file, before any zoom.
    const std::array<DIMatrix, 3> original = LoadOriginal(picture, passes.Side / passes.Zoom);
    const std::vector<ErrorTotals> errors = PassErrors(passes, original);
    // Pass 0, the black start, has an entry as well, so the index into errors is the pass number.
    ASSERT_EQ(errors.size(), static_cast<std::size_t>(passes.LastPass()) + 1);
    const QImage originalImage = PlanesImage(original[0], original[1], original[2]);
    for (int pass = 0; pass <= passes.LastPass(); ++pass) {
      // The same totals reached by another road: PassErrors works on the planes, ComparePictures
      // on the pixels of the drawn images.
      const ErrorTotals expected = ComparePictures(PassImage(passes, pass), originalImage);
      EXPECT_EQ(errors[pass].SumSquares, expected.SumSquares) << pass;
      EXPECT_EQ(errors[pass].Samples, expected.Samples);
      EXPECT_EQ(errors[pass].Largest, expected.Largest);
    }
    // Converging from black: the last pass is much better than the first.
    EXPECT_GT(errors.back().PsnrOverall(), errors[1].PsnrOverall() + 5);
  }
}

TEST_F(Passes, GreyCodeAgainstColourOriginalComparesEveryChannel) {
  const CompressedContent content = Compress(test::DataPath("pictures/camera-64.bmp"), 2, 4);
  const DecodedPasses passes = DecodePasses(content, 1, 2);
  std::array<DIMatrix, 3> original = LoadOriginal(test::DataPath("pictures/camera-64.bmp"), 64);
  original[2] = DIMatrix(64, 0);  // blue differs from red and green
  const ErrorTotals last = PassErrors(passes, original).back();
  // The code has one plane, which is compared with each plane of the original. Red and green of
  // the grey original are equal and so are their sums; the blackened blue is further away.
  EXPECT_EQ(last.SumSquares[0], last.SumSquares[1]);
  EXPECT_GT(last.SumSquares[2], last.SumSquares[0]);
}

TEST(Original, EnlargingRepeatsEveryPixel) {
  // The four pixels get the distinct values 0, 1, 10 and 11, so exchanged axes would change the
  // result.
  const std::array<DIMatrix, 3> planes = {test::MakePlane(2, [](int x, int y) { return 10 * x + y; }),
                                          DIMatrix(2, 7), DIMatrix(2, 9)};
  const std::array<DIMatrix, 3> big = EnlargePlanes(planes, 3);
  ASSERT_EQ(big[0].Side(), 6);
  // Integer division leads back to the source pixel: (5, 2) comes from (1, 0) and has the value
  // 10.
  EXPECT_EQ(big[0], test::MakePlane(6, [](int x, int y) { return 10 * (x / 3) + y / 3; }));
  EXPECT_EQ(big[2], DIMatrix(6, 9));
  EXPECT_EQ(EnlargePlanes(planes, 1), planes);
}

TEST(Original, RefusesPicturesThatCannotBeCompared) {
  test::ScratchDir dir;
  test::WriteBmp24(dir.Path("wide.bmp"), 64, 32, [](int, int) { return 0u; });
  test::WriteBytes(dir.Path("junk.bmp"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  struct Case {
    std::string Path;
    int Side;
    const char* Says;
  };
  // A picture of the wrong side is reported with its own size. The wide one has a matching width,
  // so its height must be checked too. Junk content and a missing file need different messages.
  const Case cases[] = {{test::DataPath("pictures/camera-64.bmp"), 128, "64 x 64 px"},
                        {dir.Path("wide.bmp"), 64, "64 x 32 px"},
                        {dir.Path("junk.bmp"), 64, "Cannot read"},
                        {dir.Path("missing.bmp"), 64, "Cannot open"}};
  for (const Case& c : cases) {
    try {
      LoadOriginal(c.Path, c.Side);
      // Reached only when nothing was thrown; without it an accepted picture would let the test
      // pass.
      ADD_FAILURE() << c.Path;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
    }
  }
}

TEST(Drawing, PartitionEdgesAreDrawnOnceAndOnlyOnEdges) {
  const CompressedContent content = ThroughFile({SideEightList(1.0f), {}, {}}, true);
  const DKMatrix& list = content.Transforms[0];
  // Two lines for each of the seven blocks and two more for the far sides, 16 in all. Four lines
  // per block would draw shared edges twice.
  EXPECT_EQ(PartitionLines(list).size(), static_cast<qsizetype>(2 * (list.size() - 1) + 2));

  const int zoom = 2;
  QImage grey(16, 16, QImage::Format_RGB32);
  grey.fill(qRgb(128, 128, 128));
  const QImage drawn = PartitionPicture(grey, list, zoom);
  const QRgb edge = kPartitionColour.rgb();
  // Block edges at zoomed x or y of 0, 8, 12 (and the far edge on the last pixel).
  struct Case {
    int X, Y;
    bool OnEdge;
  };
  // The columns 8 and 12 are the block edges 4 and 6 times the zoom. Pixel (9,4) lies on the edge
  // between the small blocks at y = 2. The far edge would be at 16, outside the image, so it
  // appears at 15. Pixels such as (13,6) and (4,12) are inside a block.
  const Case cases[] = {{0, 5, true},  {5, 0, true},  {8, 3, true},   {12, 1, true}, {9, 4, true},
                        {15, 9, true}, {9, 15, true}, {3, 3, false},  {9, 2, false}, {13, 6, false},
                        {4, 12, false}, {11, 11, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(drawn.pixel(c.X, c.Y) == edge, c.OnEdge) << c.X << "," << c.Y;
  }
  // A domain is twice as wide and high as its range block: side 2 gives a 4 x 4 square at the
  // domain's position.
  EXPECT_EQ(DomainRect(Block(2, 4, 2)), QRectF(4, 2, 4, 4));
}

TEST(Drawing, DifferenceScalesToTheLargestDifference) {
  const DIMatrix a = test::MakePlane(4, [](int x, int) { return x * 10; });
  const std::array<DIMatrix, 3> original = {DIMatrix(4), DIMatrix(4), DIMatrix(4)};
  int largest = 0;
  // Against black, the columns differ by 0, 10, 20 and 30. The scale is set by the largest, so
  // column 0 maps to 0.0 and column 3 to 30 / 30 = 1.0.
  const QImage diff = DifferenceImage({&a, &a, &a}, original, &largest);
  EXPECT_EQ(largest, 30);
  EXPECT_EQ(diff.pixel(0, 0), ScaleColour(0.0));
  EXPECT_EQ(diff.pixel(3, 2), ScaleColour(1.0));
  EXPECT_EQ(ScaleColour(0.0), qRgb(0, 0, 0));
  EXPECT_EQ(ScaleColour(1.0), qRgb(255, 255, 255));
  // Values below the scale are clamped to its lower end.
  EXPECT_EQ(ScaleColour(-3), ScaleColour(0.0));

  DifferenceImage({&original[0], &original[1], &original[2]}, original, &largest);
  EXPECT_EQ(largest, 1);  // equal pictures: black, and no division by zero
}

}  // namespace
}  // namespace fic
