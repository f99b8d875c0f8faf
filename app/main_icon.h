// The application icon, read from the "MAINICON" resource.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

#include <vector>

namespace fic {

inline constexpr const char* kMainIconResource = ":/MAINICON";

// The images of an .ico file: 32-bit BMP entries and PNG entries; others are skipped.
// Qt reads .ico only through a plug-in that a plain Qt install may lack.
std::vector<QImage> ReadIcoImages(const QByteArray& ico);

QIcon LoadMainIcon();

}  // namespace fic
