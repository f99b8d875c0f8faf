// Picture files: the input picture into channel planes, the decoded planes into a picture.
#include "imaging/picture.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "storage/file_io.h"

namespace fic {
namespace {

std::string Text(const QString& s) { return s.toStdString(); }

std::uint32_t Le32(const QByteArray& b, int at) {
  return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8) |
         (std::uint32_t(std::uint8_t(b[at + 2])) << 16) | (std::uint32_t(std::uint8_t(b[at + 3])) << 24);
}

std::uint16_t Le16(const QByteArray& b, int at) {
  return static_cast<std::uint16_t>(std::uint8_t(b[at]) | (std::uint8_t(b[at + 1]) << 8));
}

// Qt's BMP reader accepts pixel data that ends early and fills the missing rows with whatever
// memory held; such a picture must be refused, not coded. Only uncompressed layouts have a
// size to check against.
void CheckBmpComplete(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;  // the reader reports it
  const QByteArray head = file.read(54);
  if (head.size() < 26 || !head.startsWith("BM")) return;
  const std::uint32_t offset = Le32(head, 10);
  const std::uint32_t infoSize = Le32(head, 14);
  std::int64_t width = 0, height = 0, bpp = 0, compression = 0;
  if (infoSize == 12) {
    width = Le16(head, 18);
    height = static_cast<std::int16_t>(Le16(head, 20));
    bpp = Le16(head, 24);
  } else if (infoSize >= 40 && head.size() >= 34) {
    width = static_cast<std::int32_t>(Le32(head, 18));
    height = static_cast<std::int32_t>(Le32(head, 22));
    bpp = Le16(head, 28);
    compression = Le32(head, 30);
  } else {
    return;
  }
  const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
  if (!uncompressed || width <= 0 || bpp <= 0) return;
  const std::int64_t rowBytes = (width * bpp + 31) / 32 * 4;
  const std::int64_t needed = std::int64_t{offset} + rowBytes * (height < 0 ? -height : height);
  if (file.size() < needed) {
    throw std::runtime_error("Cannot read the picture '" + Text(path) +
                             "': its pixel data is cut short (" + std::to_string(file.size()) +
                             " bytes of " + std::to_string(needed) + ")");
  }
}

std::string ReadError(const QImageReader& reader) {
  if (reader.error() == QImageReader::UnknownError) {
    return "the file is damaged or not in a picture format that can be read";
  }
  return Text(reader.errorString());
}

}  // namespace

std::pair<int, int> LoadPicture(CodecState& state) {
  const QString path = QString::fromStdString(state.CompressInput);
  const QFileInfo info(path);
  if (!info.exists()) {
    throw std::runtime_error("Cannot open the picture '" + state.CompressInput +
                             "': " + std::strerror(ENOENT));
  }
  if (info.isDir()) {
    throw std::runtime_error("Cannot open the picture '" + state.CompressInput +
                             "': " + std::strerror(EISDIR));
  }
  QImageReader reader(path);
  reader.setDecideFormatFromContent(true);
  const QSize size = reader.size();
  if (!reader.canRead() || !size.isValid()) {
    throw std::runtime_error("Cannot read the picture '" + state.CompressInput + "': " + ReadError(reader));
  }
  const int W = size.width();
  const int H = size.height();
  if (W != H || W > kMaxPictureSide) {
    // The side test refuses it; no pixel is read.
    state.SourcePlanes = {};
    state.GrayImage = true;
    return {W, H};
  }
  if (reader.format() == "bmp") CheckBmpComplete(path);
  reader.setAllocationLimit(0);  // the side is bounded above; Qt's default would refuse 8192^2
  QImage image;
  if (!reader.read(&image) || image.width() != W || image.height() != H) {
    throw std::runtime_error("Cannot read the picture '" + state.CompressInput + "': " + ReadError(reader));
  }
  image = image.convertToFormat(QImage::Format_RGB32);

  std::array<DIMatrix, 3> planes = {DIMatrix(W), DIMatrix(W), DIMatrix(W)};
  bool gray = true;
  for (int y = 0; y < H; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < W; ++x) {
      const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
      planes[0][x][y] = static_cast<std::uint8_t>(r);
      planes[1][x][y] = static_cast<std::uint8_t>(g);
      planes[2][x][y] = static_cast<std::uint8_t>(b);
      if (r != g || g != b) gray = false;
    }
  }
  state.SourcePlanes = std::move(planes);
  state.GrayImage = gray;
  return {W, H};
}

void SavePicture(const CodecState& state) {
  const QString path = QString::fromStdString(state.DecompressOutput);
  const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
  if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format)) {
    throw std::runtime_error("Error while writing stream: '" + state.DecompressOutput +
                             "' has no extension of a picture format that can be written "
                             "(bmp, png, jpg, jpeg, pbm, ...)");
  }

  const QImage templ(QString::fromLatin1(kOutputTemplateResource), "BMP");
  const QImage::Format pixelFormat = templ.isNull() ? QImage::Format_RGB32 : templ.format();
  const int N = state.Transforms[0].empty() ? 0 : state.Transforms[0][0].DomainX * state.Zoom;
  QImage image(N, N, pixelFormat);
  if (N > 0 && image.isNull()) {
    throw std::runtime_error("Error while writing stream: not enough memory for a picture of " +
                             std::to_string(N) + " x " + std::to_string(N) + " pixels");
  }
  image.setDotsPerMeterX(100);
  image.setDotsPerMeterY(100);
  const DIMatrix& red = state.DecodedPlanes[0];
  const DIMatrix& green = state.DecodedPlanes[1];
  const DIMatrix& blue = state.DecodedPlanes[2];
  for (int y = 0; y < N; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < N; ++x) line[x] = qRgb(red[x][y], green[x][y], blue[x][y]);
  }

  // Encoded in memory and written in one go: Qt's own save file misses a failed final flush,
  // and a full disk must not leave a cut-off picture reported as written.
  QByteArray encoded;
  QBuffer buffer(&encoded);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  if (!writer.write(image)) {
    throw std::runtime_error("Error while writing stream: " + Text(writer.errorString()));
  }
  try {
    WriteFileAtomically(state.DecompressOutput,
                        std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("Error while writing stream: ") + e.what());
  }
}

}  // namespace fic
