// Just enough BMP reading for the benchmarks: uncompressed 24-bit and 8-bit palette files.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/model.h"

namespace fic::bench {

// Reads a whole BMP into memory and unpacks it into three planes indexed [x][y], with y counted
// from the top row. ReadBmp hands back the default BmpPicture until the header and size checks
// have passed. A non-square picture then gets its Width and Height but keeps empty Planes, so a
// nonzero Width alone does not mean there are pixels.
struct BmpPicture {
  int Width = 0;
  int Height = 0;
  bool Gray = false;                // every pixel has red == green == blue
  std::array<DIMatrix, 3> Planes;   // red, green, blue; only filled for square pictures
};

// Empty Planes (Width 0) when the file cannot be read or is not a plain BMP.
inline BmpPicture ReadBmp(const std::string& path) {
  BmpPicture pic;
  std::ifstream in(path, std::ios::binary);
  if (!in) return pic;
  const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
  };
  // Must come before the header reads below, because u16 and u32 do not check bounds; the furthest
  // of them ends at byte 33.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return pic;
  const std::uint32_t dataAt = u32(10);
  const std::uint32_t headerSize = u32(14);
  const int width = static_cast<int>(u32(18));
  int height = static_cast<int>(u32(22));
  const unsigned bpp = u16(28);
  // A negative height marks rows stored top first; a positive one means the last row comes first.
  const bool bottomUp = height > 0;
  if (!bottomUp) height = -height;
  if (width <= 0 || height <= 0 || (bpp != 24 && bpp != 8) || u32(30) != 0) return pic;
  // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits gives (15 + 3) / 4 * 4 = 16.
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * (bpp / 8) + 3) / 4 * 4;
  if (b.size() < dataAt + rowBytes * static_cast<std::size_t>(height)) return pic;
  const std::size_t paletteAt = 14 + headerSize;

  pic.Width = width;
  pic.Height = height;
  if (width != height) return pic;
  for (auto& p : pic.Planes) p = DIMatrix(width);
  pic.Gray = true;
  for (int y = 0; y < height; ++y) {
    const std::size_t row = dataAt + rowBytes * static_cast<std::size_t>(bottomUp ? height - 1 - y : y);
    for (int x = 0; x < width; ++x) {
      std::size_t px = row + static_cast<std::size_t>(x) * 3;
      // Palette entries take 4 bytes, so index 2 starts at paletteAt + 8; blue, green, red follow
      // as in a 24-bit pixel.
      if (bpp == 8) px = paletteAt + 4u * b[row + static_cast<std::size_t>(x)];
      const std::uint8_t blue = b[px], green = b[px + 1], red = b[px + 2];
      pic.Planes[0][x][y] = red;
      pic.Planes[1][x][y] = green;
      pic.Planes[2][x][y] = blue;
      if (red != green || red != blue) pic.Gray = false;
    }
  }
  return pic;
}

}  // namespace fic::bench
