// Pixel-level block primitives shared by the encoder and the decoder.
#include "codec/block_ops.h"

#include <algorithm>

namespace fic {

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
      const unsigned sum = c0[2 * j] + c1[2 * j] + c0[2 * j + 1] + c1[2 * j + 1];
      dst[j] = static_cast<std::uint8_t>(sum >> 2);
    }
  }
  return block;
}

DIMatrix TransformBlockPlain(const DIMatrix& block, std::uint8_t k) {
  const int n = block.Side();
  DIMatrix out(n);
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

namespace {

// Side of the square tiles a transposing isometry copies at a time: a tile's source columns and
// its destination columns stay in the first-level cache together.
constexpr int kTurnTile = 64;

}  // namespace

// Each isometry is affine, with its steps read off IsometrySource at three corners. One that
// keeps the axes copies whole columns, forwards or backwards; one that swaps them walks a column
// of the source for each row of the result, so it goes tile by tile: pixel by pixel, the turns of
// a block of 4096 took most of the time of a whole picture of 8192 at the window's settings.
void TransformBlock(const DIMatrix& block, std::uint8_t k, DIMatrix& out) {
  const int n = block.Side();
  if (k < 1 || k > 8 || n < 2) {
    out = TransformBlockPlain(block, k);
    return;
  }
  if (out.Side() != n) out = DIMatrix(n);
  const int m = n - 1;
  int x0 = 0, y0 = 0, xx = 0, yx = 0, xy = 0, yy = 0;
  IsometrySource(k, m, 0, 0, x0, y0);
  IsometrySource(k, m, 1, 0, xx, yx);
  IsometrySource(k, m, 0, 1, xy, yy);
  const int sxPerX = xx - x0, syPerX = yx - y0;  // source steps per step of x
  const int sxPerY = xy - x0, syPerY = yy - y0;  // and of y
  if (sxPerY == 0) {
    // out[x] is source column x0 + sxPerX x, read with y forwards or backwards.
    for (int x = 0; x < n; ++x) {
      const std::uint8_t* src = block[x0 + sxPerX * x];
      std::uint8_t* dst = out[x];
      if (syPerY == 1) {
        for (int y = 0; y < n; ++y) dst[y] = src[y];
      } else {
        for (int y = 0; y < n; ++y) dst[y] = src[m - y];
      }
    }
    return;
  }
  // out[x][y] = block[x0 + sxPerY y][y0 + syPerX x]: the tile's source columns first.
  const std::uint8_t* cols[kTurnTile];
  for (int yt = 0; yt < n; yt += kTurnTile) {
    const int count = std::min(kTurnTile, n - yt);
    for (int j = 0; j < count; ++j) cols[j] = block[x0 + sxPerY * (yt + j)];
    for (int x = 0; x < n; ++x) {
      std::uint8_t* dst = out[x] + yt;
      const int sy = y0 + syPerX * x;
      for (int j = 0; j < count; ++j) dst[j] = cols[j][sy];
    }
  }
}

DIMatrix TransformBlock(const DIMatrix& block, std::uint8_t k) {
  DIMatrix out;
  TransformBlock(block, k, out);
  return out;
}

float BlockSum(const DIMatrix& block) {
  const int n = block.Side();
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
    for (int j = 0; j < n; ++j) total += static_cast<float>(col[j] * col[j]);
  }
  return total;
}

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
