// fic info, fic partition, and the PSNR after every pass that fic decompress --original prints.
#include "cli/inspect_commands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "commands/inspect_drawing.h"

namespace fic::cli {
namespace {

// Answers questions about a compressed file and measures how decoding gains quality. RunInfo and
// RunPartition share one path: split the arguments, answer --help before counting file names,
// inspect the file, then print or draw. PassPsnrReport works beside a decoding run instead: it is
// built and attached to the options first, collects a plane after each pass through a callback,
// and prints once decoding has ended. These names are indexed by channel number, so their order
// must stay red, green, blue.
const char* const kChannelNames[] = {"red", "green", "blue"};

// Fixed(2.5, 3) gives "2.500"; snprintf cuts the text at 63 characters rather than overrun the
// buffer.
std::string Fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// "red 10, green 12, blue 9" (red alone for a grey picture).
std::string PerChannel(const std::array<std::int64_t, 3>& counts, int channels) {
  std::string text;
  for (int c = 0; c < channels; ++c) {
    if (c > 0) text += ", ";
    text += std::string(kChannelNames[c]) + " " + std::to_string(counts[c]);
  }
  return text;
}

// Only the first channels entries become keys, so a grey picture has "red" alone. The cast picks
// QJsonValue's 64-bit constructor where std::int64_t and qint64 are different types.
QJsonObject PerChannelJson(const std::array<std::int64_t, 3>& counts, int channels) {
  QJsonObject object;
  for (int c = 0; c < channels; ++c) object[kChannelNames[c]] = static_cast<qint64>(counts[c]);
  return object;
}

void PrintInfo(const InspectedFile& file, std::ostream& out) {
  const FileStatistics& s = file.Statistics;
  out << "file:           " << file.Path << "\n"
      << "side:           " << s.Side << " px\n"
      << "channels:       " << (s.Gray ? "grey (red only)" : "colour (red, green, blue)") << "\n"
      << "records:        " << PerChannel(s.Records, s.Channels) << "\n"
      << "blocks by side:\n";
  for (const auto& [size, counts] : s.BlocksBySize) {
    out << "  " << size << " px: " << PerChannel(counts, s.Channels) << "\n";
  }
  // The ratio is labelled with the uncoded depth it refers to: 24 bits per pixel for three
  // channels, 8 for one.
  out << "file size:      " << s.FileBytes << " bytes\n"
      << "bits per pixel: " << Fixed(s.BitsPerPixel, 3) << "\n"
      << "ratio:          " << Fixed(s.Ratio, 2) << " : 1 (to " << 8 * s.Channels
      << " bits per pixel)\n";
}

void PrintInfoJson(const InspectedFile& file, std::ostream& out) {
  const FileStatistics& s = file.Statistics;
  QJsonObject root;
  root["file"] = QString::fromStdString(file.Path);
  root["side"] = s.Side;
  root["gray"] = s.Gray;
  QJsonArray channels;
  for (int c = 0; c < s.Channels; ++c) channels.append(kChannelNames[c]);
  root["channels"] = channels;
  root["records"] = PerChannelJson(s.Records, s.Channels);
  QJsonArray blocks;
  for (const auto& [size, counts] : s.BlocksBySize) {
    // The size sits beside the channel counts in the same object, as in {"blue": 9, "green": 12,
    // "red": 10, "size": 8}.
    QJsonObject entry = PerChannelJson(counts, s.Channels);
    entry["size"] = size;
    blocks.append(entry);
  }
  root["blocks"] = blocks;
  root["file_bytes"] = static_cast<qint64>(s.FileBytes);
  root["bits_per_pixel"] = s.BitsPerPixel;
  root["ratio"] = s.Ratio;
  // Indented JSON from Qt already ends with a line break, so none is added.
  out << QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

// The match is exact: "Red" or "r" is bad usage. The result indexes the per-channel arrays.
int ChannelNumber(const std::string& name) {
  for (int c = 0; c < 3; ++c) {
    if (name == kChannelNames[c]) return c;
  }
  throw UsageError{"--channel takes red, green or blue, not '" + name + "'"};
}

}  // namespace

int RunInfo(const std::vector<std::string>& args, const char* usage) {
  const ParsedArgs parsed = SplitArgs(args, {}, {"json"});
  if (parsed.Help) {
    std::cout << usage;
    return 0;
  }
  ExpectPositionals(parsed, 1, "info");
  const InspectedFile file = InspectFile(parsed.Positionals[0]);
  // A flag is stored with an empty value, so only its presence is tested, not its text.
  if (OptionValue(parsed, "json")) {
    PrintInfoJson(file, std::cout);
  } else {
    PrintInfo(file, std::cout);
  }
  return 0;
}

int RunPartition(const std::vector<std::string>& args, const char* usage) {
  const ParsedArgs parsed = SplitArgs(args, {"zoom", "iterations", "channel"}, {});
  if (parsed.Help) {
    std::cout << usage;
    return 0;
  }
  ExpectPositionals(parsed, 2, "partition");
  int zoom = 1;
  int iterations = 10;
  int channel = 0;
  if (auto v = OptionValue(parsed, "zoom")) zoom = ParseInt("zoom", *v, 1, 100);
  if (auto v = OptionValue(parsed, "iterations")) iterations = ParseInt("iterations", *v, 1, 100);
  if (auto v = OptionValue(parsed, "channel")) channel = ChannelNumber(*v);

  const InspectedFile file = InspectFile(parsed.Positionals[0]);
  // This can be known only after reading the file. It is a runtime_error, not a UsageError, so fic
  // exits with 1 instead of 2.
  if (channel >= CodedChannels(file.Content)) {
    throw std::runtime_error("The picture is grey; only its red channel is coded.");
  }
  PassDecodeOptions options;
  options.KeepPasses = false;
  const DecodedPasses decoded = DecodePasses(file.Content, zoom, iterations, options);
  // Decoding and outlining must use the same zoom, or the block edges would not line up with the
  // enlarged pixels.
  SavePng(PartitionPicture(PassImage(decoded, 0), file.Content.Transforms[channel], zoom),
           parsed.Positionals[1]);
  if (!parsed.Quiet) std::cout << "Wrote " << parsed.Positionals[1] << "\n";
  return 0;
}

// quality_ holds a pointer to original_, so the report must stay at one address for its whole
// life. Greyness is unknown until the file is read, hence the provisional false here and the new
// PassQuality at the end.
PassPsnrReport::PassPsnrReport(const std::string& originalPath, const DecompressSettings& settings)
    : quality_(&original_, false), gray_(false) {
  const InspectedFile file = InspectFile(settings.Input);
  // Multiplied in 64 bits so that a large stored side times the zoom cannot wrap before the limit
  // is tested.
  const std::int64_t side = std::int64_t{file.Statistics.Side} * settings.Zoom;
  // A side the command refuses anyway is left to its own message.
  if (side > kMaxDecodedSide) return;
  // The original is loaded against the stored side and enlarged afterwards: for a file of side 256
  // and zoom 2 it is asked for at 256, then compared at 512.
  original_ = EnlargePlanes(LoadOriginal(originalPath, file.Statistics.Side), settings.Zoom);
  gray_ = file.Content.GrayImage;
  quality_ = PassQuality(&original_, gray_);
}

// The callback captures this, so the report must outlive every decoding run that uses these
// options.
void PassPsnrReport::Attach(DecompressOptions& options) {
  options.AfterPass = [this](int channel, int pass, const DIMatrix& plane) {
    quality_.AddPlane(channel, pass, plane);
  };
}

void PassPsnrReport::Print(std::ostream& out) const {
  const std::vector<ErrorTotals>& totals = quality_.Totals();
  // Entry 0 is passed over: 11 totals print as pass 1 to pass 10, and an empty list prints
  // nothing.
  for (std::size_t pass = 1; pass < totals.size(); ++pass) {
    const ErrorTotals& t = totals[pass];
    out << "pass " << pass << ": PSNR " << FormatDecibels(t.PsnrOverall()) << " dB";
    if (!gray_) {
      out << " (red " << FormatDecibels(t.Psnr(0)) << ", green " << FormatDecibels(t.Psnr(1))
          << ", blue " << FormatDecibels(t.Psnr(2)) << ")";
    }
    out << "\n";
  }
}

// The caller must hold the returned pointer until decoding ends, because the callback in options
// points into it.
std::unique_ptr<PassPsnrReport> WatchPasses(const ParsedArgs& parsed, const DecompressSettings& settings,
                                            DecompressOptions& options) {
  const auto path = OptionValue(parsed, "original");
  if (!path) return nullptr;
  auto report = std::make_unique<PassPsnrReport>(*path, settings);
  report->Attach(options);
  return report;
}

}  // namespace fic::cli
