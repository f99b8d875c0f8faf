// The application icon, read from the "MAINICON" resource.
#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>

#include <vector>

namespace fic {

inline constexpr const char* kMainIconResource = ":/MAINICON";

// The images of an .ico file, through Qt's "ico" image plug-in (part of libqt6gui6); entries
// it cannot read are skipped.
std::vector<QImage> ReadIcoImages(const QByteArray& ico);

QIcon LoadMainIcon();

}  // namespace fic
