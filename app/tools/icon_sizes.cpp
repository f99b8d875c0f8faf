// fic_icon_sizes ICO FOLDER NAME: writes every image of the icon as FOLDER/WxH/apps/NAME.png,
// the layout of the desktop's hicolor icon theme. Run by the build for the installed icons.
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

#include "app/main_icon.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // Qt's image plug-ins are found through it
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ICO FOLDER NAME\n", argv[0]);
    return 2;
  }
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::vector<QImage> images = fic::ReadIcoImages(file.readAll());
  if (images.empty()) {
    std::fprintf(stderr, "no image in %s\n", argv[1]);
    return 1;
  }
  for (const QImage& image : images) {
    const QString folder = QStringLiteral("%1/%2x%3/apps")
                               .arg(QString::fromLocal8Bit(argv[2]))
                               .arg(image.width())
                               .arg(image.height());
    const QString path = folder + QLatin1Char('/') + QString::fromLocal8Bit(argv[3]) + QStringLiteral(".png");
    if (!QDir().mkpath(folder) || !image.save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
