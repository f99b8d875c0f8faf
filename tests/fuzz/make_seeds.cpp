// Seed corpora for the fuzz targets: compressed files made by the encoder from small generated
// pictures, and small pictures in the BMP layouts the loader meets (and a few other formats).
//
//   make_seeds FOLDER   writes FOLDER/compressed/*.dat and FOLDER/picture/*
#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "storage/compressed_file.h"
#include "support/bmp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Replaces an existing file of that name. The one check at the end also covers a file that could
// not be opened, because the stream stays in its failed state through the write. The folder must
// already exist.
void Write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Deterministic colour of pixel (x, y) of pattern p: smooth parts, edges and a little noise,
// so that the encoder both splits and stores at several levels.
std::uint32_t Colour(int p, int x, int y, int side) {
  // Unsigned arithmetic wraps around by definition, so this mixing gives the same value on every
  // platform and the seeds can be made again identically.
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
                    static_cast<std::uint32_t>(p) * 83492791u;
  h ^= h >> 13;
  // Noise lies between 0 and 8. Added to the gradient it can pass 255: at side 64 the last pixel
  // has 126 * 255 / 128 = 251 before it. That is why the sums are cut to 255 before they are
  // packed into bytes.
  const int noise = static_cast<int>(h % 9);
  const int g = (x + y) * 255 / (2 * side) + noise;
  const int edge = (x > side / 3 && y < side / 2) ? 90 : 0;
  const int r = std::min(255, g + edge);
  // Even patterns are grey: the multiplication copies the value into all three bytes, so 0x40
  // becomes 0x404040.
  if (p % 2 == 0) return static_cast<std::uint32_t>(r * 0x010101);
  const int gr = std::min(255, (x * 255) / side);
  const int b = std::min(255, (y * 255) / side + noise);
  return static_cast<std::uint32_t>(r << 16 | gr << 8 | b);
}

fic::DIMatrix Plane(int p, int side, int shift) {
  fic::DIMatrix plane(side);
  for (int x = 0; x < side; ++x) {
    // The shift picks the channel, 16 for red, 8 for green and 0 for blue; the cast drops the bits
    // above it.
    for (int y = 0; y < side; ++y) plane[x][y] = static_cast<std::uint8_t>(Colour(p, x, y, side) >> shift);
  }
  return plane;
}

fic::DKMatrix Encode(const fic::DIMatrix& plane, float grayMark, int minI, int maxI, double eps) {
  return fic::EncodeChannel(plane,
                            {.Epsilon = eps,
                             .MinI = minI,
                             .MaxI = maxI,
                             .DomainScheme = 1,
                             .Spacing = 2,
                             .ReferenceSearch = true},
                            grayMark, fic::kRed);
}

void CompressedSeeds(const fs::path& folder) {
  int count = 0;
  for (int side : {4, 8, 16, 32, 64}) {
    // Becomes the base-2 logarithm of the side, for example 4 for side 16.
    int k = 0;
    while ((1 << k) < side) ++k;
    for (int p = 0; p < 2; ++p) {
      const bool gray = p % 2 == 0;
      // The limit grows with the picture: side 4 gets only level 1, side 8 gets levels 1 and 2,
      // and from side 16 on there are three files.
      for (int maxI = 1; maxI <= std::min(k - 1, 3); ++maxI) {
        const double eps = maxI == 1 ? 2.0 : 6.0;
        std::array<fic::DKMatrix, 3> lists;
        for (int c = 0; c < (gray ? 1 : 3); ++c) {
          // Channels 0, 1 and 2 give the shifts 16, 8 and 0. For a grey picture only the first
          // list is filled and the other two stay empty.
          lists[c] = Encode(Plane(p, side, 16 - 8 * c), gray ? 1.0f : 0.0f, 1, maxI, eps);
        }
        Bytes bytes = fic::EncodeCompressed(lists, gray);
        // Successive files take the values 0 to 3, which covers every pairing of the two zooms and
        // the two iteration counts. Bit 2 stays clear, so the target decodes the unchanged seeds
        // with one thread. The byte must be set after the encoding, which produces the whole file.
        bytes[7] = static_cast<std::uint8_t>(count % 4);  // the fuzz target's zoom and passes
        char name[64];
        std::snprintf(name, sizeof name, "%s-%d-max%d.dat", gray ? "grey" : "colour", side, maxI);
        Write(folder / name, bytes);
        ++count;
      }
    }
  }
}

