// Picture files: loading into planes with the grey rule, and the exact BMP that is written.
#include "imaging/picture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "codec/cancelled.h"
#include "support/bmp.h"
#include "support/test_support.h"

namespace fic {
namespace {

// Reads a little-endian number; the caller must make sure that four bytes follow. The top byte is
// widened first so that its shift is unsigned and cannot reach the sign bit of an int.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

using Bytes = std::vector<std::uint8_t>;

// Palette entry i of the hand-made indexed pictures.
QRgb PaletteColour(int i) { return 0xff000000u | test::PaletteRgb(i); }

using test::MakeBmp;

// The same picture with its rows stored from the top down.
Bytes TopDownTwin(const Bytes& bottomUp) {
  // Gives a signed result, as a BMP stores its height with a sign that tells the row order.
  const auto le32 = [&](std::size_t at) {
    return static_cast<std::int32_t>(bottomUp[at] | bottomUp[at + 1] << 8 | bottomUp[at + 2] << 16 |
                                     static_cast<std::uint32_t>(bottomUp[at + 3]) << 24);
  };
  // The input must have a positive height. With a negative one the loop below would copy no rows
  // at all.
  const std::int32_t offset = le32(10), width = le32(18), height = le32(22);
  const int bpp = bottomUp[28];
  // The row length includes its padding, so whole stored rows are moved and the padding stays with
  // its row.
  const std::size_t row = static_cast<std::size_t>((width * bpp + 31) / 32 * 4);
  // Headers, and the palette if there is one, end where the pixels begin and are copied unchanged;
  // only the height is changed afterwards.
  Bytes twin(bottomUp.begin(), bottomUp.begin() + offset);
  for (std::int32_t r = height - 1; r >= 0; --r) {
    const auto first = bottomUp.begin() + offset + static_cast<std::ptrdiff_t>(r * row);
    twin.insert(twin.end(), first, first + static_cast<std::ptrdiff_t>(row));
  }
  const auto negative = static_cast<std::uint32_t>(-height);
  // The negative height is stored in two's complement, low byte first: 16 becomes -16, which is
  // 0xFFFFFFF0, written as F0 FF FF FF.
  for (int i = 0; i < 4; ++i) twin[22 + i] = static_cast<std::uint8_t>(negative >> (8 * i));
  return twin;
}

// Load and Save work on one state, which GoogleTest builds anew for each test. Within a test the
// planes of the last load stay until the next one replaces them, and several tests depend on this.
class Pictures : public ::testing::Test {
 protected:
  std::pair<int, int> Load(const std::string& path) {
    state.CompressInput = path;
    return LoadPicture(state);
  }
  // Saves three planes as a picture of side * zoom.
  std::vector<std::uint8_t> Save(const std::string& name, const std::array<DIMatrix, 3>& planes, int side,
                                 int zoom) {
    // The single header record carries the side of the coded picture. Together with the zoom it
    // gives the size to write, so the planes must have a side of side * zoom.
    state.Transforms[0] = {ChannelHeader(side, 0.0f)};
    state.Zoom = zoom;
    // Save fills only the decoded planes, so a test can pass the source planes it has just loaded
    // and still find them unchanged afterwards.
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
  // Each of the 256 pixels gets its own grey value, so a misplaced pixel cannot go unnoticed.
  test::WriteBmp24(grey, 16, 16, [](int x, int y) { return 0x010101u * ((x * 16 + y) & 0xff); });
  EXPECT_EQ(Load(grey), std::make_pair(16, 16));
  EXPECT_TRUE(state.GrayImage);
  EXPECT_EQ(state.SourcePlanes[0], state.SourcePlanes[1]);
  EXPECT_EQ(state.SourcePlanes[0], state.SourcePlanes[2]);
  // Planes are indexed by column, then row: x = 3 and y = 5 give 3 * 16 + 5 = 53.
  EXPECT_EQ(state.SourcePlanes[0][3][5], 53);
  // The first colour differs from grey only in blue, the second only in red, so comparing just one
  // pair of channels would miss one of them. The odd pixel is the last one, so a test that stops
  // early would miss it too.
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
  // The four values are 1, 11, 101 and 111, so each pixel can be told from the others and a swap
  // of rows, or of x and y, shows up.
  test::WriteBmp24(path, 2, 2, [](int x, int y) { return 0x010101u * (10 * x + 100 * y + 1); });
  EXPECT_EQ(Load(path), std::make_pair(2, 2));
  const auto bytes = test::ReadBytes(path);
  // The pixels start at byte 54. The file stores its bottom row first, which in a picture of two
  // rows is y = 1, so this byte holds 101.
  EXPECT_EQ(state.SourcePlanes[0][0][1], bytes[54]);  // first stored pixel: bottom-left
  EXPECT_EQ(state.SourcePlanes[0][0][0], 1);
  EXPECT_EQ(state.SourcePlanes[0][1][0], 11);
  EXPECT_EQ(state.SourcePlanes[0][0][1], 101);
}

TEST_F(Pictures, NonSquarePictureGivesEmptyPlanes) {
  for (auto [w, h] : {std::pair{64, 32}, {32, 64}}) {
    const std::string path = dir.Path("ns.bmp");
    test::WriteBmp24(path, w, h, [](int, int) { return 0x123456u; });
    // A picture that is not square is no error for the loader: it returns the size and leaves the
    // planes empty.
    EXPECT_EQ(Load(path), std::make_pair(w, h));
    for (const DIMatrix& p : state.SourcePlanes) EXPECT_TRUE(p.Empty());
  }
}

TEST_F(Pictures, PaletteVariantLoadsThroughItsColourTable) {
  const std::string path = test::DataPath("pictures/camera-64-palette.bmp");
  EXPECT_EQ(Load(path), std::make_pair(64, 64));
  EXPECT_TRUE(state.GrayImage);
  // Qt reads the file a second time on its own and serves as the reference for each pixel.
  const QImage image(QString::fromStdString(path));
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(state.SourcePlanes[0][x][y], qRed(image.pixel(x, y)));
}

// The tests' and benchmarks' own reader gives the planes the loader gives.
TEST_F(Pictures, TheTestReaderAgreesWithTheLoaderOnEveryTestPicture) {
  for (const std::string& name : test::TestPictures()) {
    const test::BmpPicture pic = test::ReadBmp(test::TestPicture(name));
    const auto [width, height] = Load(test::TestPicture(name));
    EXPECT_EQ(pic.Width, width) << name;
    EXPECT_EQ(pic.Height, height) << name;
    // The loader leaves the planes of such a picture empty, so only the sizes can be compared.
    if (width != height) continue;
    EXPECT_EQ(pic.Gray, state.GrayImage) << name;
    // The loader's three planes are equal for a grey picture, so the first one is enough there.
    for (int c = 0; c < (pic.Gray ? 1 : 3); ++c) EXPECT_TRUE(pic.Planes[c] == state.SourcePlanes[c]) << name;
  }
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
  // The state still holds the last picture of the loop, the RGB16 one. That format keeps only five
  // bits of blue, so the expected value comes from the converted image and not from the 7 set
  // above.
  EXPECT_EQ(state.SourcePlanes[2][1][1], image.convertToFormat(QImage::Format_RGB16).pixel(1, 1) & 0xff);
}

// Pictures of 8 bits a pixel are converted a band of rows at a time; a side that is no multiple
// of the band leaves a short last band.
TEST_F(Pictures, EightBitPicturesConvertBandByBandAsAWhole) {
  const int side = 300;
  QImage grey(side, side, QImage::Format_Grayscale8);
  for (int y = 0; y < side; ++y) {
    // x and y have different factors, so swapped axes change the values: (1, 0) gives 7 and (0, 1)
    // gives 13. The product makes the step from one row to the next depend on the column.
    for (int x = 0; x < side; ++x) grey.scanLine(y)[x] = static_cast<uchar>((x * 7 + y * 13 + x * y) % 256);
  }
  QImage palette = grey.convertToFormat(QImage::Format_Indexed8);
  // The new table gives index i the colour (i, 255 - i, i / 2). Red and green would be equal only
  // for 2i = 255, which no whole number meets, so no entry is grey and the picture must load as
  // colour.
  palette.setColorTable(
      [] { QList<QRgb> t; for (int i = 0; i < 256; ++i) t.push_back(qRgb(i, 255 - i, i / 2)); return t; }());
  for (const QImage* image : {&grey, &palette}) {
    const QString path = QString::fromStdString(dir.Path("eight.bmp"));
    ASSERT_TRUE(image->save(path, "BMP"));
    // The reference is converted in one piece, so an error at the edge between two bands would
    // show as a difference.
    const QImage whole = QImage(path).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(Load(path.toStdString()), std::make_pair(side, side));
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        const QRgb want = whole.pixel(x, y);
        ASSERT_EQ(state.SourcePlanes[0][x][y], qRed(want)) << x << "," << y;
        ASSERT_EQ(state.SourcePlanes[1][x][y], qGreen(want)) << x << "," << y;
        ASSERT_EQ(state.SourcePlanes[2][x][y], qBlue(want)) << x << "," << y;
      }
    }
    // The pointer tells which of the two pictures this is; only the first is grey.
    EXPECT_EQ(state.GrayImage, image == &grey);
  }
}

// The reading tells how far it has come, band by band, up to its total.
TEST_F(Pictures, TheReadingTellsItsProgressUpToItsTotal) {
  const std::string path = dir.Path("p.bmp");
  // The largest value is 299 * 299 = 89401, which fits in the 24 bits of a pixel.
  test::WriteBmp24(path, 300, 300, [](int x, int y) { return static_cast<std::uint32_t>(x * y); });
  std::vector<std::pair<std::int64_t, std::int64_t>> told;
  state.CompressInput = path;
  // Load passes no callback, so the loader is called directly here.
  LoadPicture(state, nullptr, [&](std::int64_t done, std::int64_t total) { told.emplace_back(done, total); });
  ASSERT_GE(told.size(), 3u);  // three bands of rows, then the end
  EXPECT_EQ(told.front().first, 0);
  for (std::size_t i = 0; i < told.size(); ++i) {
    // The total is the number of rows and must be the same in each call, the first included.
    EXPECT_EQ(told[i].second, 300);
    if (i > 0) {
      EXPECT_GE(told[i].first, told[i - 1].first);
    }
  }
  EXPECT_EQ(told.back().first, 300);
}

TEST_F(Pictures, ACancelledLoadChangesNothing) {
  Load(test::DataPath("pictures/camera-64.bmp"));
  // The copy is taken after a successful load, so there are filled planes that the cancelled one
  // could spoil.
  const CodecState before = state;
  const std::atomic<bool> cancel{true};
  // Another picture of another size is used, so planes that had been replaced would differ from
  // the copy. The input path changes in any case, which is why the states are not compared as a
  // whole.
  state.CompressInput = test::TestPicture("astronaut-512.bmp");
  EXPECT_THROW(LoadPicture(state, &cancel), Cancelled);
  EXPECT_EQ(state.SourcePlanes, before.SourcePlanes);
  EXPECT_EQ(state.GrayImage, before.GrayImage);
}

TEST_F(Pictures, UnreadableInputIsAnErrorThatChangesNothing) {
  Load(test::DataPath("pictures/camera-64.bmp"));
  const CodecState before = state;
  // These bytes do not start with the BM that marks a BMP, so the file is no picture despite its
  // extension.
  test::WriteBytes(dir.Path("garbage.bmp"), std::vector<std::uint8_t>(300, 0x55));
  // A 16x16 BMP whose pixel data stops after three rows.
  test::WriteBmp24(dir.Path("cut.bmp"), 16, 16, [](int, int) { return 0x808080u; });
  auto cut = test::ReadBytes(dir.Path("cut.bmp"));
  // A row of 16 pixels takes 48 bytes and needs no padding. The headers and three rows are 198
  // bytes, while the full file has 822.
  cut.resize(54 + 3 * 48);
  test::WriteBytes(dir.Path("cut.bmp"), cut);
  for (const std::string name : {"missing.bmp", "garbage.bmp", "cut.bmp", ""}) {
    // The empty name stands for the scratch folder itself: a path that exists but is a directory.
    state.CompressInput = name.empty() ? dir.Root().string() : dir.Path(name);
    EXPECT_THROW(LoadPicture(state), std::runtime_error) << name;
    EXPECT_EQ(state.SourcePlanes, before.SourcePlanes);
    EXPECT_EQ(state.GrayImage, before.GrayImage);
  }
}

TEST_F(Pictures, InputThatCannotBeOpenedGivesTheSystemsReason) {
  const std::string loop = dir.Path("loop.bmp"), other = dir.Path("other.bmp");
  // The two links point to each other, so following either of them never reaches a file.
  std::filesystem::create_symlink(other, loop);
  std::filesystem::create_symlink(loop, other);
  // A plain open of a pipe for reading waits until someone writes to it. Nobody does here, so a
  // loader that tried it would hang the test instead of failing.
  ASSERT_EQ(::mkfifo(dir.Path("pipe.bmp").c_str(), 0600), 0);
  struct Case {
    std::string name, reason;
  };
  for (const Case& c : {Case{"loop.bmp", "Too many levels of symbolic links"},
                        Case{"missing.bmp", "No such file or directory"},
                        Case{"pipe.bmp", "it is not a regular file"}}) {
    state.CompressInput = dir.Path(c.name);
    try {
      LoadPicture(state);
      ADD_FAILURE() << c.name;
    } catch (const std::runtime_error& e) {
      // The text is searched for and not compared as a whole, so the message may say more around
      // it.
      EXPECT_NE(std::string(e.what()).find("Cannot open the picture '" + state.CompressInput + "': " + c.reason),
                std::string::npos)
          << e.what();
    }
  }
}

TEST_F(Pictures, TopDownPicturesGiveThePlanesOfTheirBottomUpTwins) {
  // Red is 15x and green 15y, at most 225 each, so neither spills into the next channel and each
  // pixel has a colour of its own.
  test::WriteBmp24(dir.Path("rgb.bmp"), 16, 16, [](int x, int y) { return static_cast<std::uint32_t>(x * 0x0f0000 + y * 0x000f00 + (x ^ y)); });
  Bytes indices;
  for (int row = 0; row < 8; ++row)
    for (int x = 0; x < 8; ++x) indices.push_back(static_cast<std::uint8_t>(row * 8 + x));
  test::WriteBytes(dir.Path("indexed.bmp"), MakeBmp(8, 8, 8, 0, indices));
  for (const char* name : {"rgb.bmp", "indexed.bmp"}) {
    const Bytes bottomUp = test::ReadBytes(dir.Path(name));
    test::WriteBytes(dir.Path("twin.bmp"), TopDownTwin(bottomUp));
    const auto size = Load(dir.Path(name));
    // The planes and the grey mark are copied because loading the twin overwrites them in the
    // shared state.
    const auto planes = state.SourcePlanes;
    const bool gray = state.GrayImage;
    EXPECT_EQ(Load(dir.Path("twin.bmp")), size) << name;
    EXPECT_EQ(state.SourcePlanes, planes) << name;
    EXPECT_EQ(state.GrayImage, gray) << name;
  }
  // The bottom row stored first lands at the bottom: index 0 at (0, 7).
  EXPECT_EQ(state.SourcePlanes[0][0][7], qRed(PaletteColour(0)));
  // These last two checks need indexed.bmp to be the last name in the loop. Row 0 of the indices
  // is the bottom one, y = 7, so index 1 lies at (1, 7).
  EXPECT_EQ(state.SourcePlanes[1][1][7], qGreen(PaletteColour(1)));
}

// Every pixel must be in the file; the padding after the last row need not be.
TEST_F(Pictures, FinalRowPaddingMayBeMissingButNoPixel) {
  struct Case {
    int side, bpp, padding;
  };
  // The padding follows from the side and depth: 3 pixels of 24 bits fill 9 of 12 bytes, 5 of 8
  // bits fill 5 of 8, 6 of 4 bits fill 3 of 4, and 9 of 1 bit fill 2 of 4. A change to side or
  // depth needs a new padding value.
  for (const Case& c : {Case{3, 24, 3}, Case{5, 8, 3}, Case{6, 4, 1}, Case{9, 1, 2}}) {
    const int row = (c.side * c.bpp + 31) / 32 * 4;
    Bytes data(static_cast<std::size_t>(row * c.side));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 % 15);
    const Bytes full = MakeBmp(c.side, c.side, c.bpp, 0, data);
    test::WriteBytes(dir.Path("full.bmp"), full);
    Load(dir.Path("full.bmp"));
    const auto planes = state.SourcePlanes;
    test::WriteBytes(dir.Path("short.bmp"), Bytes(full.begin(), full.end() - c.padding));
    EXPECT_EQ(Load(dir.Path("short.bmp")), std::make_pair(c.side, c.side)) << c.bpp;
    EXPECT_EQ(state.SourcePlanes, planes) << c.bpp;
    // One byte more than the padding is gone, so the last row now lacks pixel data and the load
    // must fail.
    test::WriteBytes(dir.Path("short.bmp"), Bytes(full.begin(), full.end() - c.padding - 1));
    try {
      Load(dir.Path("short.bmp"));
      ADD_FAILURE() << c.bpp;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("cut short"), std::string::npos) << e.what();
    }
  }
}

