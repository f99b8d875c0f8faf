// Fuzz target: the BMP reader for the pictures Qt refuses for their size, run on small ones
// against Qt's own reader. Where both take a file, every pixel must agree; the by-hand reader
// must never crash, read outside the file or throw anything but a refusal.
#include <QBuffer>
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "imaging/bmp_file.h"

namespace {

// Small enough for many runs a second; the layouts do not depend on the size.
constexpr std::int64_t kMostPixels = 4096;
// The loader supplies at most this much missing padding after the last row, as Qt reads whole
// rows; Qt is given it here too.
constexpr int kMostPadding = 3;

[[noreturn]] void Fail(const char* what, int x, int y, QRgb qt, QRgb ours) {
  std::fprintf(stderr, "bmp_reader_fuzzer: %s at %d, %d: Qt %08x, by hand %08x\n", what, x, y, qt, ours);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer file(&bytes);
  file.open(QIODevice::ReadOnly);
  const std::optional<fic::BmpLayout> layout = fic::ReadBmpLayout(file);
  if (!layout || layout->Width * layout->Height > kMostPixels) return 0;
  if (!fic::BmpPixelsUnreadable(file, *layout).empty()) return 0;
  QImage ours;
  try {
    ours = fic::ReadBmpPixels(file, *layout, nullptr).convertToFormat(QImage::Format_RGB32);
  } catch (const std::runtime_error&) {
    return 0;  // refused: the pixels are not all in the file
  }
  const QImage qt =
      QImage::fromData(bytes + QByteArray(kMostPadding, '\0'), "BMP").convertToFormat(QImage::Format_RGB32);
  if (qt.isNull()) return 0;
  if (qt.size() != ours.size()) Fail("the sizes differ", qt.width(), qt.height(), 0, 0);
  for (int y = 0; y < qt.height(); ++y) {
    for (int x = 0; x < qt.width(); ++x) {
      if ((qt.pixel(x, y) & 0xFFFFFFu) != (ours.pixel(x, y) & 0xFFFFFFu)) {
        Fail("a pixel differs", x, y, qt.pixel(x, y), ours.pixel(x, y));
      }
    }
  }
  return 0;
}
