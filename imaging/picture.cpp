// Picture files: the input picture into channel planes, the decoded planes into a picture.
#include "imaging/picture.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "codec/cancelled.h"
#include "imaging/bmp_file.h"
#include "storage/file_io.h"

namespace fic {
namespace {

std::string Text(const QString& s) { return s.toStdString(); }

const char* const kDamaged = "the file is damaged or not in a picture format that can be read";

// Follows a run-length stream as a decoder does and tells whether it sets every pixel.
// A run is cut at the end of its row; a delta jump, an end of line or of picture before the
// row or the picture is full, and a stream that stops early all leave pixels unset.
bool RleSetsEveryPixel(const QByteArray& s, std::int64_t width, std::int64_t height, bool fourBits) {
  std::int64_t x = 0, y = 0;
  auto full = [&] { return y == height || (y == height - 1 && x == width); };
  qsizetype i = 0;
  while (y < height) {
    if (i + 2 > s.size()) return full();
    const int count = std::uint8_t(s[i]);
    const int code = std::uint8_t(s[i + 1]);
    i += 2;
    if (count > 0) {
      x = std::min(width, x + count);
      continue;
    }
    switch (code) {
      case 0:  // end of line
        if (x < width) return false;
        x = 0;
        ++y;
        break;
      case 1:  // end of picture
        return full();
      case 2:  // delta: only a jump of nothing skips no pixel
        if (i + 2 > s.size() || s[i] != 0 || s[i + 1] != 0) return false;
        i += 2;
        break;
      default: {  // as many pixels as given, padded to whole 16-bit words
        const qsizetype bytes = fourBits ? (code + 1) / 2 : code;
        if (i + bytes > s.size()) return false;
        i += bytes + (bytes & 1);
        x = std::min(width, x + code);
      }
    }
  }
  return true;
}

// Qt's BMP reader takes pixel data that ends early, and run-length streams that skip pixels,
// and leaves those pixels as whatever memory held; such a picture must be refused, not coded.
// Returns how many bytes of the last row's padding the file lacks: Qt reads whole padded rows,
// so they are supplied, while the pixels themselves must all be there.
std::int64_t CheckBmpPixelData(QIODevice& file, const std::string& name) {
  // A layout this check cannot follow is one Qt's reader refuses too; refused here, no reader
  // can decode it unchecked.
  const std::optional<BmpLayout> layout = ReadBmpLayout(file);
  if (!layout || layout->Width <= 0 || layout->Bpp <= 0) {
    throw std::runtime_error("Cannot read the picture '" + name + "': " + kDamaged);
  }
  const BmpLayout& b = *layout;
  const std::int64_t size = file.size();
  if (b.Compression == kBmpRle8 || b.Compression == kBmpRle4) {
    const bool fourBits = b.Compression == kBmpRle4;
    if (b.Bpp != (fourBits ? 4 : 8) || b.Offset > size) {
      throw std::runtime_error("Cannot read the picture '" + name + "': " + kDamaged);
    }
    file.seek(b.Offset);
    if (!RleSetsEveryPixel(file.readAll(), b.Width, b.Height, fourBits)) {
      throw std::runtime_error("Cannot read the picture '" + name +
                               "': its run-length coded pixel data does not give every pixel");
    }
    return 0;
  }
  const bool uncompressed = b.Compression == 0 || b.Compression == 3 || b.Compression == 6;
  if (!uncompressed || b.Height == 0) return 0;
  const std::int64_t rowBytes = (b.Width * b.Bpp + 31) / 32 * 4;
  const std::int64_t needed = b.Offset + rowBytes * (b.Height - 1) + (b.Width * b.Bpp + 7) / 8;
  if (size < needed) {
    throw std::runtime_error("Cannot read the picture '" + name + "': its pixel data is cut short (" +
                             std::to_string(size) + " bytes of " + std::to_string(needed) + ")");
  }
  return std::max<std::int64_t>(0, b.Offset + rowBytes * b.Height - size);
}

std::string ReadError(const QImageReader& reader) {
  if (reader.error() == QImageReader::UnknownError) return kDamaged;
  return Text(reader.errorString());
}

// A picture file opened and measured, to be decoded only once its size is accepted.
class PictureSource {
 public:
  explicit PictureSource(const std::string& name) : name_(name) {
    // Opened here rather than by Qt, which calls every failure "File not found".
    const int fd = OpenRegularFile(name, "open the picture");
    if (!file_.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      throw std::runtime_error("Cannot open the picture '" + name + "': " + Text(file_.errorString()));
    }
    // Qt refuses these for their size alone, without even naming the format.
    if (const std::optional<BmpLayout> layout = ReadBmpLayout(file_);
        layout && layout->Width * layout->Height > kQtBmpMostPixels) {
      large_ = *layout;
      format_ = "bmp";
      constexpr std::int64_t kMostInt = std::numeric_limits<int>::max();
      size_ = QSize(static_cast<int>(std::min(layout->Width, kMostInt)),
                    static_cast<int>(std::min(layout->Height, kMostInt)));
      return;
    }
    file_.seek(0);  // Qt's reader starts where the device stands
    QImageReader probe(&file_);
    probe.setDecideFormatFromContent(true);
    size_ = probe.size();
    format_ = probe.format();
    if (!probe.canRead() || !size_.isValid()) {
      // Qt 6.4 gives a top-down BMP a negative height, which is no valid size.
      if (format_ != "bmp" || size_.width() <= 0 || size_.height() >= 0) Fail(ReadError(probe));
      size_.setHeight(-size_.height());
    }
  }

