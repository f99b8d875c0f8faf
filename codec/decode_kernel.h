// The decoder's inner loop: one record's shrink, isometry and grey map fused, tile by tile.
#pragma once

#include <array>
#include <cstdint>

namespace fic {

// Side of the square of shrunk pixels the kernel handles at a time.
constexpr int kDecodeTile = 64;

// One record scaled to the decoded plane: range and domain corners, range side, isometry and
// its grey map, given either as the 256-entry table of every shrunk value or as S and O.
struct DecodeBlock {
  int RangeX = 0;
  int RangeY = 0;
  int DomainX = 0;
  int DomainY = 0;
  int Side = 0;
  std::uint8_t Transform = 1;
  float S = 0.0f;
  float O = 0.0f;
  // Null: the block maps its pixels with DecodedPixel itself (a table per block is built when
  // the block is large enough to pay for it).
  const std::uint8_t* Table = nullptr;
};

// The 256 values DecodedPixel gives for S and O.
void BuildGreyTable(float S, float O, std::uint8_t* table);

// Writes the pixels of columns [columnBegin, columnEnd) of the shrunk domain block of b, each
// turned by the isometry and mapped, into dst; src is the plane of the previous pass. Both
// planes have side planeSide and the layout of DIMatrix.
void DecodeBlockColumns(const DecodeBlock& b, int columnBegin, int columnEnd,
                        const std::uint8_t* src, std::uint8_t* dst, int planeSide);

// values[j] = table[values[j]] for j < count: the vector form where the processor has one,
// and the plain loop it must equal.
void MapThroughTable(const std::uint8_t* table, std::uint8_t* values, int count);
void MapThroughTablePlain(const std::uint8_t* table, std::uint8_t* values, int count);

// The floor of the mean of four for count pixels, from the pairs of rows of two neighbouring
// columns. Exposed for the tests of its vector form.
void ShrinkColumnPair(const std::uint8_t* c0, const std::uint8_t* c1, int count, std::uint8_t* out);

}  // namespace fic
