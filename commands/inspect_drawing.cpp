// Pictures for looking at a code: the partition drawn over the decoded picture, and the
// difference to the original on a colour scale.
#include "commands/inspect_drawing.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "storage/file_io.h"

namespace fic {

// Turns block records into lines and rectangles, and pixel differences into colours, for display
// or a PNG file. PartitionPicture scales the lines from PartitionLines by the zoom and paints them
// on a copy of the picture. DifferenceImage first finds the largest difference and then colours
// every pixel through ScaleColour relative to it.
QVector<QLineF> PartitionLines(const DKMatrix& list) {
  QVector<QLineF> lines;
  if (list.empty()) return lines;
  // Two lines per entry plus the two closing edges; the header entry draws nothing, so this is
  // slightly more than needed and the list never regrows.
  lines.reserve(static_cast<qsizetype>(2 * list.size() + 2));
  for (std::size_t i = 1; i < list.size(); ++i) {
    const QRectF r = RangeRect(list[i]);
    lines.append(QLineF(r.topLeft(), r.topRight()));
    lines.append(QLineF(r.topLeft(), r.bottomLeft()));
  }
  const double side = list[0].DomainX;
  lines.append(QLineF(side, 0, side, side));
  lines.append(QLineF(0, side, side, side));
  return lines;
}

QRectF RangeRect(const KRecord& record) {
  return QRectF(record.RangeX, record.RangeY, record.RangeSize, record.RangeSize);
}

QRectF DomainRect(const KRecord& record) {
  // A domain block has twice the side of its range block: a range of 8 px is drawn with a domain
  // of 16 px.
  return QRectF(record.DomainX, record.DomainY, 2.0 * record.RangeSize, 2.0 * record.RangeSize);
}

QImage PartitionPicture(const QImage& picture, const DKMatrix& list, int zoom) {
  QImage out = picture.convertToFormat(QImage::Format_RGB32);
  QPainter painter(&out);
  // A one-pixel line on an edge at x covers pixel column x; the far edges of the picture would
  // fall outside, so they are drawn on its last pixel instead.
  const double last = out.width() - 1;
  QVector<QLineF> lines = PartitionLines(list);
  for (QLineF& line : lines) {
    // For a stored side of 256 at zoom 2 the last pixel is 511: an inner edge at 8 goes to 16,
    // while the far edge at 256 would go to 512 and is held at 511.
    line = QLineF(std::min(line.x1() * zoom, last), std::min(line.y1() * zoom, last),
                  std::min(line.x2() * zoom, last), std::min(line.y2() * zoom, last));
  }
  // Width 0 makes a cosmetic pen, which stays one pixel wide under any painter scaling.
  painter.setPen(QPen(kPartitionColour, 0));
  painter.drawLines(lines);
  return out;
}

QRgb ScaleColour(double t) {
  struct Stop {
    double At;
    int R, G, B;
  };
  static constexpr Stop kStops[] = {{0.0, 0, 0, 0},       {0.25, 30, 40, 200}, {0.5, 210, 30, 40},
                                    {0.75, 255, 200, 0}, {1.0, 255, 255, 255}};
  t = std::clamp(t, 0.0, 1.0);
  for (std::size_t i = 1; i < std::size(kStops); ++i) {
    const Stop& a = kStops[i - 1];
    const Stop& b = kStops[i];
    if (t <= b.At) {
      // f is the position between the two stops. For t = 0.375 it is 0.5 between the second and
      // third stop, which gives the colour 120, 35, 120.
      const double f = (t - a.At) / (b.At - a.At);
      auto mix = [f](int u, int v) { return static_cast<int>(std::lround(u + f * (v - u))); };
      return qRgb(mix(a.R, b.R), mix(a.G, b.G), mix(a.B, b.B));
    }
  }
  // Reached only by a NaN, which passes the clamp and fails every comparison; other values end at
  // the stop at 1.0 at the latest.
  return qRgb(255, 255, 255);
}

QImage DifferenceImage(const std::array<const DIMatrix*, 3>& decoded,
                       const std::array<DIMatrix, 3>& original, int* largest) {
  const int side = original[0].Side();
  std::vector<std::uint8_t> diff(static_cast<std::size_t>(side) * side);
  // Starting at 1 avoids dividing zero by zero below; two equal pictures come out entirely black.
  int top = 1;
  for (int x = 0; x < side; ++x) {
    for (int y = 0; y < side; ++y) {
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs((*decoded[c])[x][y] - original[c][x][y]));
      // Stored row by row, unlike the planes, to suit the scan lines below. The colours have to
      // wait until the largest difference is known.
      diff[static_cast<std::size_t>(y) * side + x] = static_cast<std::uint8_t>(d);
      top = std::max(top, d);
    }
  }
  QRgb palette[256];
  // With a largest difference of 40, a difference of 20 gets the middle stop, red. Entries above
  // the largest are clamped to white and no pixel uses them.
  for (int d = 0; d < 256; ++d) palette[d] = ScaleColour(static_cast<double>(d) / top);
  QImage image(side, side, QImage::Format_RGB32);
  for (int y = 0; y < side; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < side; ++x) line[x] = palette[diff[static_cast<std::size_t>(y) * side + x]];
  }
  if (largest != nullptr) *largest = top;
  return image;
}

void SavePng(const QImage& image, const std::string& path) {
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  // Encoding goes to memory first, so a failure here throws before the target file is touched.
  if (!writer.write(image)) {
    throw std::runtime_error("Cannot encode the picture: " + writer.errorString().toStdString());
  }
  WriteFileAtomically(path, std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
}

}  // namespace fic