// A run-length stream and what it must decode to. The pixel indices are those after decoding, so a
// run that is too long appears in them already cut to four.
struct RleCase {
  const char* name;
  int bpp;
  Bytes stream;
  // The palette index of every pixel, rows as stored (bottom row first); empty: refused.
  std::vector<std::vector<int>> rows;
};

// 4 x 4 pictures in run-length coding: those that set every pixel give exactly those pixels;
// those that leave any pixel unset are refused instead of being coded from undefined memory.
TEST_F(Pictures, RunLengthPicturesMustSetEveryPixel) {
  // A pair such as 4, 1 sets four pixels to index 1. After a zero, 0 ends the row, 1 ends the
  // picture, 2 moves the position, and a number from 3 on gives that many separate pixels, padded
  // to an even length: 0, 3, 7, 8, 9, 0 sets 7, 8 and 9 and skips the last zero. With 4 bits a run
  // alternates between the two halves of its byte, so 4, 0x12 gives 1, 2, 1, 2.
  const std::vector<RleCase> cases = {
      {"Runs", 8, {4, 1, 0, 0, 4, 2, 0, 0, 2, 3, 2, 4, 0, 0, 4, 5, 0, 1},
       {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 4, 4}, {5, 5, 5, 5}}},
      {"AbsoluteRunsWithPadding", 8, {0, 3, 7, 8, 9, 0, 1, 10, 0, 0, 0, 4, 1, 2, 3, 4, 0, 0, 4, 6, 0, 0, 4, 6, 0, 1},
       {{7, 8, 9, 10}, {1, 2, 3, 4}, {6, 6, 6, 6}, {6, 6, 6, 6}}},
      {"RunCutAtTheRowEnd", 8, {9, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 4, 4, 0, 1},
       {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}}},
      {"NoClosingCodes", 8, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 4, 4},
       {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {4, 4, 4, 4}}},
      {"FourBitRunsAlternate", 4, {4, 0x12, 0, 0, 4, 0x33, 0, 0, 0, 4, 0x56, 0x78, 0, 0, 4, 0x9a, 0, 1},
       {{1, 2, 1, 2}, {3, 3, 3, 3}, {5, 6, 7, 8}, {9, 10, 9, 10}}},
      {"EndOfPictureAtOnce", 8, {0, 1}, {}},
      {"Empty", 8, {}, {}},
      {"EndOfPictureEarly", 8, {4, 1, 0, 0, 4, 2, 0, 1}, {}},
      {"EndOfLineEarly", 8, {4, 1, 0, 0, 3, 2, 0, 0, 4, 3, 0, 0, 4, 4, 0, 1}, {}},
      {"DeltaSkipsPixels", 8, {4, 1, 0, 2, 0, 1, 4, 3, 0, 0, 4, 4, 0, 1}, {}},
      {"StreamStopsInARow", 8, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 2, 4}, {}},
      {"AbsoluteRunCutShort", 8, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 0, 4, 1, 2}, {}},
      {"FourBitStreamEndsEarly", 4, {4, 0x12, 0, 0, 0, 1}, {}},
      {"EightBitStreamInAFourBitPicture", 4, {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0, 4, 4, 0, 1}, {}},
  };
  for (const RleCase& c : cases) {
    // Compression 1 is the 8-bit run-length coding and 2 the 4-bit one. The named case pairs 4-bit
    // pixels with compression 1 on purpose, and that mix must be refused. The name is turned into
    // a string so that its text is compared, not its address.
    const int compression = c.name == std::string("EightBitStreamInAFourBitPicture") ? 1 : c.bpp == 8 ? 1 : 2;
    test::WriteBytes(dir.Path("rle.bmp"), MakeBmp(4, 4, c.bpp, compression, c.stream));
    if (c.rows.empty()) {
      EXPECT_THROW(Load(dir.Path("rle.bmp")), std::runtime_error) << c.name;
      continue;
    }
    ASSERT_EQ(Load(dir.Path("rle.bmp")), std::make_pair(4, 4)) << c.name;
    for (int row = 0; row < 4; ++row)
      for (int x = 0; x < 4; ++x) {
        const QRgb colour = PaletteColour(c.rows[row][x]);
        // Row 0 of the table is the bottom of the picture, so it is checked at y = 3.
        const int y = 3 - row;
        EXPECT_EQ(state.SourcePlanes[0][x][y], qRed(colour)) << c.name << " " << x << "," << y;
        EXPECT_EQ(state.SourcePlanes[1][x][y], qGreen(colour)) << c.name << " " << x << "," << y;
        EXPECT_EQ(state.SourcePlanes[2][x][y], qBlue(colour)) << c.name << " " << x << "," << y;
      }
  }
}

