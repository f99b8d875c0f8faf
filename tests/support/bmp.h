// BMP files for the tests, the benchmarks and the seed maker, written and read by hand: the
// product reads pictures through Qt, so a fault there cannot hide one here. Header-only, since
// the benchmarks and the seed maker link no test support.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/model.h"

namespace fic::test {

// A BMP with a 40-byte info header (or a 12-byte core header), in any layout the tests need,
// including those Qt's writer does not produce.
struct BmpFile {
  int Width = 0;
  int Height = 0;  // negative: top-down
  int Bpp = 24;
  int Compression = 0;
  bool Core = false;
  std::vector<std::uint32_t> Masks = {};    // with compression 3: red, green, blue
  std::vector<std::uint32_t> Palette = {};  // 0x00RRGGBB
  std::vector<std::uint8_t> Pixels = {};    // as stored, rows padded as the layout wants

  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> b;
    auto put16 = [&](std::uint32_t v) {
      b.push_back(static_cast<std::uint8_t>(v));
      b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto put32 = [&](std::uint32_t v) {
      put16(v & 0xffff);
      put16(v >> 16);
    };
    const std::uint32_t info = Core ? 12 : 40;
    const std::uint32_t entry = Core ? 3 : 4;
    const std::uint32_t offset = 14 + info + 4 * static_cast<std::uint32_t>(Masks.size()) +
                                 entry * static_cast<std::uint32_t>(Palette.size());
    b.push_back('B');
    b.push_back('M');
    put32(offset + static_cast<std::uint32_t>(Pixels.size()));
    put32(0);
    put32(offset);
    put32(info);
    if (Core) {
      put16(static_cast<std::uint32_t>(Width));
      put16(static_cast<std::uint32_t>(Height));
      put16(1);
      put16(static_cast<std::uint32_t>(Bpp));
    } else {
      put32(static_cast<std::uint32_t>(Width));
      put32(static_cast<std::uint32_t>(Height));
      put16(1);
      put16(static_cast<std::uint32_t>(Bpp));
      put32(static_cast<std::uint32_t>(Compression));
      put32(static_cast<std::uint32_t>(Pixels.size()));
      put32(2835);
      put32(2835);
      put32(static_cast<std::uint32_t>(Palette.size()));
      put32(0);
    }
    for (std::uint32_t m : Masks) put32(m);
    for (std::uint32_t c : Palette) {
      b.push_back(static_cast<std::uint8_t>(c));
      b.push_back(static_cast<std::uint8_t>(c >> 8));
      b.push_back(static_cast<std::uint8_t>(c >> 16));
      if (!Core) b.push_back(0);
    }
    b.insert(b.end(), Pixels.begin(), Pixels.end());
    return b;
  }
};

// The pixels of a plain BMP: 24-bit, or 8-bit palette uncompressed or run-length coded.
struct BmpPicture {
  int Width = 0;  // 0 when the file cannot be read or is not a plain BMP
  int Height = 0;
  bool Gray = false;               // every pixel read has red == green == blue
  std::array<DIMatrix, 3> Planes;  // red, green, blue of the top-left square
};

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
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return pic;
  const std::size_t dataAt = u32(10);
  const std::size_t paletteAt = 14 + u32(14);
  const int width = static_cast<int>(u32(18));
  int height = static_cast<int>(u32(22));
  const unsigned bpp = u16(28);
  const bool bottomUp = height > 0;
  if (!bottomUp) height = -height;
  const std::uint32_t compression = u32(30);
  const bool rle8 = bpp == 8 && compression == 1;
  if (width <= 0 || height <= 0 || (bpp != 24 && bpp != 8) || (compression != 0 && !rle8)) return pic;
  std::size_t rowBytes = (static_cast<std::size_t>(width) * (bpp / 8) + 3) / 4 * 4;
  std::vector<std::uint8_t> unpacked;  // an RLE8 stream's indices, rows as stored, unpadded
  if (rle8) {
    unpacked.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    std::size_t x = 0, y = 0;
    auto put = [&](std::uint8_t v) {
      if (x < static_cast<std::size_t>(width) && y < static_cast<std::size_t>(height)) {
        unpacked[y * static_cast<std::size_t>(width) + x] = v;
      }
      ++x;
    };
    for (std::size_t at = dataAt; at + 1 < b.size();) {
      const std::uint8_t count = b[at], value = b[at + 1];
      at += 2;
      if (count > 0) {
        for (int i = 0; i < count; ++i) put(value);
      } else if (value == 0) {
        x = 0;
        ++y;
      } else if (value == 1) {
        break;
      } else if (value == 2 && at + 1 < b.size()) {
        x += b[at];
        y += b[at + 1];
        at += 2;
      } else {
        for (int i = 0; i < value && at + static_cast<std::size_t>(i) < b.size(); ++i) put(b[at + static_cast<std::size_t>(i)]);
        at += (static_cast<std::size_t>(value) + 1) / 2 * 2;
      }
    }
    rowBytes = static_cast<std::size_t>(width);
  } else if (b.size() < dataAt + rowBytes * static_cast<std::size_t>(height)) {
    return pic;
  }
  const std::uint8_t* pixels = rle8 ? unpacked.data() : b.data() + dataAt;

  pic.Width = width;
  pic.Height = height;
  const int side = width < height ? width : height;
  for (auto& p : pic.Planes) p = DIMatrix(side);
  pic.Gray = true;
  for (int y = 0; y < side; ++y) {
    const std::uint8_t* row = pixels + rowBytes * static_cast<std::size_t>(bottomUp ? height - 1 - y : y);
    for (int x = 0; x < side; ++x) {
      const std::uint8_t* px = bpp == 8 ? b.data() + paletteAt + 4u * row[x] : row + 3 * x;
      const std::uint8_t blue = px[0], green = px[1], red = px[2];
      pic.Planes[0][x][y] = red;
      pic.Planes[1][x][y] = green;
      pic.Planes[2][x][y] = blue;
      if (red != green || red != blue) pic.Gray = false;
    }
  }
  return pic;
}

}  // namespace fic::test
