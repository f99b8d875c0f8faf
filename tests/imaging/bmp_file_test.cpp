// The BMPs Qt's reader refuses for their size: read by hand with the values Qt gives a small
// picture of the same layout, and refused with a reason where the layout is not taken.
#include "imaging/bmp_file.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>

#include "codec/cancelled.h"
#include "imaging/picture.h"
#include "support/bmp.h"
#include "support/test_support.h"

namespace fic {
namespace {

// One kind of BMP for RandomBmp to build. Masks are filled only for the bit-field layouts, which
// have compression 3, and PaletteEntries is zero where the pixels hold colours themselves.
struct Layout {
  const char* Name;
  int Bpp, Compression;
  std::vector<std::uint32_t> Masks;
  int PaletteEntries;
  int Width, Height;  // negative height: top-down
};

// Gives the same file for the same seed. Pixel bytes take any value, so with 8 bits and a palette
// of 3 entries most indices point past the palette, which one of the layouts below relies on.
test::BmpFile RandomBmp(const Layout& c, std::uint32_t seed) {
  std::mt19937 rng(seed);
  test::BmpFile bmp{.Width = c.Width, .Height = c.Height, .Bpp = c.Bpp, .Compression = c.Compression, .Masks = c.Masks};
  for (int i = 0; i < c.PaletteEntries; ++i) bmp.Palette.push_back(rng() & 0xFFFFFFu);
  // Rows are padded to whole groups of 32 bits. Five pixels of 24 bits are 120 bits; 151 / 32
  // gives 4 groups, so the row takes 16 bytes, one of them padding.
  const int rowBytes = (c.Width * c.Bpp + 31) / 32 * 4;
  // A top-down picture has a negative height, so the number of rows is its absolute value.
  bmp.Pixels.resize(static_cast<std::size_t>(rowBytes) * std::abs(c.Height));
  for (auto& b : bmp.Pixels) b = static_cast<std::uint8_t>(rng());
  return bmp;
}

QByteArray FileOf(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Runs the three steps in the order they depend on: layout, check, pixels. The bytes are taken by
// value because QBuffer needs an array it can point to for the whole read. The checks are EXPECTs,
// as an ASSERT cannot be used in a function that returns a value; without a layout the result is a
// null image.
QImage ReadByHand(QByteArray bytes, const std::atomic<bool>* cancel = nullptr) {
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  const std::optional<BmpLayout> layout = ReadBmpLayout(buffer);
  EXPECT_TRUE(layout.has_value());
  if (!layout) return {};
  EXPECT_EQ(BmpPixelsUnreadable(buffer, *layout), "");
  return ReadBmpPixels(buffer, *layout, cancel);
}

TEST(LargeBmps, EveryLayoutTakenGivesQtsPixels) {
  const std::vector<Layout> layouts = {
      {"8-bit, full palette", 8, 0, {}, 256, 5, 3},
      {"8-bit, indices past a short palette", 8, 0, {}, 3, 7, -4},
      {"16-bit 5-5-5", 16, 0, {}, 0, 3, 5},
      {"16-bit fields 5-6-5", 16, 3, {0xF800u, 0x07E0u, 0x001Fu}, 0, 5, 2},
      {"16-bit fields 4-4-4", 16, 3, {0x0F00u, 0x00F0u, 0x000Fu}, 0, 4, -3},
      {"24-bit", 24, 0, {}, 0, 5, 4},
      {"24-bit, top-down", 24, 0, {}, 0, 3, -3},
      {"32-bit", 32, 0, {}, 0, 4, 3},
      {"32-bit fields", 32, 3, {0xFF0000u, 0xFF00u, 0xFFu}, 0, 3, 2},
      {"32-bit fields, blue on top", 32, 3, {0xFFu, 0xFF00u, 0xFF000000u}, 0, 2, -5},
  };
  for (const Layout& c : layouts) {
    SCOPED_TRACE(c.Name);
    const QByteArray file = FileOf(RandomBmp(c, 17).Bytes());
    const QImage byQt = QImage::fromData(file, "BMP").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(byQt.isNull());
    // Both pictures are brought to one format first, since the two readers may return different
    // ones.
    const QImage byHand = ReadByHand(file).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(byHand.size(), byQt.size());
    for (int y = 0; y < byQt.height(); ++y) {
      for (int x = 0; x < byQt.width(); ++x) {
        // The top byte of an RGB32 pixel carries no colour, so it is left out of the comparison.
        ASSERT_EQ(byHand.pixel(x, y) & 0xFFFFFFu, byQt.pixel(x, y) & 0xFFFFFFu) << "at " << x << ", " << y;
      }
    }
  }
}

// An offset that points into the header, its masks or its palette: Qt reads on after them.
TEST(LargeBmps, AnOffsetWithinTheHeaderReadsOnAfterIt) {
  const std::vector<Layout> layouts = {{"8-bit", 8, 0, {}, 16, 3, 2},
                                       {"16-bit fields", 16, 3, {0xF800u, 0x07E0u, 0x001Fu}, 0, 3, 2},
                                       {"24-bit", 24, 0, {}, 0, 3, 2}};
  for (const Layout& c : layouts) {
    SCOPED_TRACE(c.Name);
    std::vector<std::uint8_t> bytes = RandomBmp(c, 23).Bytes();
    // This is the low byte of the offset to the pixels. The file header ends at 14 and the info
    // header at 54, so 20 lies between them.
    bytes[10] = 20;  // within the info header
    const QByteArray file = FileOf(bytes);
    const QImage byQt = QImage::fromData(file, "BMP").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(byQt.isNull());
    EXPECT_EQ(ReadByHand(file).convertToFormat(QImage::Format_RGB32), byQt);
  }
}

TEST(LargeBmps, OtherLayoutsAreRefusedWithAReason) {
  const std::vector<Layout> layouts = {
      {"run-length 8-bit", 8, 1, {}, 256, 4, 4},
      {"4-bit", 4, 0, {}, 16, 4, 4},
      {"1-bit", 1, 0, {}, 2, 4, 4},
      {"24-bit fields", 24, 3, {0xFF0000u, 0xFF00u, 0xFFu}, 0, 4, 4},
      {"a mask of two runs", 16, 3, {0xF00Fu, 0x00F0u, 0x0F00u}, 0, 4, 4},
      {"a mask of ten bits", 32, 3, {0x3FF00000u, 0x000FFC00u, 0x000003FFu}, 0, 4, 4},
      {"a palette of 300 entries", 8, 0, {}, 300, 4, 4},
  };
  for (const Layout& c : layouts) {
    SCOPED_TRACE(c.Name);
    QByteArray file = FileOf(RandomBmp(c, 5).Bytes());
    QBuffer buffer(&file);
    buffer.open(QIODevice::ReadOnly);
    const std::optional<BmpLayout> layout = ReadBmpLayout(buffer);
    // The layout itself is still read for these files; the refusal comes only from the next call,
    // as a text that is not empty.
    ASSERT_TRUE(layout.has_value());
    EXPECT_NE(BmpPixelsUnreadable(buffer, *layout), "");
  }
}

TEST(LargeBmps, TheRowsReadAreToldUpToTheLast) {
  QByteArray file = FileOf(RandomBmp({"8-bit", 8, 0, {}, 256, 3, 300}, 9).Bytes());
  QBuffer buffer(&file);
  buffer.open(QIODevice::ReadOnly);
  const std::optional<BmpLayout> layout = ReadBmpLayout(buffer);
  ASSERT_TRUE(layout.has_value());
  std::vector<std::int64_t> rows;
  ReadBmpPixels(buffer, *layout, nullptr, [&](std::int64_t r) { rows.push_back(r); });
  // Rows are told every 128, starting with 0: 300 rows are two full bands and 44 more, and the
  // last call gives the true total instead of 384.
  EXPECT_EQ(rows, (std::vector<std::int64_t>{0, 128, 256, 300}));
}

TEST(LargeBmps, ACancelEndsTheRead) {
  const std::atomic<bool> cancel{true};
  // The flag is set before the read starts. The layout and the check take no flag, so the
  // exception comes from ReadBmpPixels.
  EXPECT_THROW(ReadByHand(FileOf(RandomBmp({"24-bit", 24, 0, {}, 0, 8, 8}, 3).Bytes()), &cancel), Cancelled);
}

// Pictures beyond Qt's limit, as files of a header whose pixels the file system leaves unwritten:
// what the loader says of them before any pixel is read.
class LargeBmpFiles : public ::testing::Test {
 protected:
  // Writes only the headers and palette, then sets the file to the wanted length. The unnamed
  // stream is destroyed at the end of its statement, which flushes and closes it before the
  // resize.
  std::string Write(int width, int height, int bpp, int compression, std::uintmax_t size) {
    test::BmpFile bmp{.Width = width, .Height = height, .Bpp = bpp, .Compression = compression};
    if (bpp == 8) bmp.Palette.assign(256, 0u);
    const std::vector<std::uint8_t> head = bmp.Bytes();
    const std::string path = dir.Path("large.bmp");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    std::filesystem::resize_file(path, size);
    return path;
  }
  // Returns the loader's message, or an empty string if the load succeeds. Searching the empty
  // string finds nothing, so an unexpected success fails the tests that look for a reason.
  std::string LoadError(const std::string& path) {
    CodecState state;
    state.CompressInput = path;
    try {
      LoadPicture(state);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }
  test::ScratchDir dir;
};

TEST_F(LargeBmpFiles, ASizeBeyondQtsIsStillTold) {
  CodecState state;
  // At 8 bits a row of 16400 pixels needs no padding, so the pixels take 16400 x 16384 bytes. The
  // extra 2000 leave room for 54 header bytes and a palette of 1024.
  state.CompressInput = Write(16400, 16384, 8, 0, std::uintmax_t{16400} * 16384 + 2000);
  EXPECT_EQ(LoadPicture(state), std::make_pair(16400, 16384));  // not square: no pixel read
  EXPECT_TRUE(state.SourcePlanes[0].Empty());
}

TEST_F(LargeBmpFiles, UnreadableOnesSayWhy) {
  // This file is also far too short for its pixels, yet the compression is the reason given, so
  // the layout is judged before the length. The 24-bit file below has a layout that is taken and
  // fails on its length.
  EXPECT_NE(LoadError(Write(32768, 32768, 8, 1, 4096)).find("read only uncompressed"), std::string::npos);
  EXPECT_NE(LoadError(Write(32768, 32768, 24, 0, 4096)).find("cut short"), std::string::npos);
}

}  // namespace
}  // namespace fic
