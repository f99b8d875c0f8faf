// Pixel-level block primitives shared by the encoder and the decoder.
#include "codec/block_ops.h"

namespace fic {

// Copies, halves, turns and sums square blocks of 8-bit pixels. Planes are indexed column first,
// so each function takes a column pointer and runs down y. Blocks come back as new matrices and
// the inputs stay unchanged; callers must keep every area read inside its plane.
DIMatrix CopyRange(const DIMatrix& plane, int X, int Y, int R) {
  DIMatrix block(R);
  for (int i = 0; i < R; ++i) {
    const std::uint8_t* src = plane[X + i] + Y;
    std::uint8_t* dst = block[i];
    for (int j = 0; j < R; ++j) dst[j] = src[j];
  }
  return block;
}

DIMatrix ShrinkDomain(int x, int y, int n, const DIMatrix& plane) {
  DIMatrix block(n);
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* c0 = plane[x + 2 * i] + y;
    const std::uint8_t* c1 = plane[x + 2 * i + 1] + y;
    std::uint8_t* dst = block[i];
    for (int j = 0; j < n; ++j) {
      // Four pixels sum to at most 1020, and the shift drops the fraction: 10, 11, 11, 11 give 43
      // >> 2 = 10.
      const unsigned sum = c0[2 * j] + c1[2 * j] + c0[2 * j + 1] + c1[2 * j + 1];
      dst[j] = static_cast<std::uint8_t>(sum >> 2);
    }
  }
  return block;
}

DIMatrix TransformBlock(const DIMatrix& block, std::uint8_t k) {
  const int n = block.Side();
  DIMatrix out(n);
  // For a k outside 1 to 8 the new block is returned with no pixel copied.
  if (k < 1 || k > 8) return out;
  const int m = n - 1;
  for (int x = 0; x < n; ++x) {
    for (int y = 0; y < n; ++y) {
      int sx = 0, sy = 0;
      IsometrySource(k, m, x, y, sx, sy);
      out[x][y] = block[sx][sy];
    }
  }
  return out;
}

float BlockSum(const DIMatrix& block) {
  const int n = block.Side();
  // A float counts whole numbers exactly up to 16777216; a 256 x 256 block of 255s sums to
  // 16711680.
  float total = 0.0f;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* col = block[i];
    for (int j = 0; j < n; ++j) total += static_cast<float>(col[j]);
  }
  return total;
}

float BlockSumOfSquares(const DIMatrix& block) {
  const int n = block.Side();
  float total = 0.0f;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* col = block[i];
    // The square is formed in int, at most 65025. Large blocks can pass the exact range of float,
    // so the order of additions can affect the result.
    for (int j = 0; j < n; ++j) total += static_cast<float>(col[j] * col[j]);
  }
  return total;
}

// The side comes from a, so b must be at least as large.
float BlockDot(const DIMatrix& a, const DIMatrix& b) {
  const int n = a.Side();
  float total = 0.0f;
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* ca = a[i];
    const std::uint8_t* cb = b[i];
    for (int j = 0; j < n; ++j) total += static_cast<float>(ca[j] * cb[j]);
  }
  return total;
}

}  // namespace fic