TEST_F(Pictures, TemplateIsTheSeventyByteBlackPicture) {
  QFile resource(QString::fromLatin1(kOutputTemplateResource));
  ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
  const QByteArray templ = resource.readAll();
  // The 70 bytes are 54 of headers and two rows of 8, each with 6 colour bytes and 2 of padding.
  ASSERT_EQ(templ.size(), 70);
  const auto written = Save("t.bmp", {DIMatrix(2), DIMatrix(2), DIMatrix(2)}, 2, 1);
  EXPECT_EQ(written, std::vector<std::uint8_t>(templ.begin(), templ.end()));
}

TEST_F(Pictures, BmpLayoutForPaddedAndUnpaddedRows) {
  struct Case { int side, zoom; std::uint32_t row, data, file; };
  // Six pixels need 18 bytes and are padded to 20, so 6 rows make 120 and the file 174. Twelve
  // pixels fill 36 bytes exactly, giving 432 and 486.
  for (const Case& c : {Case{2, 3, 20, 120, 174}, Case{4, 3, 36, 432, 486}}) {
    const int n = c.side * c.zoom;
    // Each plane follows a different rule, so exchanged channels or axes cannot pass. All values
    // stay between 0 and 255.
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
    // The height is written as a positive number, which means the rows go from the bottom up; the
    // pixel checks below count on it.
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
      // The bottom row comes first. With n = 6, y = 5 starts at byte 54 and y = 0 at 54 + 5 * 20 =
      // 154.
      const std::size_t row = 54 + static_cast<std::size_t>(n - 1 - y) * c.row;
      for (int x = 0; x < n; ++x) {
        // A BMP stores blue, green and red in that order, so the third plane comes first.
        EXPECT_EQ(b[row + 3 * x], planes[2][x][y]);
        EXPECT_EQ(b[row + 3 * x + 1], planes[1][x][y]);
        EXPECT_EQ(b[row + 3 * x + 2], planes[0][x][y]);
      }
      // Padding must be zero and not leftover memory. This checks bytes 18 and 19 of each row for
      // n = 6 and nothing for n = 12.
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
    // Only the bytes after the headers are compared, as header fields such as the resolution may
    // differ from the original. Row padding is part of the comparison.
    EXPECT_TRUE(std::equal(saved.begin() + 54, saved.end(), original.begin() + 54)) << path;
    // The expected grey mark is taken from the path, so a grey picture added to the test set needs
    // camera in its name.
    const bool grey = path.find("camera") != std::string::npos;
    EXPECT_EQ(state.GrayImage, grey) << path;
  }
}

