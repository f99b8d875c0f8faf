// Pixel-level block primitives shared by the encoder and the decoder.
#pragma once

#include <cstdint>

#include "codec/model.h"

namespace fic {

// R x R block whose top-left pixel is plane[X][Y].
DIMatrix CopyRange(const DIMatrix& plane, int X, int Y, int R);

// n x n block averaged (floor of the mean of four) from the 2n x 2n area at (x, y).
DIMatrix ShrinkDomain(int x, int y, int n, const DIMatrix& plane);

// Isometry k (1..8) of the block; any other k gives an all-zero block of the same side.
DIMatrix TransformBlock(const DIMatrix& block, std::uint8_t k);
// The same into out (not block itself), which keeps its memory where it has the side already: a
// large block's fresh pages cost more to clear than the turn itself.
void TransformBlock(const DIMatrix& block, std::uint8_t k, DIMatrix& out);
// The same pixel by pixel through IsometrySource: the straightforward form TransformBlock is
// tested against.
DIMatrix TransformBlockPlain(const DIMatrix& block, std::uint8_t k);

// Index of the source pixel that isometry k puts at (x, y) of a block of side m + 1.
// Returns false for a k outside 1..8.
inline bool IsometrySource(std::uint8_t k, int m, int x, int y, int& sx, int& sy) {
  switch (k) {
    case 1: sx = x;     sy = y;     return true;
    case 2: sx = m - x; sy = y;     return true;
    case 3: sx = x;     sy = m - y; return true;
    case 4: sx = y;     sy = x;     return true;
    case 5: sx = m - y; sy = m - x; return true;
    case 6: sx = m - y; sy = x;     return true;
    case 7: sx = m - x; sy = m - y; return true;
    case 8: sx = y;     sy = m - x; return true;
    default: return false;
  }
}

// The sums run x outer, y inner, and round to a 32-bit float after every addition; for large
// blocks the result depends on that order, and the compressed file depends on the result.
float BlockSum(const DIMatrix& block);
float BlockSumOfSquares(const DIMatrix& block);
// Over the side of a; b must be at least as large.
float BlockDot(const DIMatrix& a, const DIMatrix& b);

}  // namespace fic