  QSize Size() const { return size_; }
  bool ReadByHand() const { return large_.has_value(); }

  QImage Read() { return ReadAsStored().convertToFormat(QImage::Format_RGB32); }

  // In the format the file gives (an 8-bit grey or palette picture stays 8 bits a pixel).
  // rowsRead: as ReadBmpPixels tells it, where the rows are read by hand.
  QImage ReadAsStored(const std::atomic<bool>* cancel = nullptr,
                      const std::function<void(std::int64_t)>& rowsRead = {}) {
    if (large_) {
      if (const std::string why = BmpPixelsUnreadable(file_, *large_); !why.empty()) Fail(why);
      CheckBmpPixelData(file_, name_);
      try {
        return ReadBmpPixels(file_, *large_, cancel, rowsRead);
      } catch (const Cancelled&) {
        throw;
      } catch (const std::runtime_error& e) {
        Fail(e.what());
      }
    }
    QIODevice* source = &file_;
    QByteArray padded;
    QBuffer paddedBuffer(&padded);
    if (format_ == "bmp") {
      if (const std::int64_t missing = CheckBmpPixelData(file_, name_); missing > 0) {
        file_.seek(0);
        padded = file_.readAll();
        padded.append(static_cast<qsizetype>(missing), '\0');
        paddedBuffer.open(QIODevice::ReadOnly);
        source = &paddedBuffer;
      }
    }
    source->seek(0);
    QImageReader reader(source);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(0);  // the side is bounded above; Qt's default would refuse 8192^2
    // Qt decodes into an image of the right size and format that it is handed; whatever its
    // decoder leaves unset is then colour 0, not earlier memory. The checks above should leave
    // nothing unset; this keeps a decoder's gap defined all the same.
    QImage image(size_, reader.imageFormat());
    if (!image.isNull()) image.fill(0);
    if (!reader.read(&image) || image.size() != size_) Fail(ReadError(reader));
    return image;
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const {
    throw std::runtime_error("Cannot read the picture '" + name_ + "': " + why);
  }

  std::string name_;
  QFile file_;
  QByteArray format_;
  QSize size_;
  std::optional<BmpLayout> large_;  // a BMP read by ReadBmpPixels
};

}  // namespace

QImage ReadCheckedPicture(const std::string& path) { return PictureSource(path).Read(); }

std::pair<int, int> LoadPicture(CodecState& state, const std::atomic<bool>* cancel, const ReadProgress& progress) {
  PictureSource source(state.CompressInput);
  const int W = source.Size().width();
  const int H = source.Size().height();
  if (W != H || W > kMaxPictureSide) {
    // The side test refuses it; no pixel is read.
    state.SourcePlanes = {};
    state.GrayImage = true;
    return {W, H};
  }
  // Rows read by hand count as much as rows converted; Qt's own reading counts for nothing.
  const std::int64_t readRows = source.ReadByHand() ? H : 0;
  const std::int64_t total = readRows + H;
  const auto tell = [&](std::int64_t done) {
    if (progress) progress(done, total);
  };
  const QImage image = source.ReadAsStored(cancel, tell);
  ThrowIfCancelled(cancel);

  std::array<DIMatrix, 3> planes = {DIMatrix(W), DIMatrix(W), DIMatrix(W)};
  bool gray = true;
  // Converted to 32-bit RGB a band of rows at a time, with a cancel asked for in between: the
  // whole picture at once took 1.5 s at side 8192, and a gigabyte. A plane holds columns and the
  // image rows: narrow bands of columns keep both the reads and the writes within a few cache
  // lines (row by row, side 4096 took four times as long).
  constexpr int kRowBand = 128;
  constexpr int kBand = 4;
  const bool rgb32 = image.format() == QImage::Format_RGB32;
  for (int y0 = 0; y0 < H; y0 += kRowBand) {
    ThrowIfCancelled(cancel);
    tell(readRows + y0);
    const int y1 = std::min(H, y0 + kRowBand);
    const QImage band = rgb32 ? QImage() : image.copy(0, y0, W, y1 - y0).convertToFormat(QImage::Format_RGB32);
    for (int x0 = 0; x0 < W; x0 += kBand) {
      const int x1 = std::min(W, x0 + kBand);
      for (int y = y0; y < y1; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb32 ? image.constScanLine(y) : band.constScanLine(y - y0));
        for (int x = x0; x < x1; ++x) {
          const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
          planes[0][x][y] = static_cast<std::uint8_t>(r);
          planes[1][x][y] = static_cast<std::uint8_t>(g);
          planes[2][x][y] = static_cast<std::uint8_t>(b);
          if (r != g || g != b) gray = false;
        }
      }
    }
  }
  tell(total);
  state.SourcePlanes = std::move(planes);
  state.GrayImage = gray;
  return {W, H};
}

bool CanWritePictureFormat(const std::string& path) {
  const QByteArray format = QFileInfo(QString::fromStdString(path)).suffix().toLower().toLatin1();
  return !format.isEmpty() && QImageWriter::supportedImageFormats().contains(format);
}

namespace {

void PutLe(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Qt writes a BMP only from a whole QImage (four bytes a pixel), encoded into a second buffer;
// the 24-bit layout is simple enough to stream straight from the planes to the file in bands of
// rows, without any full-size copy. The bytes are those Qt's writer gives for the template's
// format (the tests compare them).
void StreamBmp24(const DIMatrix& red, const DIMatrix& green, const DIMatrix& blue, const ByteSink& sink) {
  constexpr std::size_t kHeaderBytes = 54;
  const int N = red.Side();
  const std::size_t rowBytes = (static_cast<std::size_t>(N) * 3 + 3) / 4 * 4;
  const std::size_t dataBytes = rowBytes * static_cast<std::size_t>(N);
  std::uint8_t h[kHeaderBytes] = {};
  h[0] = 'B';
  h[1] = 'M';
  PutLe(h + 2, static_cast<std::uint32_t>(kHeaderBytes + dataBytes), 4);
  PutLe(h + 10, kHeaderBytes, 4);
  PutLe(h + 14, 40, 4);  // the info header's size
  PutLe(h + 18, static_cast<std::uint32_t>(N), 4);
  PutLe(h + 22, static_cast<std::uint32_t>(N), 4);  // positive: bottom-up rows
  PutLe(h + 26, 1, 2);   // colour planes
  PutLe(h + 28, 24, 2);  // bits a pixel
  PutLe(h + 34, static_cast<std::uint32_t>(dataBytes), 4);
  PutLe(h + 38, 100, 4);  // pixels a metre
  PutLe(h + 42, 100, 4);
  sink(h, kHeaderBytes);

  // Planes hold columns; the file holds rows, the bottom one first. A band of kSquare rows is
  // made in squares of kSquare x kSquare pixels turned in a small buffer, so that the planes
  // are read in runs of kSquare bytes and the band is written in sequence. The row padding
  // stays zero: only pixel bytes are ever written into the band.
  constexpr int kSquare = 64;
  std::uint8_t square[3][kSquare][kSquare];  // [channel][column][row]
  const DIMatrix* planes[3] = {&blue, &green, &red};  // the file's byte order
  std::vector<std::uint8_t> band(rowBytes * std::min(kSquare, N), 0);
  for (int bottom = N; bottom > 0; bottom -= kSquare) {
    const int y0 = std::max(0, bottom - kSquare);
    const int rows = bottom - y0;
    for (int x0 = 0; x0 < N; x0 += kSquare) {
      const int columns = std::min(kSquare, N - x0);
      for (int c = 0; c < 3; ++c) {
        for (int x = 0; x < columns; ++x) std::memcpy(square[c][x], (*planes[c])[x0 + x] + y0, rows);
      }
      for (int i = 0; i < rows; ++i) {
        std::uint8_t* px = band.data() + static_cast<std::size_t>(rows - 1 - i) * rowBytes + static_cast<std::size_t>(x0) * 3;
        for (int x = 0; x < columns; ++x, px += 3) {
          px[0] = square[0][x][i];
          px[1] = square[1][x][i];
          px[2] = square[2][x][i];
        }
      }
    }
    sink(band.data(), rowBytes * static_cast<std::size_t>(rows));
  }
}

[[noreturn]] void WriteError(const std::string& why) {
  throw std::runtime_error("Error while writing stream: " + why);
}

}  // namespace

void SavePicture(const CodecState& state, const std::atomic<bool>* cancel) {
  const QByteArray format =
      QFileInfo(QString::fromStdString(state.DecompressOutput)).suffix().toLower().toLatin1();
  if (!CanWritePictureFormat(state.DecompressOutput)) {
    WriteError("'" + state.DecompressOutput +
               "' has no extension of a picture format that can be written (bmp, png, jpg, jpeg, pbm, ...)");
  }

  // The planes are read wherever the header says the picture reaches, so they must be what it
  // says: there, and of its side (a DIMatrix is square by construction).
  if (state.Transforms[0].empty() || state.Zoom < 1) {
    WriteError("there is no decoded picture to write (no channel header or no zoom)");
  }
  const std::int64_t side = std::int64_t{state.Transforms[0][0].DomainX} * state.Zoom;
  // An empty green or blue plane is the red one (a grey picture).
  const DIMatrix& red = state.DecodedPlanes[0];
  const DIMatrix& green = state.DecodedPlanes[1].Empty() ? red : state.DecodedPlanes[1];
  const DIMatrix& blue = state.DecodedPlanes[2].Empty() ? red : state.DecodedPlanes[2];
  if (side == 0 || red.Empty()) WriteError("there is no decoded picture to write");
  for (const DIMatrix* plane : {&red, &green, &blue}) {
    if (plane->Side() != side) {
      WriteError("the decoded planes are not " + std::to_string(side) + " pixels wide");
    }
  }
  const int N = static_cast<int>(side);

  // Encoding and writing a large picture take seconds; a stop asked for meanwhile keeps the file.
  auto write = [&](const std::function<void(const ByteSink&)>& fill) {
    bool written = false;
    try {
      written = WriteFileStreamed(state.DecompressOutput, fill,
                                  [cancel] { return cancel != nullptr && cancel->load(); });
    } catch (const std::runtime_error& e) {
      WriteError(e.what());
    }
    if (!written) throw Cancelled();
  };

  const QImage templ(QString::fromLatin1(kOutputTemplateResource), "BMP");
  const QImage::Format pixelFormat = templ.isNull() ? QImage::Format_RGB32 : templ.format();
  if (format == "bmp" && !templ.hasAlphaChannel() && (templ.isNull() || templ.depth() >= 24)) {
    write([&](const ByteSink& sink) { StreamBmp24(red, green, blue, sink); });
    return;
  }
  // Encoded in memory and written in one go: Qt's own save file misses a failed final flush,
  // and a full disk must not leave a cut-off picture reported as written.
  QByteArray encoded;
  {
    QImage image(N, N, pixelFormat);
    if (image.isNull()) {
      WriteError("not enough memory for a picture of " + std::to_string(N) + " x " + std::to_string(N) + " pixels");
    }
    image.setDotsPerMeterX(100);
    image.setDotsPerMeterY(100);
    for (int y = 0; y < N; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < N; ++x) line[x] = qRgb(red[x][y], green[x][y], blue[x][y]);
    }
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image)) WriteError(Text(writer.errorString()));
  }
  write([&](const ByteSink& sink) {
    sink(reinterpret_cast<const std::uint8_t*>(encoded.constData()), static_cast<std::size_t>(encoded.size()));
  });
}

}  // namespace fic
