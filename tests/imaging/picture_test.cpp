// Picture files: loading into planes with the grey rule, and the exact BMP that is written.
#include "imaging/picture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "support/test_support.h"

namespace fic {
namespace {

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

class Pictures : public ::testing::Test {
 protected:
  std::pair<int, int> Load(const std::string& path) {
    state.CompressInput = path;
    return LoadPicture(state);
  }
  // Saves three planes as a picture of side * zoom.
  std::vector<std::uint8_t> Save(const std::string& name, const std::array<DIMatrix, 3>& planes, int side,
                                 int zoom) {
    state.Transforms[0] = {ChannelHeader(side, 0.0f)};
    state.Zoom = zoom;
    state.DecodedPlanes = planes;
    state.DecompressOutput = dir.Path(name);
    SavePicture(state);
    return test::ReadBytes(state.DecompressOutput);
  }
  test::ScratchDir dir;
  CodecState state;
};

TEST_F(Pictures, GreyRuleNeedsEveryPixelGrey) {
  const std::string grey = dir.Path("grey.bmp");
  test::WriteBmp24(grey, 16, 16, [](int x, int y) { return 0x010101u * ((x * 16 + y) & 0xff); });
  EXPECT_EQ(Load(grey), std::make_pair(16, 16));
  EXPECT_TRUE(state.GrayImage);
  EXPECT_EQ(state.SourcePlanes[0], state.SourcePlanes[1]);
  EXPECT_EQ(state.SourcePlanes[0], state.SourcePlanes[2]);
  EXPECT_EQ(state.SourcePlanes[0][3][5], 53);
  for (std::uint32_t odd : {0x0A0AC8u, 0xC80A0Au}) {
    const std::string path = dir.Path("colour.bmp");
    test::WriteBmp24(path, 16, 16, [odd](int x, int y) { return x == 15 && y == 15 ? odd : 0x202020u; });
    Load(path);
    EXPECT_FALSE(state.GrayImage);
    EXPECT_EQ(state.SourcePlanes[0][15][15], odd >> 16);
    EXPECT_EQ(state.SourcePlanes[2][15][15], odd & 0xff);
  }
}

TEST_F(Pictures, OrientationFollowsTheRowsOfTheFile) {
  const std::string path = dir.Path("o.bmp");
  test::WriteBmp24(path, 2, 2, [](int x, int y) { return 0x010101u * (10 * x + 100 * y + 1); });
  EXPECT_EQ(Load(path), std::make_pair(2, 2));
  const auto bytes = test::ReadBytes(path);
  EXPECT_EQ(state.SourcePlanes[0][0][1], bytes[54]);  // first stored pixel: bottom-left
  EXPECT_EQ(state.SourcePlanes[0][0][0], 1);
  EXPECT_EQ(state.SourcePlanes[0][1][0], 11);
  EXPECT_EQ(state.SourcePlanes[0][0][1], 101);
}

TEST_F(Pictures, NonSquarePictureGivesEmptyPlanes) {
  for (auto [w, h] : {std::pair{64, 32}, {32, 64}}) {
    const std::string path = dir.Path("ns.bmp");
    test::WriteBmp24(path, w, h, [](int, int) { return 0x123456u; });
    EXPECT_EQ(Load(path), std::make_pair(w, h));
    for (const DIMatrix& p : state.SourcePlanes) EXPECT_TRUE(p.Empty());
  }
}

TEST_F(Pictures, PaletteVariantLoadsThroughItsColourTable) {
  const std::string path = test::DataPath("pictures/camera-64-palette.bmp");
  EXPECT_EQ(Load(path), std::make_pair(64, 64));
  EXPECT_TRUE(state.GrayImage);
  const QImage image(QString::fromStdString(path));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(state.SourcePlanes[0][x][y], qRed(image.pixel(x, y)));
}

TEST_F(Pictures, OtherBmpVariantsLoad) {
  QImage image(8, 8, QImage::Format_RGB32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) image.setPixel(x, y, qRgb(x * 30, y * 30, 7));
  for (auto format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB16}) {
    const QString path = QString::fromStdString(dir.Path("v.bmp"));
    ASSERT_TRUE(image.convertToFormat(format).save(path, "BMP"));
    EXPECT_EQ(Load(path.toStdString()), std::make_pair(8, 8));
    EXPECT_FALSE(state.GrayImage);
  }
  EXPECT_EQ(state.SourcePlanes[2][1][1], image.convertToFormat(QImage::Format_RGB16).pixel(1, 1) & 0xff);
}

TEST_F(Pictures, UnreadableInputIsAnErrorThatChangesNothing) {
  Load(test::DataPath("pictures/camera-64.bmp"));
  const CodecState before = state;
  test::WriteBytes(dir.Path("garbage.bmp"), std::vector<std::uint8_t>(300, 0x55));
  // A 16x16 BMP whose pixel data stops after three rows.
  test::WriteBmp24(dir.Path("cut.bmp"), 16, 16, [](int, int) { return 0x808080u; });
  auto cut = test::ReadBytes(dir.Path("cut.bmp"));
  cut.resize(54 + 3 * 48);
  test::WriteBytes(dir.Path("cut.bmp"), cut);
  for (const std::string name : {"missing.bmp", "garbage.bmp", "cut.bmp", ""}) {
    state.CompressInput = name.empty() ? dir.Root().string() : dir.Path(name);
    EXPECT_THROW(LoadPicture(state), std::runtime_error) << name;
    EXPECT_EQ(state.SourcePlanes, before.SourcePlanes);
    EXPECT_EQ(state.GrayImage, before.GrayImage);
  }
}

TEST_F(Pictures, TemplateIsTheSeventyByteBlackPicture) {
  QFile resource(QString::fromLatin1(kOutputTemplateResource));
  ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
  const QByteArray templ = resource.readAll();
  ASSERT_EQ(templ.size(), 70);
  const auto written = Save("t.bmp", {DIMatrix(2), DIMatrix(2), DIMatrix(2)}, 2, 1);
  EXPECT_EQ(written, std::vector<std::uint8_t>(templ.begin(), templ.end()));
}

TEST_F(Pictures, BmpLayoutForPaddedAndUnpaddedRows) {
  struct Case { int side, zoom; std::uint32_t row, data, file; };
  for (const Case& c : {Case{2, 3, 20, 120, 174}, Case{4, 3, 36, 432, 486}}) {
    const int n = c.side * c.zoom;
    std::array<DIMatrix, 3> planes = {test::MakePlane(n, [](int x, int y) { return x + 10 * y; }),
                                      test::MakePlane(n, [](int x, int) { return 200 - x; }),
                                      test::MakePlane(n, [](int, int y) { return 3 * y; })};
    const auto b = Save("L.BMP", planes, c.side, c.zoom);  // capital extension: still a BMP
    ASSERT_EQ(b.size(), c.file);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(Le32(b, 2), c.file);
    EXPECT_EQ(Le32(b, 6), 0u);
    EXPECT_EQ(Le32(b, 10), 54u);
    EXPECT_EQ(Le32(b, 14), 40u);
    EXPECT_EQ(Le32(b, 18), static_cast<std::uint32_t>(n));
    EXPECT_EQ(Le32(b, 22), static_cast<std::uint32_t>(n));
    EXPECT_EQ(b[26] | (b[27] << 8), 1);
    EXPECT_EQ(b[28] | (b[29] << 8), 24);
    EXPECT_EQ(Le32(b, 30), 0u);
    EXPECT_EQ(Le32(b, 34), c.data);
    EXPECT_EQ(Le32(b, 38), 100u);
    EXPECT_EQ(Le32(b, 42), 100u);
    EXPECT_EQ(Le32(b, 46), 0u);
    EXPECT_EQ(Le32(b, 50), 0u);
    for (int y = 0; y < n; ++y) {
      const std::size_t row = 54 + static_cast<std::size_t>(n - 1 - y) * c.row;
      for (int x = 0; x < n; ++x) {
        EXPECT_EQ(b[row + 3 * x], planes[2][x][y]);
        EXPECT_EQ(b[row + 3 * x + 1], planes[1][x][y]);
        EXPECT_EQ(b[row + 3 * x + 2], planes[0][x][y]);
      }
      for (std::uint32_t p = 3 * n; p < c.row; ++p) EXPECT_EQ(b[row + p], 0);
    }
  }
}

TEST_F(Pictures, LoadedPlanesSaveBackToTheSameColourBytes) {
  std::vector<std::string> paths = {test::DataPath("pictures/camera-64.bmp"), test::DataPath("pictures/astronaut-128.bmp")};
  for (const std::string& name : test::TestPictures()) paths.push_back(test::TestPicture(name));
  for (const std::string& path : paths) {
    const auto [w, h] = Load(path);
    if (w != h) continue;
    const auto original = test::ReadBytes(path);
    if (original[28] != 24) continue;  // only the 24-bit files share the layout byte for byte
    const auto saved = Save("back.bmp", state.SourcePlanes, w, 1);
    ASSERT_EQ(saved.size(), original.size()) << path;
    EXPECT_TRUE(std::equal(saved.begin() + 54, saved.end(), original.begin() + 54)) << path;
    const bool grey = path.find("camera") != std::string::npos;
    EXPECT_EQ(state.GrayImage, grey) << path;
  }
}

TEST_F(Pictures, OtherFormatsByExtensionAndClearErrors) {
  const std::array<DIMatrix, 3> planes = {DIMatrix(4, 9), DIMatrix(4, 99), DIMatrix(4, 199)};
  for (const char* name : {"p.png", "p.jpg", "p.jpeg", "p.pbm"}) {
    Save(name, planes, 4, 1);
    EXPECT_FALSE(QImage(QString::fromStdString(dir.Path(name))).isNull()) << name;
  }
  const QImage png(QString::fromStdString(dir.Path("p.png")));
  EXPECT_EQ(png.pixel(3, 3), qRgb(9, 99, 199));

  for (const char* name : {"p.xyz", "noextension", "missing/p.bmp", "p.png/inside.bmp"}) {
    try {
      Save(name, planes, 4, 1);
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Error while writing stream: ", 0), 0u) << e.what();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("p.xyz")));
}

}  // namespace
}  // namespace fic
