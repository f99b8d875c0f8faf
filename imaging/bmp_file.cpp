// Qt reads BMPs of up to 16384 x 16384 pixels; the larger ones a channel header allows are read
// here, in the few uncompressed layouts in use, by rows straight into the image.
#include "imaging/bmp_file.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "codec/cancelled.h"

namespace fic {
namespace {

std::uint32_t Le32(const QByteArray& b, qsizetype at) {
  return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 16) | (std::uint32_t(std::uint8_t(b[at + 3])) << 24);
}

std::uint16_t Le16(const QByteArray& b, qsizetype at) {
  return static_cast<std::uint16_t>(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
}

// One colour of a pixel word: its bits shifted down, then up to eight bits.
struct Field {
  std::uint32_t Mask = 0;
  int Shift = 0;
  int Up = 0;
  std::uint8_t Of(std::uint32_t pixel) const {
    return static_cast<std::uint8_t>(((pixel & Mask) >> Shift) << Up);
  }
};

// A mask of one run of at most eight bits.
std::optional<Field> FieldOf(std::uint32_t mask) {
  const int shift = __builtin_ctz(mask);
  const std::uint32_t run = mask >> shift;
  if ((run & (run + 1)) != 0) return std::nullopt;  // not one run of bits
  const int bits = __builtin_popcount(run);
  if (bits > 8) return std::nullopt;
  return Field{mask, shift, 8 - bits};
}

struct Fields {
  Field Red, Green, Blue;
};

// The colour masks of a 16- or 32-bit layout: stored after a 40-byte header and within a longer
// one, at the same place in the file.
std::optional<Fields> FieldsOf(QIODevice& file, const BmpLayout& b) {
  if (b.Compression == kBmpRgb) {
    if (b.Bpp == 16) return Fields{{0x7C00u, 10, 3}, {0x03E0u, 5, 3}, {0x001Fu, 0, 3}};
    return Fields{{0xFF0000u, 16, 0}, {0xFF00u, 8, 0}, {0xFFu, 0, 0}};
  }
  const QByteArray masks = file.seek(54) ? file.read(12) : QByteArray();
  if (masks.size() < 12) return std::nullopt;
  const std::uint32_t r = Le32(masks, 0), g = Le32(masks, 4), bl = Le32(masks, 8);
  // Qt's values are plain only for masks within the pixel that do not overlap; others are refused.
  const std::uint64_t pixelBits = (std::uint64_t{1} << b.Bpp) - 1;
  const bool apart = (r & g) == 0 && (r & bl) == 0 && (g & bl) == 0;
  if (r == 0 || g == 0 || bl == 0 || ((r | g | bl) & ~pixelBits) != 0 || !apart) return std::nullopt;
  const auto red = FieldOf(r), green = FieldOf(g), blue = FieldOf(bl);
  if (!red || !green || !blue) return std::nullopt;
  return Fields{*red, *green, *blue};
}

bool Uncompressed(const BmpLayout& b) {
  return (b.Compression == kBmpRgb && (b.Bpp == 8 || b.Bpp == 16 || b.Bpp == 24 || b.Bpp == 32)) ||
         (b.Compression == kBmpBitFields && (b.Bpp == 16 || b.Bpp == 32));
}

std::int64_t PaletteEntries(const BmpLayout& b) { return b.ColorsUsed == 0 ? 256 : b.ColorsUsed; }

// Where the rows begin. Qt reads on from the header, its masks and its palette, and moves to the
// header's offset only where that lies further on.
std::int64_t PixelStart(const BmpLayout& b) {
  std::int64_t end = 14 + b.InfoSize;
  if (b.InfoSize == 40 && b.Compression == kBmpBitFields) end += 12;
  if (b.Bpp == 8) end += 4 * PaletteEntries(b);
  return std::max(b.Offset, end);
}

}  // namespace

std::optional<BmpLayout> ReadBmpLayout(QIODevice& file) {
  file.seek(0);
  const QByteArray head = file.read(54);
  if (head.size() < 26 || !head.startsWith("BM")) return std::nullopt;
  BmpLayout b;
  b.Offset = Le32(head, 10);
  const std::uint32_t infoSize = Le32(head, 14);
  b.InfoSize = infoSize;
  if (infoSize == 12) {
    b.Width = Le16(head, 18);
    b.Height = static_cast<std::int16_t>(Le16(head, 20));
    b.Bpp = Le16(head, 24);
  } else if (infoSize >= 40 && head.size() >= 34) {
    b.Width = static_cast<std::int32_t>(Le32(head, 18));
    b.Height = static_cast<std::int32_t>(Le32(head, 22));
    b.Bpp = Le16(head, 28);
    b.Compression = Le32(head, 30);
    if (head.size() >= 50) b.ColorsUsed = Le32(head, 46);
  } else {
    return std::nullopt;
  }
  b.TopDown = b.Height < 0;
  b.Height = b.Height < 0 ? -b.Height : b.Height;
  return b;
}

std::string BmpPixelsUnreadable(QIODevice& file, const BmpLayout& b) {
  const std::string what = "a BMP of more than 16384 x 16384 pixels is read only uncompressed, with 8 (a palette), "
                           "16, 24 or 32 bits a pixel";
  const bool knownHeader = b.InfoSize == 40 || b.InfoSize == 52 || b.InfoSize == 56 || b.InfoSize == 108 ||
                           b.InfoSize == 124;
  if (!knownHeader || b.Width <= 0 || b.Height <= 0 || !Uncompressed(b)) return what;
  if (b.Height > std::numeric_limits<int>::max()) return "its height is beyond any picture's";
  if (b.Bpp == 8) {
    const std::int64_t entries = PaletteEntries(b);
    if (entries > 256) return "its palette is damaged";
    return {};
  }
  if (b.Bpp != 24 && !FieldsOf(file, b)) {
    return what + " (bit fields of one run of at most 8 bits each, apart and within the pixel)";
  }
  return {};
}

QImage ReadBmpPixels(QIODevice& file, const BmpLayout& b, const std::atomic<bool>* cancel,
                     const std::function<void(std::int64_t)>& rowsRead) {
  const int width = static_cast<int>(b.Width), height = static_cast<int>(b.Height);
  const std::int64_t rowBytes = (b.Width * b.Bpp + 31) / 32 * 4;
  const std::int64_t pixelBytes = (b.Width * b.Bpp + 7) / 8;
  // 24-bit rows are the image's own bytes; 8-bit ones its palette indices; the rest go to
  // 24-bit colour, which needs no alpha byte.
  QImage image;
  std::optional<Fields> fields;
  if (b.Bpp == 24) {
    image = QImage(width, height, QImage::Format_BGR888);
  } else if (b.Bpp == 8) {
    image = QImage(width, height, QImage::Format_Indexed8);
    const QByteArray palette = file.seek(14 + b.InfoSize) ? file.read(4 * PaletteEntries(b)) : QByteArray();
    QList<QRgb> colours(256, qRgb(0, 0, 0));
    for (qsizetype i = 0; i + 4 <= palette.size(); i += 4) {
      colours[i / 4] = qRgb(std::uint8_t(palette[i + 2]), std::uint8_t(palette[i + 1]), std::uint8_t(palette[i]));
    }
    image.setColorTable(colours);
  } else {
    image = QImage(width, height, QImage::Format_RGB888);
    fields = FieldsOf(file, b);
  }
  if (image.isNull()) throw std::bad_alloc();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(pixelBytes));
  const std::int64_t start = PixelStart(b);
  constexpr int kCancelRows = 128;
  for (int i = 0; i < height; ++i) {
    if (i % kCancelRows == 0) {
      ThrowIfCancelled(cancel);
      if (rowsRead) rowsRead(i);
    }
    if (!file.seek(start + rowBytes * i) || file.read(reinterpret_cast<char*>(row.data()), pixelBytes) != pixelBytes) {
      throw std::runtime_error("its pixel data is cut short");
    }
    std::uint8_t* line = image.scanLine(b.TopDown ? i : height - 1 - i);
    if (!fields) {
      std::memcpy(line, row.data(), row.size());
      continue;
    }
    const int bytes = static_cast<int>(b.Bpp / 8);
    for (int x = 0; x < width; ++x, line += 3) {
      std::uint32_t pixel = 0;
      for (int k = 0; k < bytes; ++k) pixel |= std::uint32_t{row[static_cast<std::size_t>(x * bytes + k)]} << (8 * k);
      line[0] = fields->Red.Of(pixel);
      line[1] = fields->Green.Of(pixel);
      line[2] = fields->Blue.Of(pixel);
    }
  }
  if (rowsRead) rowsRead(height);
  return image;
}

}  // namespace fic
