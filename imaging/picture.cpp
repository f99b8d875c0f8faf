// Picture files: the input picture into channel planes, the decoded planes into a picture.
#include "imaging/picture.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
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

namespace {

void PutLe(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Qt writes a BMP only from a whole QImage (four bytes a pixel), encoded into a second buffer;
// the 24-bit layout is simple enough to write straight from the planes into the file's bytes.
// The bytes are those Qt's writer gives for the template's format (the tests compare them).
std::vector<std::uint8_t> EncodeBmp24(const DIMatrix& red, const DIMatrix& green, const DIMatrix& blue) {
  constexpr std::size_t kHeaderBytes = 54;
  const int N = red.Side();
  const std::size_t rowBytes = (static_cast<std::size_t>(N) * 3 + 3) / 4 * 4;
  const std::size_t dataBytes = rowBytes * static_cast<std::size_t>(N);
  std::vector<std::uint8_t> bmp(kHeaderBytes + dataBytes, 0);
  std::uint8_t* h = bmp.data();
  h[0] = 'B';
  h[1] = 'M';
  PutLe(h + 2, static_cast<std::uint32_t>(bmp.size()), 4);
  PutLe(h + 10, kHeaderBytes, 4);
  PutLe(h + 14, 40, 4);  // the info header's size
  PutLe(h + 18, static_cast<std::uint32_t>(N), 4);
  PutLe(h + 22, static_cast<std::uint32_t>(N), 4);  // positive: bottom-up rows
  PutLe(h + 26, 1, 2);   // colour planes
  PutLe(h + 28, 24, 2);  // bits a pixel
  PutLe(h + 34, static_cast<std::uint32_t>(dataBytes), 4);
  PutLe(h + 38, 100, 4);  // pixels a metre
  PutLe(h + 42, 100, 4);

  // Planes hold columns; the file holds rows. Squares of 64 x 64 pixels are turned in a small
  // buffer, so that both the planes and the file are read and written in sequence.
  constexpr int kSquare = 64;
  std::uint8_t square[3][kSquare][kSquare];  // [channel][column][row]
  const DIMatrix* planes[3] = {&blue, &green, &red};  // the file's byte order
  for (int y0 = 0; y0 < N; y0 += kSquare) {
    const int rows = std::min(kSquare, N - y0);
    for (int x0 = 0; x0 < N; x0 += kSquare) {
      const int columns = std::min(kSquare, N - x0);
      for (int c = 0; c < 3; ++c) {
        for (int x = 0; x < columns; ++x) std::memcpy(square[c][x], (*planes[c])[x0 + x] + y0, rows);
      }
      for (int i = 0; i < rows; ++i) {
        std::uint8_t* px = bmp.data() + kHeaderBytes + static_cast<std::size_t>(N - 1 - (y0 + i)) * rowBytes +
                           static_cast<std::size_t>(x0) * 3;
        for (int x = 0; x < columns; ++x, px += 3) {
          px[0] = square[0][x][i];
          px[1] = square[1][x][i];
          px[2] = square[2][x][i];
        }
      }
    }
  }
  return bmp;
}

}  // namespace

void SavePicture(const CodecState& state) {
  const QString path = QString::fromStdString(state.DecompressOutput);
  const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
  if (format.isEmpty() || !QImageWriter::supportedImageFormats().contains(format)) {
    throw std::runtime_error("Error while writing stream: '" + state.DecompressOutput +
                             "' has no extension of a picture format that can be written "
                             "(bmp, png, jpg, jpeg, pbm, ...)");
  }

  const int N = state.Transforms[0].empty() ? 0 : state.Transforms[0][0].DomainX * state.Zoom;
  // An empty green or blue plane is the red one (a grey picture).
  const DIMatrix& red = state.DecodedPlanes[0];
  const DIMatrix& green = state.DecodedPlanes[1].Empty() ? red : state.DecodedPlanes[1];
  const DIMatrix& blue = state.DecodedPlanes[2].Empty() ? red : state.DecodedPlanes[2];
  for (const DIMatrix* plane : {&red, &green, &blue}) {
    if (plane->Side() != N) {
      throw std::runtime_error("Error while writing stream: the decoded planes are not " +
                               std::to_string(N) + " pixels wide");
    }
  }

  const QImage templ(QString::fromLatin1(kOutputTemplateResource), "BMP");
  const QImage::Format pixelFormat = templ.isNull() ? QImage::Format_RGB32 : templ.format();
  std::vector<std::uint8_t> bytes;
  if (format == "bmp" && !templ.hasAlphaChannel() && (templ.isNull() || templ.depth() >= 24)) {
    bytes = EncodeBmp24(red, green, blue);
  } else {
    QImage image(N, N, pixelFormat);
    if (N > 0 && image.isNull()) {
      throw std::runtime_error("Error while writing stream: not enough memory for a picture of " +
                               std::to_string(N) + " x " + std::to_string(N) + " pixels");
    }
    image.setDotsPerMeterX(100);
    image.setDotsPerMeterY(100);
    for (int y = 0; y < N; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < N; ++x) line[x] = qRgb(red[x][y], green[x][y], blue[x][y]);
    }
    // Encoded in memory and written in one go: Qt's own save file misses a failed final
    // flush, and a full disk must not leave a cut-off picture reported as written.
    QByteArray encoded;
    {
      QBuffer buffer(&encoded);
      buffer.open(QIODevice::WriteOnly);
      QImageWriter writer(&buffer, format);
      if (!writer.write(image)) {
        throw std::runtime_error("Error while writing stream: " + Text(writer.errorString()));
      }
    }
    image = QImage();
    bytes.assign(encoded.begin(), encoded.end());
  }
  try {
    WriteFileAtomically(state.DecompressOutput, bytes);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("Error while writing stream: ") + e.what());
  }
}

}  // namespace fic
