// BMP headers as the picture reader needs them, and the pixels of the BMPs Qt's reader refuses
// for their size alone.
#pragma once

#include <QIODevice>
#include <QImage>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace fic {

// The parts of a BMP header that say how many bytes its pixels take, and how to read them.
struct BmpLayout {
  std::int64_t Offset = 0;
  std::int64_t InfoSize = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // rows, whichever way they are stored
  bool TopDown = false;
  std::int64_t Bpp = 0;
  std::int64_t Compression = 0;
  std::int64_t ColorsUsed = 0;
};

constexpr std::int64_t kBmpRgb = 0;
constexpr std::int64_t kBmpRle8 = 1;
constexpr std::int64_t kBmpRle4 = 2;
constexpr std::int64_t kBmpBitFields = 3;

// The header of the file, or nothing where it is no BMP header.
std::optional<BmpLayout> ReadBmpLayout(QIODevice& file);

// Qt's BMP reader refuses a picture of more pixels than this, whatever its layout; a header can
// hold 32768 x 32768, and the decoder writes such BMPs.
constexpr std::int64_t kQtBmpMostPixels = std::int64_t{16384} * 16384;

// Empty where ReadBmpPixels takes the layout, else what it lacks. It takes the uncompressed
// layouts: 8 bits a pixel through a palette, 16 (5-5-5), 24 and 32, and 16 or 32 with bit
// fields of at most 8 bits each.
std::string BmpPixelsUnreadable(QIODevice& file, const BmpLayout& b);

// The pixels of a layout BmpPixelsUnreadable takes, with the values Qt's reader gives: a palette
// index past the palette is black, and a field of k bits is scaled by 2^(8 - k). Every row's
// pixel bytes must be in the file (the caller checks); the padding after the last row may be
// missing. Throws Cancelled once cancel is set (asked between bands of rows). rowsRead, where
// given, is told the rows read so far between those bands, and at the end.
QImage ReadBmpPixels(QIODevice& file, const BmpLayout& b, const std::atomic<bool>* cancel,
                     const std::function<void(std::int64_t)>& rowsRead = {});

}  // namespace fic
