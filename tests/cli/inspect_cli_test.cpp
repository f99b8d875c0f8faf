// fic info, fic partition and fic decompress --original through the built program.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sstream>

#include "commands/inspect.h"
#include "commands/inspect_drawing.h"
#include "support/test_support.h"

namespace fic {
namespace {

using test::RunFic;
using test::ShellQuote;

// Runs the built fic program on real files and checks its exit status, its printed text and the
// pictures it writes against the library functions called directly. The suite compresses one grey
// picture of side 64 and one colour picture of side 32 once, into a scratch directory that all its
// tests share and add files to. The tests therefore depend on the order of their definition:
// RefusalsAndBadUsage expects p.png and d.bmp to be absent, and
// PartitionDrawsTheBlocksOverTheDecodedPicture creates both later in the same directory.
class FicInspect : public ::testing::Test {
 protected:
  // gtest calls this once before the first test of the suite. The directory has to exist before
  // anything else here, because P builds its paths from it.
  static void SetUpTestSuite() {
    dir_ = new test::ScratchDir;
    const auto grey = RunFic("compress " + ShellQuote(test::DataPath("pictures/camera-64.bmp")) + " " +
                             P("grey.dat") + " --min-level 2 --max-level 4 --quiet");
    ASSERT_EQ(grey.status, 0) << grey.err;
    // Each component stays within its byte: x and y end at 31, so 31 * 8 = 248 and (31 + 31) * 4 =
    // 248. The three components differ, which makes this a colour picture.
    test::WriteBmp24(dir_->Path("colour.bmp"), 32, 32, [](int x, int y) {
      return static_cast<std::uint32_t>((x * 8) << 16 | (y * 8) << 8 | ((x + y) * 4));
    });
    const auto colour = RunFic("compress " + P("colour.bmp") + " " + P("colour.dat") +
                               " --min-level 2 --max-level 4 --quiet");
    ASSERT_EQ(colour.status, 0) << colour.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Quotes the path for the shell, so it serves command lines only; library calls take the bare
  // dir_->Path.
  static std::string P(const std::string& name) { return ShellQuote(dir_->Path(name)); }
  static test::ScratchDir* dir_;
};

test::ScratchDir* FicInspect::dir_ = nullptr;

TEST_F(FicInspect, InfoTellsTheFileAsTextAndJson) {
  for (const char* name : {"grey.dat", "colour.dat"}) {
    SCOPED_TRACE(name);
    // The expected values come from the library, so this test checks how the command presents the
    // statistics, not how they are computed.
    const FileStatistics s = InspectFile(dir_->Path(name)).Statistics;
    const auto text = RunFic("info " + P(name));
    ASSERT_EQ(text.status, 0) << text.err;
    std::ostringstream sizes;
    // All sizes go into one string that is searched for as a whole, so the lines must follow each
    // other in this order with nothing between them.
    for (const auto& [size, counts] : s.BlocksBySize) {
      sizes << "  " << size << " px: red " << counts[0];
      if (!s.Gray) sizes << ", green " << counts[1] << ", blue " << counts[2];
      sizes << "\n";
    }
    for (const std::string& line :
         {"side:           " + std::to_string(s.Side) + " px\n",
          std::string(s.Gray ? "channels:       grey (red only)\n" : "channels:       colour (red, green, blue)\n"),
          sizes.str(), "file size:      " + std::to_string(s.FileBytes) + " bytes\n"}) {
      EXPECT_NE(text.out.find(line), std::string::npos) << line << "\nin\n" << text.out;
    }

    const auto json = RunFic("info --json " + P(name));
    ASSERT_EQ(json.status, 0) << json.err;
    // Output that is not JSON gives an empty object, whose missing side reads as 0 and fails the
    // first comparison.
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
    EXPECT_EQ(root["side"].toInt(), s.Side);
    EXPECT_EQ(root["gray"].toBool(), s.Gray);
    EXPECT_EQ(root["channels"].toArray().size(), s.Channels);
    EXPECT_EQ(root["file_bytes"].toInteger(), s.FileBytes);
    EXPECT_DOUBLE_EQ(root["bits_per_pixel"].toDouble(), s.BitsPerPixel);
    EXPECT_DOUBLE_EQ(root["ratio"].toDouble(), s.Ratio);
    const char* const channels[] = {"red", "green", "blue"};
    for (int c = 0; c < s.Channels; ++c) {
      EXPECT_EQ(root["records"][channels[c]].toInteger(), s.Records[c]);
      std::int64_t inBlocks = 0;
      // The counts of one channel over all block sizes must add up to the number of records of
      // that channel.
      for (const QJsonValue block : root["blocks"].toArray()) inBlocks += block[channels[c]].toInteger();
      EXPECT_EQ(inBlocks, s.Records[c]);
    }
  }
}

TEST_F(FicInspect, RefusalsAndBadUsage) {
  test::WriteBytes(dir_->Path("damaged.dat"), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
  // The largest side a file can describe: its statistics are shown, its picture is too large.
  KRecord quarter;
  // Half the side of 32768, so four such records have the area of the whole picture: 4 * 16384 *
  // 16384 = 32768 * 32768.
  quarter.RangeSize = 16384;
  quarter.Transform = 1;
  test::WriteBytes(dir_->Path("huge.dat"),
                   EncodeCompressed({DKMatrix{ChannelHeader(32768, 1.0f), quarter, quarter, quarter, quarter}, {}, {}},
                                    true));
  const auto info = RunFic("info " + P("huge.dat"));
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("side:           32768 px"), std::string::npos) << info.out;
  struct Case {
    std::string Args;
    // 2 when the command line itself is wrong, 1 when a file or its content does not allow the
    // request. No picture has a purple channel, so that gives 2; green is a valid name that
    // grey.dat lacks, so that gives 1.
    int Status;
    // A part of the message expected on the error stream.
    const char* Says;
  };
  const Case cases[] = {
      {"info", 2, "info takes 1 file names"},
      {"info " + P("grey.dat") + " extra", 2, "takes 1"},
      {"info " + P("damaged.dat"), 1, "damaged"},
      {"info " + P("missing.dat"), 1, "missing.dat"},
      {"partition " + P("grey.dat"), 2, "takes 2"},
      {"partition " + P("grey.dat") + " " + P("p.png") + " --zoom 0", 2, "zoom"},
      {"partition " + P("grey.dat") + " " + P("p.png") + " --channel purple", 2, "purple"},
      {"partition " + P("grey.dat") + " " + P("p.png") + " --channel green", 1, "grey"},
      {"partition " + P("damaged.dat") + " " + P("p.png"), 1, "damaged"},
      {"partition " + P("huge.dat") + " " + P("p.png"), 1, "32768"},
      {"decompress " + P("grey.dat") + " " + P("d.bmp") + " --original " +
           ShellQuote(test::DataPath("pictures/camera-256.bmp")), 1, "256 x 256 px"},
      {"decompress " + P("grey.dat") + " " + P("d.bmp") + " --original " + P("missing.bmp"), 1, "missing.bmp"},
  };
  for (const Case& c : cases) {
    const auto r = RunFic(c.Args);
    EXPECT_EQ(r.status, c.Status) << c.Args;
    EXPECT_NE(r.err.find(c.Says), std::string::npos) << c.Args << "\n" << r.err;
  }
  // A refused command must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir_->Path("p.png")));
  EXPECT_FALSE(std::filesystem::exists(dir_->Path("d.bmp")));
}

TEST_F(FicInspect, PartitionDrawsTheBlocksOverTheDecodedPicture) {
  auto r = RunFic("partition " + P("grey.dat") + " " + P("p.png") + " --zoom 2");
  ASSERT_EQ(r.status, 0) << r.err;
  // The same zoom as the drawing, so that pixels at equal positions can be compared.
  r = RunFic("decompress " + P("grey.dat") + " " + P("d.bmp") + " --zoom 2 --quiet");
  ASSERT_EQ(r.status, 0) << r.err;
  const QImage drawn(QString::fromStdString(dir_->Path("p.png")));
  const QImage decoded = QImage(QString::fromStdString(dir_->Path("d.bmp"))).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(drawn.size(), QSize(128, 128));

  // Every pixel on a block's top or left edge is outlined; every other keeps the decoded value.
  const InspectedFile file = InspectFile(dir_->Path("grey.dat"));
  const DKMatrix& list = file.Content.Transforms[0];
  const QRgb edge = kPartitionColour.rgb();
  int outlined = 0;
  // The loops end at 126: the last column and row of the 128 are not compared.
  for (int y = 0; y < 127; ++y) {
    for (int x = 0; x < 127; ++x) {
      // Halving takes a drawn pixel back to the picture. The result of RecordAt is used without a
      // test, so the blocks must cover every pixel. For a block at RangeX 16, x = 32 and x = 33
      // both belong to its first column, but only 32 is on the edge: the outline is one drawn
      // pixel wide, whatever the zoom.
      const KRecord& block = list[*RecordAt(list, x / 2, y / 2)];
      const bool onEdge = x == block.RangeX * 2 || y == block.RangeY * 2;
      outlined += onEdge;
      ASSERT_EQ(drawn.pixel(x, y), onEdge ? edge : decoded.pixel(x, y)) << x << "," << y;
    }
  }
  EXPECT_GT(outlined, 0);
}

TEST_F(FicInspect, OriginalGivesPsnrAfterEveryPassEndingWithCompares) {
  struct Case {
    const char* File;
    std::string Original;
    bool Colour;
  };
  const Case cases[] = {{"grey.dat", test::DataPath("pictures/camera-64.bmp"), false},
                        {"colour.dat", dir_->Path("colour.bmp"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    const auto r = RunFic("decompress " + P(c.File) + " " + P("o.bmp") + " --iterations 4 --quiet --original " +
                          ShellQuote(c.Original));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line, last;
    int pass = 0;
    // Counting along with the lines demands passes numbered from 1 without a gap, and fails on any
    // other line in the output, even with --quiet.
    while (std::getline(lines, line)) {
      ++pass;
      EXPECT_EQ(line.rfind("pass " + std::to_string(pass) + ": PSNR ", 0), 0u) << line;
      EXPECT_EQ(line.find("(red ") != std::string::npos, c.Colour) << line;
      last = line;
    }
    // The decoder makes one pass more than the iterations asked for: 4 give 5.
    EXPECT_EQ(pass, 5);
    const auto compare = RunFic("compare " + ShellQuote(c.Original) + " " + P("o.bmp"));
    const std::size_t at = compare.out.find("PSNR overall: ");
    ASSERT_NE(at, std::string::npos);
    // 14 is the length of "PSNR overall: ", so the text between it and " dB" remains. Comparing it
    // as text requires both commands to round and print the value alike.
    const std::string overall = compare.out.substr(at + 14, compare.out.find(" dB", at) - at - 14);
    EXPECT_EQ(last.rfind("pass 5: PSNR " + overall + " dB", 0), 0u) << last << " / " << overall;
  }
}

}  // namespace
}  // namespace fic
