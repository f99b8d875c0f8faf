// fic_make_icon: draws the program's icon, a Sierpinski carpet, at 16 to 256 pixels and packs
// the six images into one .ico (32-bit images with AND masks, the form every reader knows).
// Run once by hand; its output is kept as app/mainicon.ico.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Draws each icon size afresh instead of scaling one picture, and builds the whole .ico in memory
// before the output file is opened. Draw paints one square image, calling Punch for the carpet's
// holes; Dib turns that image into the bitmap form an .ico holds; main puts the directory in front
// of the bitmaps. Put writes every multi-byte number, lowest byte first as the format wants. The
// directory is built by index, so images must stay in the order of kSizes.
constexpr int kSizes[] = {16, 32, 48, 64, 128, 256};

// Cuts out the middle ninth, then does the same to the eight squares around it. Depth 2 therefore
// draws 1 + 8 = 9 holes. The brush and the absent outline are the caller's to set.
void Punch(QPainter& painter, const QRectF& square, int depth) {
  if (depth == 0) return;
  const double third = square.width() / 3.0;
  painter.drawRect(QRectF(square.x() + third, square.y() + third, third, third));
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (i == 1 && j == 1) continue;
      Punch(painter, QRectF(square.x() + i * third, square.y() + j * third, third, third),
            depth - 1);
    }
  }
}

QImage Draw(int side) {
  // Straight, not premultiplied, alpha: Dib reads these pixels as they stand and copies their
  // channels into the file.
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  const double s = side;
  QLinearGradient back(0, 0, s, s);
  back.setColorAt(0, QColor(0x1d, 0x35, 0x57));
  back.setColorAt(1, QColor(0x14, 0x5a, 0x6a));
  QPainterPath frame;
  frame.addRoundedRect(QRectF(0, 0, s, s), s / 8, s / 8);
  painter.fillPath(frame, back);

  const double margin = s / 10;
  const QRectF carpet(margin, margin, s - 2 * margin, s - 2 * margin);
  QLinearGradient warm(carpet.topLeft(), carpet.bottomRight());
  warm.setColorAt(0, QColor(0xf4, 0xd3, 0x5e));
  warm.setColorAt(1, QColor(0xee, 0x7b, 0x30));
  painter.fillRect(carpet, warm);

  // As deep as the holes stay at least about a pixel wide.
  int depth = 0;
  // At 16 pixels the carpet is 12.8 wide, the holes measure 4.27 and 1.42, and the next would be
  // 0.47, so depth is 2. At 256 pixels it is 4.
  for (double hole = carpet.width() / 3; hole >= 1.2 && depth < 5; hole /= 3) ++depth;
  painter.setBrush(QColor(0x1d, 0x35, 0x57));
  Punch(painter, carpet, depth);
  return image;
}

void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> Dib(const QImage& image) {
  const int side = image.width();
  // Mask rows hold one bit per pixel and are padded to whole 32-bit words: 16 pixels take 4 bytes,
  // 48 take 8.
  const int maskStride = ((side + 31) / 32) * 4;
  std::vector<std::uint8_t> out;
  // A 40-byte BITMAPINFOHEADER without the file header of a .bmp; the order and widths of these
  // fields are fixed.
  Put(out, 40, 4);
  Put(out, side, 4);
  Put(out, 2 * side, 4);  // colour and mask
  Put(out, 1, 2);
  Put(out, 32, 2);
  Put(out, 0, 4);
  // For 16 pixels: 1024 bytes of colour and 64 of mask, 1088 together.
  Put(out, static_cast<std::uint32_t>(side * side * 4 + maskStride * side), 4);
  Put(out, 0, 4);
  Put(out, 0, 4);
  Put(out, 0, 4);
  Put(out, 0, 4);
  // Bitmap rows run from the bottom up, in the colours and in the mask alike.
  for (int row = side - 1; row >= 0; --row) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
    for (int x = 0; x < side; ++x) {
      out.push_back(static_cast<std::uint8_t>(qBlue(line[x])));
      out.push_back(static_cast<std::uint8_t>(qGreen(line[x])));
      out.push_back(static_cast<std::uint8_t>(qRed(line[x])));
      out.push_back(static_cast<std::uint8_t>(qAlpha(line[x])));
    }
  }
  for (int row = side - 1; row >= 0; --row) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(maskStride), 0);
    for (int x = 0; x < side; ++x) {
      // A set bit means transparent, and the leftmost pixel is the highest bit: x = 10 sets 0x20
      // in byte 1. Partly transparent pixels stay unset and rely on their alpha.
      if (qAlpha(line[x]) == 0) mask[static_cast<std::size_t>(x / 8)] |= 0x80 >> (x % 8);
    }
    out.insert(out.end(), mask.begin(), mask.end());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fic_make_icon OUT.ico [PNG_FOLDER]\n");
    return 2;
  }
  std::vector<std::vector<std::uint8_t>> images;
  for (int side : kSizes) {
    const QImage image = Draw(side);
    if (argc == 3) {
      image.save(QDir(QString::fromLocal8Bit(argv[2])).filePath(QString("icon-%1.png").arg(side)));
    }
    images.push_back(Dib(image));
  }
  std::vector<std::uint8_t> ico;
  Put(ico, 0, 2);
  Put(ico, 1, 2);
  Put(ico, static_cast<std::uint32_t>(images.size()), 2);
  // Bitmaps start right after the 6-byte header and the 16-byte entries: 6 + 16 * 6 = 102.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    const int side = kSizes[i];
    // The size fields are one byte wide, so the format writes 256 as 0.
    ico.push_back(static_cast<std::uint8_t>(side == 256 ? 0 : side));
    ico.push_back(static_cast<std::uint8_t>(side == 256 ? 0 : side));
    ico.push_back(0);
    ico.push_back(0);
    Put(ico, 1, 2);
    Put(ico, 32, 2);
    Put(ico, static_cast<std::uint32_t>(images[i].size()), 4);
    Put(ico, offset, 4);
    // The 16-pixel bitmap takes 40 + 1088 = 1128 bytes, which puts the second one at 1230.
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) ico.insert(ico.end(), image.begin(), image.end());

  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(reinterpret_cast<const char*>(ico.data()), static_cast<qint64>(ico.size())) !=
          static_cast<qint64>(ico.size())) {
    std::fprintf(stderr, "fic_make_icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
