// The compressed file: transformation lists to 16-byte records and back.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/model.h"

namespace fic {

// A compressed file that breaks the structure the reader relies on.
struct DamagedFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr std::size_t kRecordBytes = 16;

// The file's bytes for the red list, and the green and blue lists unless gray.
std::vector<std::uint8_t> EncodeCompressed(const std::array<DKMatrix, 3>& transforms, bool gray);

// Writes state.Transforms to state.CompressOutput (red alone when GrayImage is set). The file
// appears complete or not at all; an earlier file of that name survives a failed write.
void SaveCompressed(const CodecState& state);

struct CompressedContent {
  std::array<DKMatrix, 3> Transforms;  // range positions restored
  bool GrayImage = false;
};

// Splits the records into channels, restores every range position and checks the structure.
// Throws DamagedFileError naming the first fault found.
CompressedContent DecodeCompressed(const std::vector<std::uint8_t>& bytes);

// Reads path into state.Transforms and state.GrayImage. A file that cannot be read or is
// refused leaves both as they were.
void LoadCompressed(CodecState& state, const std::string& path);

// Gives the records from NextRecord on the positions of the quadtree block at (x, y) of level
// depth, in the encoder's depth-first order. Throws DamagedFileError when the list ends before
// the block is covered or a size matches no level down to single pixels.
void PlaceRanges(DKMatrix& list, std::uint16_t x, std::uint16_t y, std::uint16_t depth,
                 std::int32_t& NextRecord);

}  // namespace fic
