// The compression command: pinned outputs, the refusals, and the run's files.
#include "commands/compress_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "codec/cancelled.h"
#include "commands/messages.h"
#include "storage/compressed_file.h"
#include "support/recording_reporter.h"
#include "support/test_support.h"

namespace fic {
namespace {

LogLocale FixedLocale() {
  LogLocale locale;
  locale.Date = [] { return std::string("16.12.2026"); };
  locale.Time = [] { return std::string("12:00:00"); };
  return locale;
}

std::vector<std::string> Lines(const std::string& path) {
  const auto bytes = test::ReadBytes(path);
  std::vector<std::string> lines;
  std::string text(bytes.begin(), bytes.end());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

class Compress : public ::testing::Test {
 protected:
  bool Run(const std::string& input, int minI, int maxI, double epsilon = 2.0, int scheme = 3, int spacing = 4,
           int threads = 0, bool reference = false) {
    CompressSettings s;
    s.Input = input;
    s.Output = dir.Path("out.dat");
    s.MinI = minI;
    s.MaxI = maxI;
    s.Epsilon = epsilon;
    s.DomainScheme = scheme;
    s.Spacing = spacing;
    CompressOptions o;
    o.Threads = threads;
    o.ReferenceSearch = reference;
    o.Locale = FixedLocale();
    o.Cancel = &cancel;
    return CompressCommand(state, s, reporter, o);
  }
  std::string Picture(int w, int h, std::uint32_t colour = 0) {
    const std::string path = dir.Path("p" + std::to_string(w) + "x" + std::to_string(h) + ".bmp");
    test::WriteBmp24(path, w, h, [colour](int x, int y) {
      return colour ? colour : 0x010101u * ((x * 7 + y * 13) & 0xff);
    });
    return path;
  }
  test::ScratchDir dir;
  CodecState state;
  test::RecordingReporter reporter;
  std::atomic<bool> cancel{false};
};

struct Pinned {
  int minI, maxI;
  std::size_t bytes;
  const char* sha256;
  std::size_t logLines;
};

TEST_F(Compress, CameraSixtyFourGivesThePinnedBytes) {
  for (const Pinned& p : {Pinned{1, 4, 3248, "6e57d0627e2dbb2918dc9e8bb84a1ef9018b04f3f4aa0364209c0952c3d09e4c", 216},
                          Pinned{2, 5, 8432, "d99eba68b71a58b9c57a83ecd5c50a7f5cf47e8ff88cb2bcc9b73794d695db20", 540}}) {
    for (bool reference : {false, true}) {
      ASSERT_TRUE(Run(test::DataPath("pictures/camera-64.bmp"), p.minI, p.maxI, 2.0, 3, 4, 0, reference));
      const auto bytes = test::ReadBytes(dir.Path("out.dat"));
      EXPECT_EQ(bytes.size(), p.bytes);
      EXPECT_EQ(test::Sha256Hex(bytes), p.sha256) << "reference " << reference;
      EXPECT_EQ(Lines(dir.Path("out.dat.log")).size(), p.logLines);
    }
  }
  EXPECT_EQ(reporter.successes.size(), 4u);
  EXPECT_EQ(reporter.successes.back(), msg::kCompressed);
}

TEST_F(Compress, CameraTwoFiftySixGivesThePinnedBytes) {
  ASSERT_TRUE(Run(test::DataPath("pictures/camera-256.bmp"), 2, 6, 2.0, 3, 4));
  const auto bytes = test::ReadBytes(dir.Path("out.dat"));
  EXPECT_EQ(bytes.size(), 40640u);
  EXPECT_EQ(test::Sha256Hex(bytes), "fc33c68672cdf25843f61a41fcb62405ab309163a7d0e7518b1911bd3438ae71");
}

struct Refused {
  int w, h, minI, maxI;
  std::string message;
};

TEST_F(Compress, RefusalsShowTheirMessageAndTouchNothing) {
  test::WriteBytes(dir.Path("out.dat"), {1, 2, 3});
  test::WriteBytes(dir.Path("out.dat.log"), {4, 5, 6});
  const std::string side = msg::kBadSide;
  for (const Refused& r : {Refused{256, 256, 1, 8, std::string(msg::kMaxTooDeep) + "7"},
                           Refused{4, 4, 1, 2, std::string(msg::kMaxTooDeep) + "1"},
                           Refused{2, 2, 1, 1, std::string(msg::kMaxTooDeep) + "0"},
                           Refused{1, 1, 1, 1, side}, Refused{300, 300, 1, 1, side},
                           Refused{256, 128, 1, 1, side}, Refused{256, 128, 5, 3, side},
                           Refused{64, 64, 5, 3, msg::kMinAboveMax}, Refused{64, 64, 9, 8, msg::kMinAboveMax}}) {
    reporter.refusals.clear();
    EXPECT_FALSE(Run(Picture(r.w, r.h), r.minI, r.maxI)) << r.w << " " << r.maxI;
    ASSERT_EQ(reporter.refusals.size(), 1u);
    EXPECT_EQ(reporter.refusals[0], r.message);
  }
  EXPECT_TRUE(reporter.successes.empty());
  EXPECT_EQ(test::ReadBytes(dir.Path("out.dat")), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(test::ReadBytes(dir.Path("out.dat.log")), (std::vector<std::uint8_t>{4, 5, 6}));
  EXPECT_EQ(state.LogPath, dir.Path("out.dat") + ".log");
  EXPECT_EQ(state.MinI, 9);  // the parameters are copied even for a refused run
}

TEST_F(Compress, BoundaryLevelsPass) {
  EXPECT_TRUE(Run(Picture(4, 4), 1, 1));
  EXPECT_TRUE(Run(Picture(256, 256), 7, 7, 100.0));
  EXPECT_EQ(state.Transforms[0].size(), 1u + 16384u);
}

TEST_F(Compress, GreyPictureCodesOneChannel) {
  state.Transforms[1] = {ChannelHeader(2, 0.0f)};  // left alone by a grey run
  ASSERT_TRUE(Run(Picture(8, 8), 1, 1));
  EXPECT_TRUE(state.GrayImage);
  EXPECT_EQ(state.Transforms[0][0].S, 1.0f);
  EXPECT_EQ(state.Transforms[0].size(), 5u);
  EXPECT_EQ(state.Transforms[1].size(), 1u);
  EXPECT_EQ(test::ReadBytes(dir.Path("out.dat")).size(), 5u * 16u);
  const auto lines = Lines(dir.Path("out.dat.log"));
  ASSERT_EQ(lines.size(), 11u + 4u + 3u);
  for (int i = 11; i < 15; ++i) EXPECT_EQ(lines[i].rfind("RED:    ", 0), 0u);
  EXPECT_EQ(lines[14].rfind("RED:    100%", 0), 0u);
  EXPECT_EQ(lines[16].rfind("Finish: 16.12.2026  12:00:00  ", 0), 0u);
}

TEST_F(Compress, ColourPictureCodesThreeChannelsInOrder) {
  const std::string path = dir.Path("c.bmp");
  test::WriteBmp24(path, 8, 8, [](int x, int y) { return (x * 30u << 16) | (y * 30u << 8) | ((x + y) * 10u); });
  ASSERT_TRUE(Run(path, 1, 1));
  EXPECT_FALSE(state.GrayImage);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(state.Transforms[c].size(), 5u);
    EXPECT_EQ(state.Transforms[c][0].S, 0.0f);
  }
  EXPECT_EQ(test::ReadBytes(dir.Path("out.dat")).size(), 15u * 16u);
  const auto lines = Lines(dir.Path("out.dat.log"));
  const char* labels[3] = {"RED:    25%", "GREEN:  25%", "BLUE:   25%"};
  for (int c = 0; c < 3; ++c) EXPECT_EQ(lines[11 + 4 * c].rfind(labels[c], 0), 0u) << lines[11 + 4 * c];
  const CompressedContent read = DecodeCompressed(test::ReadBytes(dir.Path("out.dat")));
  EXPECT_EQ(read.Transforms, state.Transforms);
}

TEST_F(Compress, SecondRunReplacesBothFiles) {
  ASSERT_TRUE(Run(Picture(16, 16), 1, 3, 0.0));
  const auto bigger = test::ReadBytes(dir.Path("out.dat")).size();
  ASSERT_TRUE(Run(Picture(16, 16), 1, 1, 0.0));
  EXPECT_LT(test::ReadBytes(dir.Path("out.dat")).size(), bigger);
  EXPECT_EQ(Lines(dir.Path("out.dat.log")).size(), 11u + 4u + 3u);
}

TEST_F(Compress, CancelledRunKeepsTheEarlierFileAndWritesNothingMore) {
  test::WriteBytes(dir.Path("out.dat"), {9, 9, 9});
  cancel = true;  // before the run: not even the log is begun
  EXPECT_THROW(Run(test::DataPath("pictures/camera-64.bmp"), 1, 4), Cancelled);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("out.dat.log")));

