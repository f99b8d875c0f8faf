// Progress of a compression: it never goes back and ends every channel at its total, however
// many blocks are split or stored early; the running time shown beside it.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "commands/compress_command.h"
#include "commands/reporter.h"
#include "support/recording_reporter.h"
#include "support/test_support.h"

namespace fic {
namespace {

// One compression run and its expected step count. The tests expect one step for the grey camera
// picture and three for the colour astronaut picture, one for each channel.
struct ProgressCase {
  const char* Picture;
  int MinI, MaxI;
  double Epsilon;
  int Steps;
};

TEST(CompressProgress, NeverGoesBackAndEndsEveryChannelAtItsTotal) {
  const std::vector<ProgressCase> cases = {
      {"pictures/camera-64.bmp", 1, 4, 2.0, 1},   {"pictures/camera-64.bmp", 1, 4, 0.0, 1},
      {"pictures/camera-64.bmp", 2, 2, 2.0, 1},   {"pictures/camera-64.bmp", 1, 3, 50.0, 1},
      {"pictures/astronaut-128.bmp", 2, 4, 5.0, 3},
  };
  for (const ProgressCase& c : cases) {
    test::ScratchDir dir;
    CodecState state;
    test::RecordingReporter reporter;
    CompressSettings s;
    s.Input = test::DataPath(c.Picture);
    s.Output = dir.Path("out.dat");
    s.MinI = c.MinI;
    s.MaxI = c.MaxI;
    s.Epsilon = c.Epsilon;
    std::vector<ProgressReport> reports;
    CompressOptions o;
    o.Threads = 2;
    // The reports stay in the order they arrive, because the checks below compare each one with
    // its neighbour.
    o.Progress = [&](const ProgressReport& r) { reports.push_back(r); };
    ASSERT_TRUE(CompressCommand(state, s, reporter, o)) << c.Picture;
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const ProgressReport& r = reports[i];
      EXPECT_EQ(r.Steps, c.Steps);
      EXPECT_LE(r.Done, r.Total);
      // A step has no closing mark, so its last report is found by looking ahead. The bound is
      // tested first, so the final report never reads past the end of the vector.
      const bool stepEnds = i + 1 == reports.size() || reports[i + 1].Step != r.Step;
      if (stepEnds) {
        EXPECT_EQ(r.Done, r.Total) << c.Picture << " step " << r.Step;
      } else {
        EXPECT_EQ(reports[i + 1].Step, r.Step);
        // Equal neighbours are allowed: a report may repeat the count before it but not fall below
        // it.
        EXPECT_GE(reports[i + 1].Done, r.Done) << c.Picture << " report " << i;
      }
    }
    EXPECT_EQ(reports.back().Step, c.Steps);
  }
}

// The picture's reading is told before the first channel, and up to its total.
TEST(CompressProgress, TheReadingComesFirstAndEndsAtItsTotal) {
  test::ScratchDir dir;
  CodecState state;
  test::RecordingReporter reporter;
  CompressSettings s;
  s.Input = test::DataPath("pictures/camera-64.bmp");
  s.Output = dir.Path("out.dat");
  std::vector<std::pair<std::int64_t, std::int64_t>> read;
  std::size_t readBeforeProgress = 0;
  bool progressed = false;
  CompressOptions o;
  o.Threads = 1;
  o.Reading = [&](std::int64_t done, std::int64_t total) {
    read.emplace_back(done, total);
    // Only readings told before the first progress report are counted, so the count equals the
    // number of readings exactly when none came later.
    if (!progressed) ++readBeforeProgress;
  };
  o.Progress = [&](const ProgressReport&) { progressed = true; };
  ASSERT_TRUE(CompressCommand(state, s, reporter, o));
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(readBeforeProgress, read.size());
  EXPECT_TRUE(progressed);
  // The total is 64 for a picture of 64 x 64, so it counts rows and not the 4096 pixels.
  EXPECT_EQ(read.back(), std::make_pair(std::int64_t{64}, std::int64_t{64}));
}

TEST(ElapsedClock, MinutesAndSecondsThenHours) {
  // Parts of a second are dropped, not rounded: 59'999 ms is still 0:59. Hours appear from
  // 3'600'000 ms on, and minutes then take two digits: 36'061'000 is 10 h, 1 min and 1 s. A
  // negative time shows as zero.
  const struct {
    std::int64_t Ms;
    const char* Text;
  } cases[] = {{0, "0:00"},          {999, "0:00"},          {59'999, "0:59"},     {61'000, "1:01"},
               {3'599'999, "59:59"}, {3'600'000, "1:00:00"}, {36'061'000, "10:01:01"}, {-5, "0:00"}};
  for (const auto& c : cases) EXPECT_EQ(ElapsedClock(c.Ms), c.Text) << c.Ms;
}

}  // namespace
}  // namespace fic
