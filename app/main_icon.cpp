// The application icon, read from the "MAINICON" resource.
#include "app/main_icon.h"

#include <QFile>
#include <QPixmap>

#include <cstdint>

namespace fic {
namespace {

std::uint32_t Le(const QByteArray& bytes, qsizetype at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

// A 32-bit DIB as stored in an icon: header, then BGRA rows bottom-up; the alpha channel
// makes the AND mask that follows redundant.
QImage ReadDib32(const QByteArray& dib) {
  if (dib.size() < 40 || Le(dib, 0, 4) < 40) return {};
  const auto width = static_cast<std::int32_t>(Le(dib, 4, 4));
  const auto height = static_cast<std::int32_t>(Le(dib, 8, 4)) / 2;  // colour + mask
  const auto bits = Le(dib, 14, 2);
  const auto compression = Le(dib, 16, 4);
  if (bits != 32 || compression != 0 || width <= 0 || height <= 0 || width > 1024 ||
      height > 1024) {
    return {};
  }
  const qsizetype pixels = Le(dib, 0, 4);
  if (dib.size() < pixels + qsizetype(width) * height * 4) return {};
  QImage image(width, height, QImage::Format_ARGB32);
  for (int row = 0; row < height; ++row) {
    const char* src = dib.constData() + pixels + qsizetype(height - 1 - row) * width * 4;
    auto* dst = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int x = 0; x < width; ++x, src += 4) {
      const auto b = static_cast<std::uint8_t>(src[0]);
      const auto g = static_cast<std::uint8_t>(src[1]);
      const auto r = static_cast<std::uint8_t>(src[2]);
      const auto a = static_cast<std::uint8_t>(src[3]);
      dst[x] = qRgba(r, g, b, a);
    }
  }
  return image;
}

}  // namespace

std::vector<QImage> ReadIcoImages(const QByteArray& ico) {
  std::vector<QImage> images;
  if (ico.size() < 6 || Le(ico, 0, 2) != 0 || Le(ico, 2, 2) != 1) return images;
  const int count = static_cast<int>(Le(ico, 4, 2));
  for (int i = 0; i < count; ++i) {
    const qsizetype entry = 6 + qsizetype(i) * 16;
    if (ico.size() < entry + 16) break;
    const qsizetype size = Le(ico, entry + 8, 4);
    const qsizetype offset = Le(ico, entry + 12, 4);
    if (offset > ico.size() || size > ico.size() - offset) continue;
    const QByteArray data = ico.mid(offset, size);
    QImage image = data.startsWith("\x89PNG") ? QImage::fromData(data, "PNG") : ReadDib32(data);
    if (!image.isNull()) images.push_back(std::move(image));
  }
  return images;
}

QIcon LoadMainIcon() {
  QFile file(QString::fromLatin1(kMainIconResource));
  QIcon icon;
  if (!file.open(QIODevice::ReadOnly)) return icon;
  for (const QImage& image : ReadIcoImages(file.readAll())) {
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace fic
