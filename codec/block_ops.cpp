// Pixel-level block primitives shared by the encoder and the decoder.
#include "codec/block_ops.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The four bits of an index in reverse order.
constexpr int kReversed4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// Sixteen rows of sixteen bytes, row r held at rows[kReversed4[r]], transposed: afterwards the
// column c of the rows is at rows[kReversed4[c]]. One round interleaves the bytes of rows 2i and
// 2i + 1 into rows i (low halves) and i + 8 (high halves), which takes an element at row bits
// (r3 r2 r1 r0) and column bits (c3 c2 c1 c0) to row (c3 r3 r2 r1) and column (c2 c1 c0 r0);
// four rounds give row (c0 c1 c2 c3) and column (r0 r1 r2 r3), the transpose with both indices
// reversed, which the reversed slots undo.
inline void Transpose16(__m128i* rows) {
  for (int round = 0; round < 4; ++round) {
    __m128i next[16];
    for (int i = 0; i < 8; ++i) {
      next[i] = _mm_unpacklo_epi8(rows[2 * i], rows[2 * i + 1]);
      next[i + 8] = _mm_unpackhi_epi8(rows[2 * i], rows[2 * i + 1]);
    }
    for (int i = 0; i < 16; ++i) rows[i] = next[i];
  }
}
#endif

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
      if (syPerY == 1) {
        std::copy(src, src + n, out[x]);
      } else {
        std::reverse_copy(src, src + n, out[x]);
      }
    }
    return;
  }
  // out[x][y] = block[x0 + sxPerY y][y0 + syPerX x].
  const auto turnPixels = [&](int xBegin, int xEnd, int yBegin, int yEnd) {
    const std::uint8_t* cols[kTurnTile];
    for (int yt = yBegin; yt < yEnd; yt += kTurnTile) {
      const int count = std::min(kTurnTile, yEnd - yt);
      for (int j = 0; j < count; ++j) cols[j] = block[x0 + sxPerY * (yt + j)];
      for (int x = xBegin; x < xEnd; ++x) {
        std::uint8_t* dst = out[x] + yt;
        const int sy = y0 + syPerX * x;
        for (int j = 0; j < count; ++j) dst[j] = cols[j][sy];
      }
    }
  };
#if defined(__SSE2__)
  // Squares of 16 x 16: sixteen source columns' bytes for sixteen x at once, transposed in the
  // registers; the strips past the last whole square go pixel by pixel.
  const int whole = n / 16 * 16;
  for (int yt = 0; yt < whole; yt += 16) {
    const std::uint8_t* cols[16];
    for (int j = 0; j < 16; ++j) cols[j] = block[x0 + sxPerY * (yt + j)];
    for (int xt = 0; xt < whole; xt += 16) {
      // Byte i of each load is the pixel of x = xt + i, or xt + 15 - i where sy runs backwards.
      const int first = syPerX == 1 ? y0 + xt : y0 - xt - 15;
      __m128i rows[16];
      for (int j = 0; j < 16; ++j) {
        rows[kReversed4[j]] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols[j] + first));
      }
      Transpose16(rows);
      for (int i = 0; i < 16; ++i) {
        const int x = syPerX == 1 ? xt + i : xt + 15 - i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[x] + yt), rows[kReversed4[i]]);
      }
    }
  }
  turnPixels(0, n, whole, n);
  turnPixels(whole, n, 0, whole);
#else
  turnPixels(0, n, 0, n);
#endif
}

DIMatrix TransformBlock(const DIMatrix& block, std::uint8_t k) {
  DIMatrix out;
  TransformBlock(block, k, out);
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