TEST_F(Pictures, OtherFormatsByExtensionAndClearErrors) {
  const std::array<DIMatrix, 3> planes = {DIMatrix(4, 9), DIMatrix(4, 99), DIMatrix(4, 199)};
  for (const char* name : {"p.png", "p.jpg", "p.jpeg", "p.pbm"}) {
    Save(name, planes, 4, 1);
    // Only readability is checked here, because JPEG is lossy and PBM keeps just black and white.
    // PNG is lossless, so its exact colour is checked below.
    EXPECT_FALSE(QImage(QString::fromStdString(dir.Path(name))).isNull()) << name;
  }
  const QImage png(QString::fromStdString(dir.Path("p.png")));
  EXPECT_EQ(png.pixel(3, 3), qRgb(9, 99, 199));

  // An unknown extension, no extension, a folder that does not exist, and a file used as a folder.
  // The last case needs the p.png written by the loop above.
  for (const char* name : {"p.xyz", "noextension", "missing/p.bmp", "p.png/inside.bmp"}) {
    try {
      Save(name, planes, 4, 1);
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      // Searching backwards from position 0 can match only at the start, so this tests that the
      // message begins with the text.
      EXPECT_EQ(std::string(e.what()).rfind("Error while writing stream: ", 0), 0u) << e.what();
    }
  }
  // A refused format must not leave an empty or partial file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("p.xyz")));
}

}  // namespace
}  // namespace fic
