// Pictures for looking at a code: the partition drawn over the decoded picture, and the
// difference to the original on a colour scale.
#pragma once

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QRectF>
#include <QVector>

#include <array>
#include <string>

#include "codec/model.h"

class QPainter;

namespace fic {

// The edges of every range block, in pixels of the stored picture: each block's top and left
// edge, so that an edge two blocks share comes once, and the picture's right and bottom edge.
QVector<QLineF> PartitionLines(const DKMatrix& list);

// A record's range block and its domain block, in pixels of the stored picture.
QRectF RangeRect(const KRecord& record);
QRectF DomainRect(const KRecord& record);

// The colours the viewer and the command line draw with.
inline const QColor kPartitionColour{255, 214, 0};
inline const QColor kRangeColour{0, 200, 255};
inline const QColor kDomainColour{255, 64, 160};

// picture (side = stored side x zoom) with the partition drawn over it, one pixel wide.
QImage PartitionPicture(const QImage& picture, const DKMatrix& list, int zoom);

// 0..1 onto a scale from black through blue, red and yellow to white.
QRgb ScaleColour(double t);

// |decoded - original| per pixel, the largest of the channels, on the colour scale with the
// largest difference of the picture (returned in largest, at least 1) at its top.
QImage DifferenceImage(const std::array<const DIMatrix*, 3>& decoded,
                       const std::array<DIMatrix, 3>& original, int* largest);

// Writes image as a PNG file; the file appears complete or not at all. Throws std::runtime_error.
void SavePng(const QImage& image, const std::string& path);

}  // namespace fic
