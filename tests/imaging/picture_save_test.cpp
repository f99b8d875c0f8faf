// Saving decoded planes: the BMP written from the planes is the one Qt's writer gives, and a
// grey picture's empty green and blue planes stand for the red one.
#include "imaging/picture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "codec/cancelled.h"

#include "support/test_support.h"

namespace fic {
namespace {

// What Qt's BMP writer makes of the planes, built the way a picture is built from them.
std::vector<std::uint8_t> QtBmp(const std::array<DIMatrix, 3>& planes) {
  const int n = planes[0].Side();
  QImage image(n, n, QImage::Format_RGB32);
  // The resolution is part of the compared bytes. SavePicture writes 100 dots a metre both ways,
  // so the reference must carry the same numbers instead of Qt's default.
  image.setDotsPerMeterX(100);
  image.setDotsPerMeterY(100);
  // Planes are indexed column first, [x][y], while the picture is walked row by row.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) image.setPixel(x, y, qRgb(planes[0][x][y], planes[1][x][y], planes[2][x][y]));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(QImageWriter(&buffer, "bmp").write(image));
  return {bytes.begin(), bytes.end()};
}

TEST(SavePicture, BmpBytesAreThoseOfQtsWriter) {
  test::ScratchDir dir;
  // The sides go through all four row paddings: 64 pixels are 192 bytes and need none, 5 are 15
  // bytes and need one, 2 are 6 and need two, 3 are 9 and need three.
  for (int side : {1, 2, 3, 5, 64, 67, 130}) {
    const std::array<DIMatrix, 3> planes = {test::RandomPlane(side, 1), test::RandomPlane(side, 2),
                                            test::RandomPlane(side, 3)};
    CodecState state;
    // A channel holding just its header is enough here: saving takes the expected side from it,
    // multiplied by the zoom.
    state.Transforms[0] = {ChannelHeader(side, 0.0f)};
    state.Zoom = 1;
    state.DecompressOutput = dir.Path("p.bmp");
    state.DecodedPlanes = planes;
    SavePicture(state);
    EXPECT_EQ(test::ReadBytes(state.DecompressOutput), QtBmp(planes)) << side;

    // Grey: only the red plane is there.
    state.DecodedPlanes = {planes[0], DIMatrix(), DIMatrix()};
    for (const char* name : {"g.bmp", "g.png"}) {
      state.DecompressOutput = dir.Path(name);
      SavePicture(state);
      const QImage grey(QString::fromStdString(state.DecompressOutput));
      // An unreadable file gives a null image of width 0, so this must stop the test before pixels
      // are asked for.
      ASSERT_EQ(grey.width(), side);
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const int v = planes[0][x][y];
          ASSERT_EQ(grey.pixel(x, y), qRgb(v, v, v)) << name << " " << side;
        }
    }
  }
}

// The header asks for 8 * 2 = 16 pixels. Red and blue have that side and green has 8, so a check
// of the red plane alone would let the copy run past the green one.
TEST(SavePicture, PlanesOfAnotherSideAreAnErrorNotARead) {
  test::ScratchDir dir;
  CodecState state;
  state.Transforms[0] = {ChannelHeader(8, 0.0f)};
  state.Zoom = 2;
  state.DecompressOutput = dir.Path("p.bmp");
  state.DecodedPlanes = {DIMatrix(16), DIMatrix(8), DIMatrix(16)};
  EXPECT_THROW(SavePicture(state), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(state.DecompressOutput));
}

TEST(SavePicture, StopAskedWhileEncodingWritesNothingAndKeepsTheOldFile) {
  test::ScratchDir dir;
  CodecState state;
  state.Transforms[0] = {ChannelHeader(8, 0.0f)};
  state.Zoom = 1;
  state.DecodedPlanes = {DIMatrix(8, 7), DIMatrix(8, 7), DIMatrix(8, 7)};
  // The flag is up before the call, so the outcome does not depend on timing.
  const std::atomic<bool> stop{true};
  for (const char* name : {"p.bmp", "p.png"}) {
    state.DecompressOutput = dir.Path(name);
    // The temporary stream is closed at the end of this statement, so the 7 bytes are on disk
    // before SavePicture runs. The size check below relies on that count.
    std::ofstream(state.DecompressOutput) << "earlier";
    EXPECT_THROW(SavePicture(state, &stop), Cancelled) << name;
    EXPECT_EQ(test::ReadBytes(state.DecompressOutput).size(), 7u) << name;
  }
}

// Planes that are not what the header says are refused before anything is read or written.
TEST(SavePicture, PlanesThatDoNotMatchTheHeaderAreRefused) {
  test::ScratchDir dir;
  struct Case {
    const char* what;
    bool header;
    int zoom;
    std::array<int, 3> sides;  // 0: an empty plane
    const char* error;
  };
  // Each row breaks one rule. Empty green and blue planes are accepted for a grey picture, so {8,
  // 0, 0} is refused because of its zoom: 8 * 2 is 16, not 8. A green plane of 4 is refused
  // although blue is empty. The last zoom gives 8 * 2^30 = 8589934592, which does not fit in 32
  // bits, so the message also shows that the product was not cut.
  const Case cases[] = {
      {"no header", false, 1, {8, 8, 8}, "no decoded picture"},
      {"zoom 0", true, 0, {8, 8, 8}, "no decoded picture"},
      {"no red plane", true, 1, {0, 8, 8}, "no decoded picture"},
      {"no planes at all", true, 1, {0, 0, 0}, "no decoded picture"},
      {"red smaller than the header", true, 2, {8, 0, 0}, "not 16 pixels wide"},
      {"blue larger", true, 1, {8, 8, 16}, "not 8 pixels wide"},
      {"green smaller", true, 1, {8, 4, 0}, "not 8 pixels wide"},
      {"a zoom far beyond any plane", true, 1 << 30, {8, 8, 8}, "not 8589934592 pixels wide"},
  };
  for (const Case& c : cases) {
    CodecState state;
    if (c.header) state.Transforms[0] = {ChannelHeader(8, 0.0f)};
    state.Zoom = c.zoom;
    for (int i = 0; i < 3; ++i) state.DecodedPlanes[i] = DIMatrix(c.sides[i]);
    for (const char* name : {"p.bmp", "p.png"}) {
      state.DecompressOutput = dir.Path(name);
      std::string error;
      try {
        SavePicture(state);
      } catch (const std::runtime_error& e) {
        error = e.what();
      }
      // The prefix is common to all the cases; the second check tells which rule refused the
      // planes.
      EXPECT_TRUE(error.starts_with("Error while writing stream: ")) << c.what << ": " << error;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
      EXPECT_FALSE(std::filesystem::exists(state.DecompressOutput)) << c.what;
    }
  }
}

}  // namespace
}  // namespace fic
