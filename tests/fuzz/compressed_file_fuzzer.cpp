// Fuzz target: any bytes as a compressed file, through the reader and, when accepted, the decoder.
//
// The padding byte of the first record (offset 7) is ignored by the reader, so it is free to
// choose the decoding: bit 0 the zoom (1 or 2), bit 1 the iterations (1 or 2). Seeds stay
// plain compressed files.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codec/decoder.h"
#include "storage/compressed_file.h"
#include "support/records.h"

namespace {

// Decoding is skipped above this side; the reader is still run in full.
constexpr std::int64_t kMaxFuzzSide = 512;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "compressed_file_fuzzer: %s\n", what);
  std::abort();
}

// What the reader promises the decoder for an accepted channel: every record inside the
// picture, the range blocks covering it exactly once.
void CheckAccepted(const fic::DKMatrix& list, int side) {
  if (list.empty() || list[0].Transform != 0) Fail("accepted list without its header");
  if (list[0].DomainX != side || list[0].DomainY != side) Fail("accepted channel of another side");
  std::vector<std::uint8_t> covered(
      side <= kMaxFuzzSide ? static_cast<std::size_t>(side) * side : 0, 0);
  std::int64_t area = 0;
  for (std::size_t i = 1; i < list.size(); ++i) {
    const fic::KRecord& r = list[i];
    const std::int64_t n = r.RangeSize;
    if (r.Transform < 1 || r.Transform > 8) Fail("accepted isometry outside 1..8");
    if (n < 1 || r.RangeX + n > side || r.RangeY + n > side) Fail("accepted range outside");
    if (r.DomainX + 2 * n > side || r.DomainY + 2 * n > side) Fail("accepted domain outside");
    if (!std::isfinite(r.S) || !std::isfinite(r.O)) Fail("accepted non-finite grey map");
    area += n * n;
    if (covered.empty()) continue;
    for (int x = r.RangeX; x < r.RangeX + n; ++x) {
      for (int y = r.RangeY; y < r.RangeY + n; ++y) {
        if (covered[static_cast<std::size_t>(x) * side + y]++ != 0) Fail("pixel covered twice");
      }
    }
  }
  if (area != std::int64_t{side} * side) Fail("accepted quadtree that does not cover the picture");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  fic::CompressedContent content;
  try {
    content = fic::DecodeCompressed(bytes);
  } catch (const fic::DamagedFileError&) {
    return 0;  // refused, as it should be; anything else thrown is a finding
  }

  const int channels = content.GrayImage ? 1 : 3;
  const int side = content.Transforms[0][0].DomainX;
  for (int c = 0; c < channels; ++c) CheckAccepted(content.Transforms[c], side);

  // What the reader accepted, written again, reads back the same.
  const std::vector<std::uint8_t> again = fic::EncodeCompressed(content.Transforms, content.GrayImage);
  const fic::CompressedContent reread = fic::DecodeCompressed(again);
  if (reread.GrayImage != content.GrayImage) Fail("grey mark changed on rewrite");
  for (int c = 0; c < channels; ++c) {
    if (!fic::test::SameBits(reread.Transforms[c], content.Transforms[c])) Fail("channel changed on rewrite");
  }

  const int zoom = (bytes[7] & 1) ? 2 : 1;
  const int iterations = (bytes[7] & 2) ? 2 : 1;
  if (std::int64_t{side} * zoom > kMaxFuzzSide) return 0;
  for (int c = 0; c < channels; ++c) {
    fic::DIMatrix plane(side * zoom);
    fic::DecodeOptions options;
    options.Threads = (bytes[7] & 4) ? 3 : 1;
    fic::DecompressChannel(content.Transforms[c], plane, zoom, iterations, options);
    fic::DIMatrix reference(side * zoom);
    fic::DecompressChannelReference(content.Transforms[c], reference, zoom, iterations);
    if (!(plane == reference)) Fail("fast and reference decoders differ");
  }
  return 0;
}