  // During the run: the lines before the interrupt stay, no line follows it, nor the footer.
  cancel = false;
  CompressSettings s;
  s.Input = test::DataPath("pictures/camera-64.bmp");
  s.Output = dir.Path("out.dat");
  s.MaxI = 4;
  CompressOptions o;
  o.Locale = FixedLocale();
  o.Cancel = &cancel;
  // Cancelled at the first report that finds block lines in the log (a quarter of the picture's
  // are written once its searches are done).
  std::size_t linesAtCancel = 0;
  o.Progress = [&](const ProgressReport&) {
    const std::size_t lines = Lines(dir.Path("out.dat.log")).size();
    if (!cancel && lines > 11u) {
      linesAtCancel = lines;
      cancel = true;
    }
  };
  EXPECT_THROW(CompressCommand(state, s, reporter, o), Cancelled);
  ASSERT_GT(linesAtCancel, 11u);
  EXPECT_EQ(Lines(dir.Path("out.dat.log")).size(), linesAtCancel);
  EXPECT_EQ(test::ReadBytes(dir.Path("out.dat")), (std::vector<std::uint8_t>{9, 9, 9}));
  EXPECT_TRUE(reporter.successes.empty());
}

// Names that no write could take are refused before the picture is read or a file is made.
TEST_F(Compress, OutputNamesAreCheckedBeforeAnyWork) {
  const std::string picture = Picture(8, 8);
  std::filesystem::create_directory(dir.Path("folder"));
  test::WriteBytes(dir.Path("p.dat.log"), test::ReadBytes(picture));
  std::filesystem::create_symlink(picture, dir.Path("link.dat"));
  struct Case {
    std::string input, output, message;
  };
  for (const Case& c : {Case{picture, "", msg::kNoOutputName},
                        Case{picture, dir.Path("folder"), msg::kOutputIsFolder + dir.Path("folder")},
                        Case{picture, dir.Path("folder") + "/", msg::kOutputIsFolder + dir.Path("folder") + "/"},
                        Case{picture, dir.Path("missing/out.dat"), msg::kNoOutputFolder + dir.Path("missing")},
                        Case{picture, picture, msg::kOutputIsInput + picture},
                        Case{picture, dir.Path("link.dat"), msg::kOutputIsInput + dir.Path("link.dat")},
                        Case{dir.Path("p.dat.log"), dir.Path("p.dat"), msg::kOutputIsInput + dir.Path("p.dat.log")}}) {
    const auto entries = [&] {
      std::set<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(dir.Root())) names.insert(e.path().filename());
      return names;
    };
    const auto before = entries();
    const auto pictureBytes = test::ReadBytes(c.input);
    CompressSettings s;
    s.Input = c.input;
    s.Output = c.output;
    reporter.refusals.clear();
    EXPECT_FALSE(CompressCommand(state, s, reporter, CompressOptions{})) << c.output;
    ASSERT_EQ(reporter.refusals.size(), 1u) << c.output;
    EXPECT_EQ(reporter.refusals[0], c.message);
    EXPECT_TRUE(state.SourcePlanes[0].Empty()) << "the picture was read for " << c.output;
    EXPECT_EQ(entries(), before) << c.output;
    EXPECT_EQ(test::ReadBytes(c.input), pictureBytes);
  }
  EXPECT_TRUE(reporter.successes.empty());
}

TEST_F(Compress, ThreadCountsGiveTheSameBytes) {
  std::vector<std::uint8_t> first;
  for (int threads : {1, 2, 3}) {
    ASSERT_TRUE(Run(test::DataPath("pictures/astronaut-128.bmp"), 2, 4, 3.0, 3, 4, threads));
    const auto bytes = test::ReadBytes(dir.Path("out.dat"));
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first) << threads;
  }
}

}  // namespace
}  // namespace fic
