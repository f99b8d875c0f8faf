// The compression log: number forms, the transformation line and the file's layout.
#include "storage/log.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/test_support.h"

namespace fic {
namespace {

// The width is fixed by a sign column, one digit, the point, nine decimals, E, the exponent's sign
// and two exponent digits: 1+1+1+9+1+1+2 = 16. A positive number keeps a space in the sign column.
TEST(FormatLogFloat, SixteenCharactersWithTenDigits) {
  struct Case { float value; const char* text; };
  const float inf = std::numeric_limits<float>::infinity();
  // Ten digits show the float's own value, so 0.1f ends in 15. Negative zero loses its sign, the
  // subnormal 1e-40f still gets a two-digit exponent, and NaN and the infinities are padded on the
  // left to the same width.
  for (const Case& c : {Case{0.0f, " 0.000000000E+00"}, Case{0.5f, " 5.000000000E-01"},
                        Case{-3.25f, "-3.250000000E+00"}, Case{30000.0f, " 3.000000000E+04"},
                        Case{0.1f, " 1.000000015E-01"}, Case{-0.0f, " 0.000000000E+00"},
                        Case{1e-40f, " 9.999946101E-41"}, Case{3.4028235e38f, " 3.402823466E+38"},
                        Case{std::numeric_limits<float>::quiet_NaN(), "             Nan"},
                        Case{inf, "            +Inf"}, Case{-inf, "            -Inf"}}) {
    EXPECT_EQ(FormatLogFloat(c.value), c.text);
    EXPECT_EQ(FormatLogFloat(c.value).size(), 16u);
  }
}

// A default LogLocale has a point for decimals and a comma between groups of three digits. Groups
// appear from 1,000 on, and a value below 1 keeps its leading zero.
TEST(FormatTwoDecimals, UsesTheRegionalSeparators) {
  LogLocale point;
  EXPECT_EQ(FormatTwoDecimals(2.0, point), "2.00");
  EXPECT_EQ(FormatTwoDecimals(0.05, point), "0.05");
  EXPECT_EQ(FormatTwoDecimals(100.0, point), "100.00");
  EXPECT_EQ(FormatTwoDecimals(1234567.891, point), "1,234,567.89");
  // C2 A0 is the no-break space in UTF-8, so a separator may take more than one byte. The two
  // empty members are the clock functions, which this formatter doesn't need.
  const LogLocale comma{",", "\xC2\xA0", {}, {}};
  EXPECT_EQ(FormatTwoDecimals(2.0, comma), "2,00");
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the 234
  // would join \xA0.
  EXPECT_EQ(FormatTwoDecimals(1234.5, comma), "1\xC2\xA0" "234,50");
}

TEST(LogLineText, MatchesTheDocumentedLine) {
  KRecord r;
  r.RangeSize = 8;
  r.RangeX = 16;
  r.RangeY = 0;
  r.DomainX = 32;
  r.DomainY = 48;
  r.Transform = 4;
  r.S = 0.5f;
  r.O = 12.25f;
  // The space after "RMS:", "S:" and "O:" is the sign column of the number, not part of the label.
  EXPECT_EQ(LogLineText(r, 25, 1.5f, kRed),
            "RED:    25%   RMS: 1.500000000E+00;   Range Size:8;   X of Range:16;   Y of Range:0;   "
            "X of Domain:32;   Y of Domain:48;   Number of tranf.:4;   S: 5.000000000E-01;   "
            "O: 1.225000000E+01  ");
  r.O = -2.0f;
  // The channel name is padded to eight characters, so the percentage starts in the same column
  // for RED, GREEN and BLUE, while its own width varies.
  const std::string green = LogLineText(r, 100, 30000.0f, kGreen);
  EXPECT_EQ(green.substr(0, 30), "GREEN:  100%   RMS: 3.00000000");
  // A minus takes the sign column, so no space is left after "O:".
  EXPECT_NE(green.find(";   O:-2.000000000E+00  "), std::string::npos);
  EXPECT_EQ(LogLineText(r, 1, 0.0f, kBlue).substr(0, 10), "BLUE:   1%");
  // A channel number with no name drops the whole name column.
  EXPECT_EQ(LogLineText(r, 1, 0.0f, 7).substr(0, 3), "1% ");
}

class LogFile : public ::testing::Test {
 protected:
  // Fixed names and a fixed clock make the log's text the same on each run. The epsilon and the
  // other settings stay at the CodecState defaults, which the expected header below relies on.
  void SetUp() override {
    state.CompressInput = "in/pic.bmp";
    state.CompressOutput = "out/pic.dat";
    state.LogPath = dir.Path("pic.dat.log");
    locale.Date = [] { return std::string("16.12.2026"); };
    locale.Time = [] { return std::string("9:05:07"); };
  }
  // Reads raw bytes, so the carriage returns stay visible to the comparison.
  std::string Text() {
    const auto b = test::ReadBytes(state.LogPath);
    return {b.begin(), b.end()};
  }
  test::ScratchDir dir;
  CodecState state;
  LogLocale locale;
};

TEST_F(LogFile, HeaderLinesFooterAndLineEnds) {
  // The header has to come first: it creates the file, and the other two calls only append to it.
  WriteLogHeader(state, locale);
  DKMatrix list = {ChannelHeader(8, 1.0f), KRecord{4, 0, 0, 0, 0, 1, 0.0f, 5.0f}};
  // The 1 is the index in the list, past the channel header at 0; 25 is the percentage.
  WriteLogLine(state.LogPath, list, 1, 25, 0.0f, kRed);
  WriteLogFooter(state.LogPath, locale);
  const std::string expected =
      "Fractal Image Compression\r\n"
      "=========================\r\n"
      "input: in/pic.bmp\r\n"
      "output: out/pic.dat\r\n"
      "\xCE\xB5: 2.00\r\n"
      "Min.I: 1\r\n"
      "Max.I: 1\r\n"
      "D3; l=4\r\n"
      "  \r\n"
      "Start: 16.12.2026  9:05:07  \r\n"
      "  \r\n"
      "RED:    25%   RMS: 0.000000000E+00;   Range Size:4;   X of Range:0;   Y of Range:0;   "
      "X of Domain:0;   Y of Domain:0;   Number of tranf.:1;   S: 0.000000000E+00;   "
      "O: 5.000000000E+00  \r\n"
      "  \r\n"
      "Finish: 16.12.2026  9:05:07  \r\n"
      "  \r\n";
  EXPECT_EQ(Text(), expected);
}

TEST_F(LogFile, HeaderReplacesAnEarlierLog) {
  // Much longer than a header, so any part of the old log that survived would be found as "xxx".
  test::WriteBytes(state.LogPath, std::vector<std::uint8_t>(5000, 'x'));
  WriteLogHeader(state, locale);
  EXPECT_EQ(Text().rfind("Fractal Image Compression\r\n", 0), 0u);
  EXPECT_EQ(Text().find("xxx"), std::string::npos);
}

TEST_F(LogFile, AppendingNeedsTheLogAndNamesThePath) {
  DKMatrix list = {ChannelHeader(8, 1.0f), KRecord{}};
  // No header has been written, so the file doesn't exist. Appending must fail rather than start a
  // log without its opening lines.
  EXPECT_THROW(WriteLogLine(state.LogPath, list, 1, 1, 0.0f, kRed), std::runtime_error);
  EXPECT_THROW(WriteLogFooter(state.LogPath, locale), std::runtime_error);
  state.LogPath = dir.Path("missing/pic.dat.log");
  try {
    WriteLogHeader(state, locale);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("missing/pic.dat.log"), std::string::npos);
  }
}

TEST_F(LogFile, FullDiskIsAnError) {
  // On Linux this device opens normally and fails each write with "no space left". The error may
  // surface only when buffered text is flushed, so checking the open alone wouldn't pass.
  state.LogPath = "/dev/full";
  EXPECT_THROW(WriteLogHeader(state, locale), std::runtime_error);
}

}  // namespace
}  // namespace fic
