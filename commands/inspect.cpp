// What a compressed file holds, for people to look at: its statistics, the picture after every
// decoding pass, the quality of each pass against an original, and the block under a pixel.
#include "commands/inspect.h"

#include <stdexcept>

#include "codec/decoder.h"
#include "commands/decompress_command.h"
#include "imaging/picture.h"
#include "storage/file_io.h"

namespace fic {

// Turns the transformation lists of a compressed file into figures, pass-by-pass planes and error
// totals. InspectFile reads and parses the bytes and has them counted; DecodePasses runs the
// decoder on the same content and collects its planes, which PassImage and PassErrors then read.
// For a grey picture only channel 0 is filled, and each reader lets that plane stand for all three
// channels. Planes are indexed by x first, then y.
FileStatistics Describe(const CompressedContent& content, std::int64_t fileBytes) {
  FileStatistics s;
  // Entry 0 of a list is a header whose DomainX holds the stored side, so channel 0 must not be
  // empty. Transformations start at index 1.
  s.Side = content.Transforms[0][0].DomainX;
  s.Gray = content.GrayImage;
  s.Channels = CodedChannels(content);
  for (int c = 0; c < s.Channels; ++c) {
    const DKMatrix& list = content.Transforms[c];
    s.Records[c] = static_cast<std::int64_t>(list.size()) - 1;
    // The map creates a zeroed row the first time a block side turns up, so a channel without
    // blocks of that side shows 0.
    for (std::size_t i = 1; i < list.size(); ++i) ++s.BlocksBySize[list[i].RangeSize][c];
  }
  s.FileBytes = fileBytes;
  const double pixels = static_cast<double>(s.Side) * s.Side;
  // A colour picture of 256 x 256 px in 8192 bytes gives 8 * 8192 / 65536 = 1 bit per pixel and a
  // ratio of 65536 * 3 / 8192 = 24.
  s.BitsPerPixel = 8.0 * static_cast<double>(fileBytes) / pixels;
  s.Ratio = fileBytes > 0 ? pixels * s.Channels / static_cast<double>(fileBytes) : 0.0;
  return s;
}

InspectedFile InspectFile(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  InspectedFile file;
  file.Path = path;
  file.Content = DecodeCompressed(bytes);
  file.Statistics = Describe(file.Content, static_cast<std::int64_t>(bytes.size()));
  return file;
}

std::int64_t PassMemoryBytes(const CompressedContent& content, int zoom, int iterations) {
  const std::int64_t side = std::int64_t{content.Transforms[0][0].DomainX} * zoom;
  const std::int64_t kept = std::int64_t{iterations} + 2;  // the black start and every pass
  // One byte per sample: a stored side of 512 at zoom 2 with 10 iterations in colour takes 1024 *
  // 1024 * 3 * 12 bytes, which is 36 MiB.
  return side * side * CodedChannels(content) * kept;
}

DecodedPasses DecodePasses(const CompressedContent& content, int zoom, int iterations,
                           const PassDecodeOptions& options) {
  const std::int64_t side = std::int64_t{content.Transforms[0][0].DomainX} * zoom;
  // Tested in 64 bits before the side is narrowed to int and before any plane is allocated. The
  // limit also keeps the product in PassMemoryBytes far from overflow.
  if (zoom < 1 || side > kMaxDecodedSide) {
    throw std::runtime_error("The decoded picture would have the side " + std::to_string(side) +
                             " px; the largest is " + std::to_string(kMaxDecodedSide) + " px.");
  }
  if (iterations < 0) throw std::runtime_error("The iterations cannot be negative.");
  if (options.KeepPasses && iterations > kMaxViewIterations) {
    throw std::runtime_error("At most " + std::to_string(kMaxViewIterations) +
                             " iterations can be kept pass by pass.");
  }
  if (options.KeepPasses && PassMemoryBytes(content, zoom, iterations) > kPassMemoryBudget) {
    throw std::runtime_error("Keeping every pass at this zoom would take more than " +
                             std::to_string(kPassMemoryBudget >> 30) +
                             " GiB; choose a smaller zoom or fewer iterations.");
  }
  DecodedPasses passes;
  passes.Side = static_cast<int>(side);
  passes.Zoom = zoom;
  passes.Gray = content.GrayImage;
  // Sized once, before the callbacks store into it by pass number. With 10 iterations there are 12
  // entries: 0 for the start and 1 to 11 for the passes.
  passes.Planes.resize(options.KeepPasses ? static_cast<std::size_t>(iterations) + 2 : 1);
  const int channels = CodedChannels(content);
  for (int c = 0; c < channels; ++c) {
    DIMatrix plane(passes.Side);
    DecodeOptions decode;
    decode.Threads = options.Threads;
    decode.Cancel = options.Cancel;
    if (options.KeepPasses) {
      // Copied before DecompressChannel changes the plane; afterwards the start could no longer be
      // recorded.
      passes.Planes[0][c] = plane;
      decode.AfterPass = [&passes, c](int pass, const DIMatrix& after) { passes.Planes[pass][c] = after; };
    }
    if (options.Progress) {
      decode.OnPass = [&options, c, channels](int done, int total) {
        options.Progress({.Step = c + 1, .Steps = channels, .Done = done, .Total = total});
      };
    }
    DecompressChannel(content.Transforms[c], plane, zoom, iterations, decode);
    // Without kept passes the finished plane is moved into the single entry, so no second copy of
    // it is held.
    if (!options.KeepPasses) passes.Planes[0][c] = std::move(plane);
  }
  return passes;
}

QImage PlanesImage(const DIMatrix& red, const DIMatrix& green, const DIMatrix& blue) {
  const int side = red.Side();
  QImage image(side, side, QImage::Format_RGB32);
  for (int y = 0; y < side; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // The planes take the column first while a scan line is one row, so y selects the line and x
    // runs along it.
    for (int x = 0; x < side; ++x) line[x] = qRgb(red[x][y], green[x][y], blue[x][y]);
  }
  return image;
}

QImage PassImage(const DecodedPasses& passes, int pass) {
  return PlanesImage(passes.Plane(pass, 0), passes.Plane(pass, 1), passes.Plane(pass, 2));
}

std::array<DIMatrix, 3> LoadOriginal(const std::string& path, int side) {
  // The compression command's own reader, so that an original is read as it was coded.
  CodecState scratch;
  scratch.CompressInput = path;
  const auto [width, height] = LoadPicture(scratch);
  if (width != side || height != side) {
    throw std::runtime_error("The original picture '" + path + "' is " + std::to_string(width) +
                             " x " + std::to_string(height) + " px, the compressed picture " +
                             std::to_string(side) + " x " + std::to_string(side) + " px.");
  }
  // A member of a local object is not moved implicitly on return; without std::move all three
  // planes would be copied.
  return std::move(scratch.SourcePlanes);
}

std::array<DIMatrix, 3> EnlargePlanes(const std::array<DIMatrix, 3>& planes, int zoom) {
  if (zoom == 1) return planes;
  std::array<DIMatrix, 3> out;
  for (int c = 0; c < 3; ++c) {
    const int side = planes[c].Side();
    out[c] = DIMatrix(side * zoom);
    for (int x = 0; x < side * zoom; ++x) {
      // Integer division maps each run of zoom pixels to one source pixel: at zoom 3, columns 0 to
      // 2 read column 0 and columns 3 to 5 read column 1.
      for (int y = 0; y < side * zoom; ++y) out[c][x][y] = planes[c][x / zoom][y / zoom];
    }
  }
  return out;
}

// Only the pointer is kept, so the original planes must outlive this object and must not be null
// when AddPlane is called.
PassQuality::PassQuality(const std::array<DIMatrix, 3>* original, bool gray)
    : original_(original), gray_(gray) {}

void PassQuality::AddPlane(int channel, int pass, const DIMatrix& plane) {
  // Grows on demand and never shrinks, so passes may arrive in any order and skipped ones keep
  // default totals.
  if (static_cast<std::size_t>(pass) >= totals_.size()) totals_.resize(static_cast<std::size_t>(pass) + 1);
  ErrorTotals& totals = totals_[static_cast<std::size_t>(pass)];
  // The grey picture's one plane is all three of its channels, each against its own original.
  const int first = gray_ ? 0 : channel;
  const int last = gray_ ? 2 : channel;
  for (int c = first; c <= last; ++c) AddPlaneErrors(totals, c, plane, (*original_)[c]);
  // Assigned, not added: the count is the pixels of one plane, so three channels of side 512 still
  // leave 262144.
  totals.Samples = static_cast<std::int64_t>(plane.Side()) * plane.Side();
}

std::vector<ErrorTotals> PassErrors(const DecodedPasses& passes, const std::array<DIMatrix, 3>& original) {
  PassQuality quality(&original, passes.Gray);
  const int channels = passes.Gray ? 1 : 3;
  // If the passes were decoded with KeepPasses off, the only entry is the final picture, and its
  // errors stand at index 0.
  for (int pass = 0; pass <= passes.LastPass(); ++pass) {
    for (int c = 0; c < channels; ++c) quality.AddPlane(c, pass, passes.Planes[pass][c]);
  }
  return quality.Totals();
}

std::optional<std::size_t> RecordAt(const DKMatrix& list, int x, int y) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    const KRecord& r = list[i];
    // The far edges are excluded, so neighbouring blocks never claim the same pixel: a block at 8
    // with side 8 holds 8 to 15, and 16 belongs to the next one.
    if (x >= r.RangeX && x < r.RangeX + r.RangeSize && y >= r.RangeY && y < r.RangeY + r.RangeSize) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace fic