using Bmp = fic::test::BmpFile;

// Rows in file order (bottom-up unless topDown), each padded to four bytes.
Bytes Rows(int w, int h, bool topDown, const std::function<void(Bytes&, int, int)>& pixel) {
  Bytes out;
  for (int i = 0; i < h; ++i) {
    const int y = topDown ? i : h - 1 - i;
    // Padding is counted from the start of the row: two 24-bit pixels take 6 bytes and get 2 more.
    const std::size_t start = out.size();
    for (int x = 0; x < w; ++x) pixel(out, x, y);
    while ((out.size() - start) % 4 != 0) out.push_back(0);
  }
  return out;
}

Bytes QtFile(const QImage& image, const char* format) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  // save reports failure by its result, for example when Qt has no writer for the format; without
  // the check an empty or partial seed would be written.
  if (!image.save(&buffer, format)) throw std::runtime_error(std::string("cannot save ") + format);
  return Bytes(data.begin(), data.end());
}

void PictureSeeds(const fs::path& folder) {
  for (int side : {2, 4, 8, 16, 32}) {
    for (int p = 0; p < 2; ++p) {
      const char* kind = p % 2 == 0 ? "grey" : "colour";
      auto name = [&](const char* layout, const char* ext) {
        return folder / (std::string(layout) + "-" + kind + "-" + std::to_string(side) + "." + ext);
      };
      QImage rgb(side, side, QImage::Format_RGB888);
      for (int y = 0; y < side; ++y) {
        // The top byte makes the colour opaque; the RGB888 image itself stores no alpha.
        for (int x = 0; x < side; ++x) rgb.setPixel(x, y, 0xff000000u | Colour(p, x, y, side));
      }
      Write(name("bmp24", "bmp"), QtFile(rgb, "BMP"));
      Write(name("indexed8", "bmp"),
            QtFile(rgb.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither), "BMP"));
      if (side <= 8) {
        Write(name("png", "png"), QtFile(rgb, "PNG"));
        Write(name("ppm", "ppm"), QtFile(rgb, "PPM"));
      }

      Bmp b32{.Width = side, .Height = side, .Bpp = 32};
      // BMP stores blue first, then green and red. The fourth byte fills the pixel to 32 bits, so
      // these rows need no padding.
      b32.Pixels = Rows(side, side, false, [&](Bytes& o, int x, int y) {
        const std::uint32_t c = Colour(p, x, y, side);
        o.push_back(c & 0xff); o.push_back((c >> 8) & 0xff); o.push_back((c >> 16) & 0xff);
        o.push_back(0xff);
      });
      Write(name("bmp32", "bmp"), b32.Bytes());

      Bmp topDown = b32;
      // A negative height marks a BMP whose first row is the top one, so the rows have to be built
      // in that order too.
      topDown.Height = -side;
      topDown.Bpp = 24;
      topDown.Pixels = Rows(side, side, true, [&](Bytes& o, int x, int y) {
        const std::uint32_t c = Colour(p, x, y, side);
        o.push_back(c & 0xff); o.push_back((c >> 8) & 0xff); o.push_back((c >> 16) & 0xff);
      });
      Write(name("topdown24", "bmp"), topDown.Bytes());

      // Compression 3 means that the file carries its own channel masks, here five bits for red,
      // six for green and five for blue.
      Bmp b16{.Width = side, .Height = side, .Bpp = 16, .Compression = 3};
      b16.Masks = {0xf800, 0x07e0, 0x001f};
      b16.Pixels = Rows(side, side, false, [&](Bytes& o, int x, int y) {
        const std::uint32_t c = Colour(p, x, y, side);
        // Each channel keeps its upper bits: pure green 0x00ff00 gives 63 << 5 = 0x07e0, exactly
        // the green mask.
        const std::uint32_t v = ((c >> 19) & 0x1f) << 11 | ((c >> 10) & 0x3f) << 5 | ((c >> 3) & 0x1f);
        o.push_back(v & 0xff); o.push_back(v >> 8);
      });
      Write(name("bmp16-565", "bmp"), b16.Bytes());

      // Without masks a 16-bit BMP is read as 5-5-5, so green loses one more bit than above and
      // red moves down to bit 10.
      Bmp b555{.Width = side, .Height = side, .Bpp = 16};
      b555.Pixels = Rows(side, side, false, [&](Bytes& o, int x, int y) {
        const std::uint32_t c = Colour(p, x, y, side);
        const std::uint32_t v = ((c >> 19) & 0x1f) << 10 | ((c >> 11) & 0x1f) << 5 | ((c >> 3) & 0x1f);
        o.push_back(v & 0xff); o.push_back(v >> 8);
      });
      Write(name("bmp16-555", "bmp"), b555.Bytes());

      if (side <= 16) {
        // RLE8: each row one run per pixel pair, then end of line; end of picture at the end.
        Bmp rle{.Width = side, .Height = side, .Bpp = 8, .Compression = 1};
        // Sixteen greys from black to white, 15 * 0x111111 being 0xffffff. The indexes written
        // below are taken modulo 16 and so stay inside the palette.
        for (int i = 0; i < 16; ++i) rle.Palette.push_back(static_cast<std::uint32_t>(i * 0x111111));
        for (int y = 0; y < side; ++y) {
          for (int x = 0; x < side; x += 2) {
            // A run is a count followed by a palette index. The sides are even, so each count here
            // is 2.
            rle.Pixels.push_back(static_cast<std::uint8_t>(std::min(2, side - x)));
            rle.Pixels.push_back(static_cast<std::uint8_t>((x + y) % 16));
          }
          rle.Pixels.push_back(0); rle.Pixels.push_back(0);
        }
        rle.Pixels.push_back(0); rle.Pixels.push_back(1);
        Write(name("rle8", "bmp"), rle.Bytes());

        Bmp core{.Width = side, .Height = side, .Bpp = 24};
        core.Core = true;
        // The height is positive here, so a reader takes these top-down rows as bottom-up and
        // shows the picture upside down; the row length and padding are the same.
        core.Pixels = topDown.Pixels;
        Write(name("core24", "bmp"), core.Bytes());
      }
    }
  }
  // Sides the command refuses: not square, not a power of two.
  QImage wide(8, 4, QImage::Format_RGB888);
  wide.fill(0x336699);
  Write(folder / "wide-8x4.bmp", QtFile(wide, "BMP"));
  QImage odd(6, 6, QImage::Format_RGB888);
  odd.fill(0x808080);
  Write(folder / "odd-6.bmp", QtFile(odd, "BMP"));
  QImage one(1, 1, QImage::Format_Mono);
  one.fill(1);
  Write(folder / "mono-1.bmp", QtFile(one, "BMP"));
}

}  // namespace

// Exit codes: 2 for a wrong call, 1 when a seed could not be made or written, 0 on success.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds FOLDER\n");
    return 2;
  }
  try {
    const fs::path root = argv[1];
    // Both folders must exist before the first Write, which does not create them. Folders that are
    // already there are accepted, and files in them with other names are left alone.
    fs::create_directories(root / "compressed");
    fs::create_directories(root / "picture");
    CompressedSeeds(root / "compressed");
    PictureSeeds(root / "picture");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
