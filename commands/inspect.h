// What a compressed file holds, for people to look at: its statistics, the picture after every
// decoding pass, the quality of each pass against an original, and the block under a pixel.
#pragma once

#include <QImage>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/cancelled.h"
#include "codec/model.h"
#include "imaging/picture_quality.h"
#include "commands/reporter.h"
#include "storage/compressed_file.h"

namespace fic {

struct FileStatistics {
  int Side = 0;
  bool Gray = false;
  int Channels = 1;                        // coded channels: 1 for grey, 3 for colour
  std::array<std::int64_t, 3> Records{};   // transformations per channel, headers not counted
  // Block side -> transformations of that side per channel, largest side first.
  std::map<int, std::array<std::int64_t, 3>, std::greater<>> BlocksBySize;
  std::int64_t FileBytes = 0;
  double BitsPerPixel = 0;  // file bits per pixel of the picture
  // The raw picture (one byte per coded channel and pixel) to the file.
  double Ratio = 0;
};

FileStatistics Describe(const CompressedContent& content, std::int64_t fileBytes);

struct InspectedFile {
  std::string Path;
  CompressedContent Content;
  FileStatistics Statistics;
};

// Reads and checks a compressed file. Throws DamagedFileError or std::runtime_error.
InspectedFile InspectFile(const std::string& path);

// The channel lists that are coded: red alone for a grey picture.
inline int CodedChannels(const CompressedContent& content) { return content.GrayImage ? 1 : 3; }

// The most iterations the viewer decodes; every pass is kept.
inline constexpr int kMaxViewIterations = 30;
// Kept passes may take this much memory; a larger zoom or more iterations are refused.
inline constexpr std::int64_t kPassMemoryBudget = std::int64_t{2} << 30;

// Bytes that DecodePasses keeps for these values.
std::int64_t PassMemoryBytes(const CompressedContent& content, int zoom, int iterations);

struct PassDecodeOptions {
  int Threads = 1;
  const std::atomic<bool>* Cancel = nullptr;  // decoding throws fic::Cancelled once set
  ProgressFn Progress;                        // Step = channel, Done of Total = passes
  // Off: only the final picture is kept, as Planes[0], and no memory budget applies.
  bool KeepPasses = true;
};

// The picture after every pass: Planes[0] is the black start, Planes[p] the picture after pass
// p (1 .. iterations + 1), the last one what the decompression command writes. A grey picture
// keeps its red plane alone.
struct DecodedPasses {
  int Side = 0;  // decoded side: the stored side times the zoom
  int Zoom = 1;
  bool Gray = false;
  std::vector<std::array<DIMatrix, 3>> Planes;

  int LastPass() const { return static_cast<int>(Planes.size()) - 1; }
  // The plane of channel (0 red, 1 green, 2 blue) after pass.
  const DIMatrix& Plane(int pass, int channel) const { return Planes[pass][Gray ? 0 : channel]; }
};

// Decodes every channel from black with the decoder, keeping the plane after each pass. Throws
// std::runtime_error for a zoom whose picture would be too large, for more than
// kMaxViewIterations kept passes or passes that would not fit the memory budget, and
// fic::Cancelled.
DecodedPasses DecodePasses(const CompressedContent& content, int zoom, int iterations,
                           const PassDecodeOptions& options = {});

// The picture after pass as 32-bit RGB.
QImage PassImage(const DecodedPasses& passes, int pass);

// Three planes of one side as a 32-bit RGB picture.
QImage PlanesImage(const DIMatrix& red, const DIMatrix& green, const DIMatrix& blue);

// Reads an original picture of the given side; throws std::runtime_error naming what is wrong
// (no picture, not square, another size).
std::array<DIMatrix, 3> LoadOriginal(const std::string& path, int side);

// Every pixel repeated zoom x zoom times, to compare an original with a zoomed decode.
std::array<DIMatrix, 3> EnlargePlanes(const std::array<DIMatrix, 3>& planes, int zoom);

// Errors of each pass against an original, fed one decoded plane at a time.
class PassQuality {
 public:
  // gray: one plane stands for all three channels of the decoded picture.
  PassQuality(const std::array<DIMatrix, 3>* original, bool gray);
  // channel 0 red, 1 green, 2 blue; a grey picture feeds its red plane alone.
  void AddPlane(int channel, int pass, const DIMatrix& plane);
  // Totals indexed by pass; passes never fed stay with no samples.
  const std::vector<ErrorTotals>& Totals() const { return totals_; }

 private:
  const std::array<DIMatrix, 3>* original_;
  bool gray_;
  std::vector<ErrorTotals> totals_;
};

// Errors of every kept pass against an original of the decoded side.
std::vector<ErrorTotals> PassErrors(const DecodedPasses& passes, const std::array<DIMatrix, 3>& original);

// Index in list of the transformation whose range block holds pixel (x, y) of the stored
// picture, or nothing outside the picture.
std::optional<std::size_t> RecordAt(const DKMatrix& list, int x, int y);

}  // namespace fic
