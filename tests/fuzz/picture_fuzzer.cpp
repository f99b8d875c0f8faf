// Fuzz target: any bytes as the picture to compress, through the loader, the command's tests
// and, for small accepted pictures, a whole compression run whose file must read back.
//
// The encoder's parameters come from the input's length, so the bytes of a seed stay a plain
// picture file.
#include <unistd.h>

#include <QImageReader>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "codec/decoder.h"
#include "commands/compress_command.h"
#include "imaging/picture.h"
#include "storage/compressed_file.h"
#include "storage/file_io.h"

namespace {

// A BMP reaches the loader at every size: the loader wants every pixel in the file (a run-length
// stream at most 255 pixels for two bytes), so its decoding is bounded by the input's length.
// Qt's other decoders are not ours to bound; their pictures are read up to this many pixels.
constexpr std::int64_t kMaxOtherPixels = std::int64_t{1} << 22;
// Pictures up to this side are compressed too.
constexpr int kMaxCodedSide = 32;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "picture_fuzzer: %s\n", what);
  std::abort();
}

struct Scratch {
  std::filesystem::path Folder;
  std::string Picture;
  std::string Output;
  Scratch() {
    Folder = std::filesystem::temp_directory_path() /
             ("fic-picture-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
    Picture = (Folder / "in.bmp").string();
    Output = (Folder / "out.dat").string();
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
};

class SilentReporter final : public fic::CommandReporter {
 public:
  void Refuse(const std::string&) override {}
  void Succeed(const std::string&) override {}
};

void Compress(const Scratch& scratch, std::size_t size, const fic::CodecState& state0) {
  fic::CompressSettings settings;
  settings.Input = scratch.Picture;
  settings.Output = scratch.Output;
  settings.MinI = 1;
  settings.MaxI = 1 + static_cast<int>(size % 3);  // 3 is refused for 8 x 8
  // A domain step of 1 on 32 x 32 costs a second a run under the sanitizers; the small
  // schemes' steps are kept for small pictures.
  const auto side = static_cast<int>(state0.SourcePlanes[0].Side());
  settings.DomainScheme = side <= 8 ? 1 + static_cast<int>((size / 3) % 3) : 1;
  settings.Spacing = side <= 8 ? 1 + static_cast<int>((size / 9) % 8)
                               : 3 + static_cast<int>((size / 9) % 6);
  settings.Epsilon = 2.0 + 4.0 * static_cast<double>((size / 72) % 4);

  fic::CompressOptions options;
  options.Threads = 1;
  options.Locale.Date = [] { return std::string("1.1.2000"); };
  options.Locale.Time = [] { return std::string("0:00:00"); };

  std::error_code ec;
  std::filesystem::remove(scratch.Output, ec);
  fic::CodecState state;
  SilentReporter reporter;
  if (!fic::CompressCommand(state, settings, reporter, options)) return;
  if (state.GrayImage != state0.GrayImage) Fail("the grey mark differs between two loads");

  // Whatever the encoder writes, the reader must take, and the decoder must be able to run.
  const fic::CompressedContent content = fic::DecodeCompressed(fic::ReadFileBytes(scratch.Output));
  if (content.GrayImage != state.GrayImage) Fail("grey mark lost in the file");
  for (int c = 0; c < (content.GrayImage ? 1 : 3); ++c) {
    if (content.Transforms[c] != state.Transforms[c]) Fail("a channel changed in the file");
    fic::DIMatrix plane(content.Transforms[c][0].DomainX);
    fic::DecompressChannel(content.Transforms[c], plane, 1, 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  {
    std::ofstream out(scratch.Picture, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) Fail("cannot write the scratch picture");
  }

  {
    QImageReader probe(QString::fromStdString(scratch.Picture));
    probe.setDecideFormatFromContent(true);
    const QSize s = probe.size();
    if (probe.format() != "bmp" && std::int64_t{s.width()} * s.height() > kMaxOtherPixels) return 0;
  }

  fic::CodecState state;
  state.CompressInput = scratch.Picture;
  int width = 0, height = 0;
  try {
    std::tie(width, height) = fic::LoadPicture(state);
  } catch (const std::runtime_error&) {
    return 0;  // refused; anything else thrown is a finding
  }

  if (width != height || width > fic::kMaxPictureSide) {
    for (const fic::DIMatrix& p : state.SourcePlanes) {
      if (!p.Empty()) Fail("planes filled for a picture that is not coded");
    }
    if (fic::SideExponent(width, height) != 0) Fail("side test passed an uncoded picture");
    return 0;
  }
  bool gray = true;
  for (const fic::DIMatrix& p : state.SourcePlanes) {
    if (p.Side() != width) Fail("plane of another side than the picture");
  }
  for (std::size_t i = 0; i < state.SourcePlanes[0].Size(); ++i) {
    const std::uint8_t r = state.SourcePlanes[0].Data()[i];
    if (r != state.SourcePlanes[1].Data()[i] || r != state.SourcePlanes[2].Data()[i]) gray = false;
  }
  if (gray != state.GrayImage) Fail("grey mark does not match the planes");

  const int k = fic::SideExponent(width, height);
  if (k == 0) return 0;
  if ((1 << k) != width) Fail("side exponent does not match the side");
  if (width > kMaxCodedSide) return 0;
  try {
    Compress(scratch, size, state);
  } catch (const std::runtime_error& e) {
    // The picture loaded once already, and the encoder's own file must read back.
    std::fprintf(stderr, "picture_fuzzer: %s\n", e.what());
    Fail("the compression run of an accepted picture failed");
  }
  return 0;
}
