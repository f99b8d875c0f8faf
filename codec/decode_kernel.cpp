// The decoder's inner loop: one record's shrink, isometry and grey map fused, tile by tile.
#include "codec/decode_kernel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codec/decoder.h"

namespace fic {
namespace {

// A tile of 64 x 64 shrunk pixels keeps the 128 source columns it reads and the 64 target
// columns it writes in the first-level cache, also for the isometries that write across.
constexpr int kTile = kDecodeTile;

// Where isometry k puts shrunk pixel (sx, sy) of a block of side m + 1: u and v follow sx and
// sy (or sy and sx when it transposes), each possibly mirrored to m - value. Read off the
// table of IsometrySource.
struct IsometryShape {
  bool Transposes = false;
  bool MirrorU = false;
  bool MirrorV = false;
};

IsometryShape ShapeOf(std::uint8_t k) {
  switch (k) {
    case 2: return {false, true, false};
    case 3: return {false, false, true};
    case 7: return {false, true, true};
    case 4: return {true, false, false};
    case 5: return {true, true, true};
    case 6: return {true, false, true};
    case 8: return {true, true, false};
    default: return {false, false, false};
  }
}

#if defined(__x86_64__)
// Sixty-four lookups in three instructions: the two halves of the table are each 128 bytes,
// picked by the low seven bits of the index, and its top bit chooses between them.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void MapThroughTableVbmi(
    const std::uint8_t* table, std::uint8_t* values, int count) {
  const __m512i t0 = _mm512_loadu_si512(table);
  const __m512i t1 = _mm512_loadu_si512(table + 64);
  const __m512i t2 = _mm512_loadu_si512(table + 128);
  const __m512i t3 = _mm512_loadu_si512(table + 192);
  for (int j = 0; j < count; j += 64) {
    const int left = count - j;
    const __mmask64 lanes = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i x = _mm512_maskz_loadu_epi8(lanes, values + j);
    const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
    _mm512_mask_storeu_epi8(values + j, lanes, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
  }
}

// to[count - 1 - j] = from[j], sixty-four bytes at a time.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void CopyReversedVbmi(
    const std::uint8_t* from, std::uint8_t* to, int count) {
  const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                                       46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30,
                                       29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                       12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (int j = 0; j < count; j += 64) {
    const int n = std::min(64, count - j);
    const __mmask64 lanes = n == 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1;
    const __m512i x = _mm512_maskz_loadu_epi8(lanes, from + j);
    const __m512i reversed =
        _mm512_maskz_permutexvar_epi8(lanes, _mm512_sub_epi8(_mm512_set1_epi8(static_cast<char>(n - 1)), iota), x);
    _mm512_mask_storeu_epi8(to + (count - j - n), lanes, reversed);
  }
}
#endif

using MapFn = void (*)(const std::uint8_t*, std::uint8_t*, int);
using ReverseFn = void (*)(const std::uint8_t*, std::uint8_t*, int);

void CopyReversedPlain(const std::uint8_t* from, std::uint8_t* to, int count) {
  for (int j = 0; j < count; ++j) to[count - 1 - j] = from[j];
}

bool HaveVbmi() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#else
  return false;
#endif
}

void CopyReversed(const std::uint8_t* from, std::uint8_t* to, int count) {
#if defined(__x86_64__)
  static const ReverseFn reverse = HaveVbmi() ? CopyReversedVbmi : CopyReversedPlain;
#else
  static const ReverseFn reverse = CopyReversedPlain;
#endif
  reverse(from, to, count);
}

MapFn ChooseMap() {
#if defined(__x86_64__)
  if (HaveVbmi()) return MapThroughTableVbmi;
#endif
  return MapThroughTablePlain;
}

// to[j * kTile + i] = from[i * kTile + j] for i < rows, j < columns.
void TransposeTile(const std::uint8_t* from, std::uint8_t* to, int rows, int columns) {
  int ib = 0;
#if defined(__SSE2__)
  // Squares of 16 x 16: four rounds of interleaving row k with row k + 8 turn a square over.
  for (; ib + 16 <= rows; ib += 16) {
    int jb = 0;
    for (; jb + 16 <= columns; jb += 16) {
      __m128i x[16], y[16];
      for (int k = 0; k < 16; ++k) {
        x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + (ib + k) * kTile + jb));
      }
      for (int round = 0; round < 4; ++round) {
        for (int k = 0; k < 8; ++k) {
          y[2 * k] = _mm_unpacklo_epi8(x[k], x[k + 8]);
          y[2 * k + 1] = _mm_unpackhi_epi8(x[k], x[k + 8]);
        }
        for (int k = 0; k < 16; ++k) x[k] = y[k];
      }
      for (int k = 0; k < 16; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (jb + k) * kTile + ib), x[k]);
      }
    }
    for (int i = ib; i < ib + 16; ++i) {
      for (int j = jb; j < columns; ++j) to[j * kTile + i] = from[i * kTile + j];
    }
  }
#endif
  for (int i = ib; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) to[j * kTile + i] = from[i * kTile + j];
  }
}

}  // namespace

