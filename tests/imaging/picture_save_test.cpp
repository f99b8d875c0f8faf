// Saving decoded planes: the BMP written from the planes is the one Qt's writer gives, and a
// grey picture's empty green and blue planes stand for the red one.
#include "imaging/picture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <atomic>
#include <fstream>

#include "codec/cancelled.h"

#include "support/test_support.h"

namespace fic {
namespace {

// What Qt's BMP writer makes of the planes, built the way a picture is built from them.
std::vector<std::uint8_t> QtBmp(const std::array<DIMatrix, 3>& planes) {
  const int n = planes[0].Side();
  QImage image(n, n, QImage::Format_RGB32);
  image.setDotsPerMeterX(100);
  image.setDotsPerMeterY(100);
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
  for (int side : {1, 2, 3, 5, 64, 67, 130}) {
    const std::array<DIMatrix, 3> planes = {test::RandomPlane(side, 1), test::RandomPlane(side, 2),
                                            test::RandomPlane(side, 3)};
    CodecState state;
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
      ASSERT_EQ(grey.width(), side);
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const int v = planes[0][x][y];
          ASSERT_EQ(grey.pixel(x, y), qRgb(v, v, v)) << name << " " << side;
        }
    }
  }
}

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
  const std::atomic<bool> stop{true};
  for (const char* name : {"p.bmp", "p.png"}) {
    state.DecompressOutput = dir.Path(name);
    std::ofstream(state.DecompressOutput) << "earlier";
    EXPECT_THROW(SavePicture(state, &stop), Cancelled) << name;
    EXPECT_EQ(test::ReadBytes(state.DecompressOutput).size(), 7u) << name;
  }
}

}  // namespace
}  // namespace fic
