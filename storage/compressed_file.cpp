// The compressed file: transformation lists to 16-byte records and back.
//
// The file is a bare sequence of 16-byte records, all numbers little-endian:
//
//   offset  0  u16  RangeSize   side of the range block; 0 in a channel header
//   offset  2  u16  DomainX     x of the domain block; the picture side in a header
//   offset  4  u16  DomainY     y of the domain block; the picture side in a header
//   offset  6  u8   Transform   isometry 1..8; 0 marks a channel header and nothing else
//   offset  7  u8   padding     written 0, ignored
//   offset  8  f32  S           contrast; in the red header the grey mark (1.0 grey, 0.0 colour)
//   offset 12  f32  O           brightness; 0.0 in a header
//
// Channels follow in the order red, green, blue (red alone for a grey picture), each its header
// and then its transformations in the encoder's order: the leaves of one quadtree over the
// picture, depth first, the quarters of a split block taken top-left, top-right, bottom-left,
// bottom-right. Range positions are not stored; the reader replays that order to restore them.
#include "storage/compressed_file.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "storage/file_io.h"

namespace fic {
namespace {

const char* const kChannelNames[3] = {"red", "green", "blue"};

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutFloat(std::vector<std::uint8_t>& out, float f) {
  const auto bits = std::bit_cast<std::uint32_t>(f);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

float GetFloat(const std::uint8_t* p) {
  const std::uint32_t bits = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                             (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  return std::bit_cast<float>(bits);
}

KRecord ReadRecord(const std::uint8_t* p) {
  KRecord r;
  r.RangeSize = Get16(p);
  r.DomainX = Get16(p + 2);
  r.DomainY = Get16(p + 4);
  r.Transform = p[6];
  r.S = GetFloat(p + 8);
  r.O = GetFloat(p + 12);
  return r;
}

[[noreturn]] void Refuse(const std::string& why) {
  throw DamagedFileError("The compressed file is damaged: " + why + ".");
}

void CheckChannel(DKMatrix& list, int channel, int redSide) {
  const std::string name = std::string(kChannelNames[channel]) + " channel";
  const KRecord& header = list[0];
  if (header.DomainX != header.DomainY) {
    Refuse("the " + name + " header gives two different sides (" + std::to_string(header.DomainX) +
           " and " + std::to_string(header.DomainY) + ")");
  }
  const int side = header.DomainX;
  if (side == 0 || !std::has_single_bit(static_cast<unsigned>(side))) {
    Refuse("the " + name + " header gives the side " + std::to_string(side) +
           ", which is not a power of two");
  }
  if (side != redSide) {
    Refuse("the " + name + " has the side " + std::to_string(side) + ", the red channel " +
           std::to_string(redSide));
  }
  std::int32_t next = 1;
  try {
    PlaceRanges(list, 0, 0, 0, next);
  } catch (const DamagedFileError& e) {
    Refuse(std::string(e.what()) + " in the " + name);
  }
  if (static_cast<std::size_t>(next) != list.size()) {
    Refuse("the " + name + " has " + std::to_string(list.size() - next) +
           " records left over after its quadtree is covered");
  }
  for (std::size_t i = 1; i < list.size(); ++i) {
    const KRecord& r = list[i];
    const std::string which = "record " + std::to_string(i) + " of the " + name;
    if (r.Transform > 8) {
      Refuse(which + " has the isometry " + std::to_string(r.Transform) + " (only 1 to 8 exist)");
    }
    if (r.DomainX + 2 * r.RangeSize > side || r.DomainY + 2 * r.RangeSize > side) {
      Refuse(which + " takes its domain block from outside the picture");
    }
    if (!std::isfinite(r.S) || !std::isfinite(r.O)) {
      Refuse(which + " has a grey map that is not a finite number");
    }
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeCompressed(const std::array<DKMatrix, 3>& transforms, bool gray) {
  std::vector<std::uint8_t> out;
  const int channels = gray ? 1 : 3;
  for (int c = 0; c < channels; ++c) {
    for (const KRecord& r : transforms[c]) {
      Put16(out, r.RangeSize);
      Put16(out, r.DomainX);
      Put16(out, r.DomainY);
      out.push_back(r.Transform);
      out.push_back(0);
      PutFloat(out, r.S);
      PutFloat(out, r.O);
    }
  }
  return out;
}

void SaveCompressed(const CodecState& state) {
  WriteFileAtomically(state.CompressOutput, EncodeCompressed(state.Transforms, state.GrayImage));
}

void PlaceRanges(DKMatrix& list, std::uint16_t x, std::uint16_t y, std::uint16_t depth,
                 std::int32_t& NextRecord) {
  const std::int64_t side = list[0].DomainX;
  const std::int64_t q = side >> depth;
  // The walk's own faults carry no prefix: the caller names the channel.
  if (NextRecord < 1 || static_cast<std::size_t>(NextRecord) >= list.size()) {
    throw DamagedFileError("the records end before the picture is covered");
  }
  KRecord& record = list[static_cast<std::size_t>(NextRecord)];
  if (record.RangeSize == q) {
    record.RangeX = x;
    record.RangeY = y;
    ++NextRecord;
    return;
  }
  if (q <= 1) {
    throw DamagedFileError("record " + std::to_string(NextRecord) + " has the block size " +
                           std::to_string(record.RangeSize) + ", which fits no level of the quadtree");
  }
  const auto h = static_cast<std::uint16_t>(side >> (depth + 1));
  const auto next = static_cast<std::uint16_t>(depth + 1);
  PlaceRanges(list, x, y, next, NextRecord);
  PlaceRanges(list, static_cast<std::uint16_t>(x + h), y, next, NextRecord);
  PlaceRanges(list, x, static_cast<std::uint16_t>(y + h), next, NextRecord);
  PlaceRanges(list, static_cast<std::uint16_t>(x + h), static_cast<std::uint16_t>(y + h), next,
              NextRecord);
}

CompressedContent DecodeCompressed(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) Refuse("it is empty");
  if (bytes.size() < kRecordBytes) Refuse("it holds no whole record");
  CompressedContent content;
  int headers = 0;
  for (std::size_t off = 0; off + kRecordBytes <= bytes.size(); off += kRecordBytes) {
    const KRecord record = ReadRecord(bytes.data() + off);
    if (record.Transform == 0) ++headers;
    // Records ahead of the first header, and a fourth channel with all after it, are dropped.
    if (headers >= 1 && headers <= 3) content.Transforms[headers - 1].push_back(record);
  }
  if (headers == 0) Refuse("it holds no channel header");

  DKMatrix& red = content.Transforms[0];
  content.GrayImage = red[0].S != 0.0f;
  if (!content.GrayImage && headers < 3) {
    Refuse("its colour mark calls for three channels, but it holds " + std::to_string(headers));
  }
  const int channels = content.GrayImage ? 1 : 3;
  for (int c = 0; c < channels; ++c) CheckChannel(content.Transforms[c], c, red[0].DomainX);
  return content;
}

void LoadCompressed(CodecState& state, const std::string& path) {
  CompressedContent content = DecodeCompressed(ReadFileBytes(path));
  state.Transforms = std::move(content.Transforms);
  state.GrayImage = content.GrayImage;
}

}  // namespace fic