void MapThroughTablePlain(const std::uint8_t* table, std::uint8_t* values, int count) {
  for (int j = 0; j < count; ++j) values[j] = table[values[j]];
}

void MapThroughTable(const std::uint8_t* table, std::uint8_t* values, int count) {
  static const MapFn map = ChooseMap();
  map(table, values, count);
}

void BuildGreyTable(float S, float O, std::uint8_t* table) {
  for (int d = 0; d < 256; ++d) table[d] = DecodedPixel(static_cast<std::uint8_t>(d), S, O);
}

void ShrinkColumnPair(const std::uint8_t* c0, const std::uint8_t* c1, int count, std::uint8_t* out) {
  int j = 0;
#if defined(__SSE2__)
  // Sixteen outputs at a time in 16-bit lanes: four bytes sum to at most 1020, so nothing
  // overflows and the shift is the same floor of the mean.
  const __m128i low = _mm_set1_epi16(0x00FF);
  auto pairs = [&](__m128i v) { return _mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8)); };
  for (; j + 16 <= count; j += 16) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + 2 * j));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c0 + 2 * j + 16));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + 2 * j));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c1 + 2 * j + 16));
    const __m128i s0 = _mm_srli_epi16(_mm_add_epi16(pairs(a0), pairs(b0)), 2);
    const __m128i s1 = _mm_srli_epi16(_mm_add_epi16(pairs(a1), pairs(b1)), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(s0, s1));
  }
#endif
  for (; j < count; ++j) {
    const unsigned sum = c0[2 * j] + c1[2 * j] + c0[2 * j + 1] + c1[2 * j + 1];
    out[j] = static_cast<std::uint8_t>(sum >> 2);
  }
}

void DecodeBlockColumns(const DecodeBlock& b, int columnBegin, int columnEnd,
                        const std::uint8_t* src, std::uint8_t* dst, int planeSide) {
  const int n = b.Side;
  const int m = n - 1;
  const std::size_t side = static_cast<std::size_t>(planeSide);
  std::uint8_t own[256];
  const std::uint8_t* table = b.Table;
  // A table costs 256 evaluations of the formula; fewer pixels are mapped one by one.
  if (table == nullptr && static_cast<std::int64_t>(columnEnd - columnBegin) * n >= 256) {
    BuildGreyTable(b.S, b.O, own);
    table = own;
  }
  const IsometryShape shape = ShapeOf(b.Transform);
  alignas(64) std::uint8_t tile[kTile * kTile];
  alignas(64) std::uint8_t turned[kTile * kTile];  // the tile transposed, for isometries 4, 5, 6, 8

  for (int i0 = columnBegin; i0 < columnEnd; i0 += kTile) {
    const int ti = std::min(kTile, columnEnd - i0);
    for (int j0 = 0; j0 < n; j0 += kTile) {
      const int tj = std::min(kTile, n - j0);
      // tile[i][j]: the mapped value of shrunk pixel (i0 + i, j0 + j).
      for (int i = 0; i < ti; ++i) {
        const std::uint8_t* c0 =
            src + static_cast<std::size_t>(b.DomainX + 2 * (i0 + i)) * side + b.DomainY + 2 * j0;
        std::uint8_t* row = tile + i * kTile;
        // The tile below reads these columns on: its lines are asked for now, since 128
        // columns a plane's width apart are more streams than the processor follows alone.
        // Only addresses inside the domain block are formed.
        if (const int below = std::min(kTile, n - j0 - kTile); below > 0) {
          for (int line = 0; line < 2 * below; line += 64) {
            __builtin_prefetch(c0 + 2 * kTile + line);
            __builtin_prefetch(c0 + side + 2 * kTile + line);
          }
        }
        ShrinkColumnPair(c0, c0 + side, tj, row);
        if (table != nullptr) {
          MapThroughTable(table, row, tj);
        } else {
          for (int j = 0; j < tj; ++j) row[j] = DecodedPixel(row[j], b.S, b.O);
        }
      }
      if (!shape.Transposes) {
        for (int i = 0; i < ti; ++i) {
          const int u = shape.MirrorU ? m - (i0 + i) : i0 + i;
          std::uint8_t* column = dst + static_cast<std::size_t>(b.RangeX + u) * side + b.RangeY;
          const std::uint8_t* row = tile + i * kTile;
          if (!shape.MirrorV) {
            std::memcpy(column + j0, row, static_cast<std::size_t>(tj));
          } else {
            CopyReversed(row, column + (m - j0 - tj + 1), tj);
          }
        }
      } else {
        TransposeTile(tile, turned, ti, tj);
        for (int j = 0; j < tj; ++j) {
          const int u = shape.MirrorU ? m - (j0 + j) : j0 + j;
          std::uint8_t* column = dst + static_cast<std::size_t>(b.RangeX + u) * side + b.RangeY;
          const std::uint8_t* row = turned + j * kTile;
          if (!shape.MirrorV) {
            std::memcpy(column + i0, row, static_cast<std::size_t>(ti));
          } else {
            CopyReversed(row, column + (m - i0 - ti + 1), ti);
          }
        }
      }
    }
  }
}

}  // namespace fic
