// The application icon, read from the "MAINICON" resource.
#include "app/main_icon.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPixmap>

namespace fic {

// Decodes the images one by one from memory. An unopenable buffer or a count of zero gives an
// empty list.
std::vector<QImage> ReadIcoImages(const QByteArray& ico) {
  std::vector<QImage> images;
  QBuffer buffer;
  buffer.setData(ico);
  if (!buffer.open(QIODevice::ReadOnly)) return images;
  QImageReader reader(&buffer, "ico");
  const int count = reader.imageCount();
  for (int i = 0; i < count; ++i) {
    // A failed jump ends the loop, keeping the images already read.
    if (!reader.jumpToImage(i)) break;
    QImage image = reader.read();
    if (!image.isNull()) images.push_back(std::move(image));
  }
  return images;
}

// Needs the QApplication to exist, because it creates pixmaps. If the resource cannot be opened,
// the icon is null.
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
