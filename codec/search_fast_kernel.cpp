// Inner loops of the fast domain search. Every lane is one domain start and adds its own terms
// in the reference order, so vectorising across lanes never reorders a float sum; the integer
// sums are exact, so their order is free.
#include "codec/search_fast_kernel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec/block_ops.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

// The vector helpers are always inlined, so no vector value crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace fic::fast {

namespace {

typedef float V8 __attribute__((vector_size(32)));

#define FIC_INLINE inline __attribute__((always_inline))

typedef unsigned char V8b __attribute__((vector_size(8)));
typedef int V8i __attribute__((vector_size(32)));

// Eight bytes widened to eight floats, for the portable loops; the vector kernels below widen
// with their own instructions (the compilers widen vectors of bytes one lane at a time).
FIC_INLINE V8 LoadBytes(const std::uint8_t* p) {
  V8b b;
  std::memcpy(&b, p, sizeof b);
  return __builtin_convertvector(__builtin_convertvector(b, V8i), V8);
}

template <typename V>
FIC_INLINE void Store(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// Products of two bytes are exact in float, so each lane adds exactly the reference's terms.
// The loop waits on the additions, so K units at once give K times the independent chains for
// about the time of one. A unit is an isometry and half a row: its own base and offsets.
template <int K>
void DotSome(const std::uint8_t* const* base, const int* const* off, const float* r, int n, float* const* out) {
  constexpr int C = kGroupLanes / 8;
  V8 a[K][C] = {};
  for (int t = 0; t < n; ++t) {
    const float rv = r[t];
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      const std::uint8_t* p = base[k] + off[k][t];
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) a[k][c] += rv * LoadBytes(p + 8 * c);
    }
  }
  for (int k = 0; k < K; ++k) {
    for (int c = 0; c < C; ++c) Store(out[k] + 8 * c, a[k][c]);
  }
}

// The sums of K units at once (see DotSome), one loop for each width of vector.
using DotGroup = void (*)(const std::uint8_t* const* base, const int* const* off, const float* r, int n,
                          float* const* out);
struct DotGroups {
  DotGroup Four, Two, One;
  DotGroup Eight = nullptr;  // where the vectors have registers for eight units
  // Where set: K isometries whose whole rows are needed, both halves from one offset per term
  // (base[k] is the row's; eight half rows each with a base and offsets of its own took more
  // registers than there are, and a third longer on smooth blocks of 512).
  DotGroup RowsFour = nullptr, RowsTwo = nullptr, RowsOne = nullptr;
};

// The units of the rows (see DotRow), eight, four, two or one at a time; whole rows first where
// the groups take them.
void DotWhich(const DotGroups& groups, const DotRow* rows, int count, const int* const off[8], const float* r,
              int n) {
  const std::uint8_t* bases[kMostDotRows * 16];
  const int* offs[kMostDotRows * 16];
  float* outs[kMostDotRows * 16];
  unsigned which[kMostDotRows];
  int units = 0;
  for (int j = 0; j < count; ++j) which[j] = rows[j].Which;
  if (groups.RowsOne != nullptr) {
    for (int j = 0; j < count; ++j) {
      for (int k = 0; k < 8; ++k) {
        if (((which[j] >> (2 * k)) & 3u) != 3u) continue;
        which[j] &= ~(3u << (2 * k));
        bases[units] = rows[j].Base;
        offs[units] = off[k];
        outs[units++] = rows[j].Out + k * kLanes;
      }
    }
    int i = 0;
    for (; i + 4 <= units; i += 4) groups.RowsFour(bases + i, offs + i, r, n, outs + i);
    for (; i + 2 <= units; i += 2) groups.RowsTwo(bases + i, offs + i, r, n, outs + i);
    for (; i < units; ++i) groups.RowsOne(bases + i, offs + i, r, n, outs + i);
    units = 0;
  }
  for (int j = 0; j < count; ++j) {
    for (int u = 0; u < 16; ++u) {
      if ((which[j] >> u) & 1u) {
        bases[units] = rows[j].Base + (u % 2) * kGroupLanes;
        offs[units] = off[u / 2];
        outs[units++] = rows[j].Out + (u / 2) * kLanes + (u % 2) * kGroupLanes;
      }
    }
  }
  int i = 0;
  for (; groups.Eight != nullptr && i + 8 <= units; i += 8) groups.Eight(bases + i, offs + i, r, n, outs + i);
  for (; i + 4 <= units; i += 4) groups.Four(bases + i, offs + i, r, n, outs + i);
  for (; i + 2 <= units; i += 2) groups.Two(bases + i, offs + i, r, n, outs + i);
  for (; i < units; ++i) groups.One(bases + i, offs + i, r, n, outs + i);
}

// One row of kLanes starts; without WithSum only the squares.
template <bool WithSum>
FIC_INLINE void SumsRow(const std::uint8_t* base, const int* off, int n, float* sum, float* sum2) {
  constexpr int C = kLanes / 8;
  V8 s1[C] = {}, s2[C] = {};
  for (int t = 0; t < n; ++t) {
    const std::uint8_t* p = base + off[t];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
      const V8 v = LoadBytes(p + 8 * c);
      if (WithSum) s1[c] += v;
      s2[c] += v * v;
    }
  }
  for (int c = 0; c < C; ++c) {
    if (WithSum) Store(sum + 8 * c, s1[c]);
    Store(sum2 + 8 * c, s2[c]);
  }
}

typedef double V4d __attribute__((vector_size(32)));
typedef long long V4l __attribute__((vector_size(32)));
typedef int V4i __attribute__((vector_size(16)));
typedef float V4f __attribute__((vector_size(16)));

FIC_INLINE V4d Load4(const double* p) {
  V4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// The pruning test as one integer threshold per start. With a = |num| the lower bound
// QLow - a^2/Den (1 + 2^-45) - Slack (1 + a/Den (1 + 2^-20))^2 falls as a grows; for
// a <= kScaleCap Den the last term is at most Slack (1 + kScaleCap (1 + 2^-20))^2, so the bound
// reaches Threshold whenever also a <= sqrt(Den (QLow - that - Threshold) / (1 + 2^-45)) = Nmax
// (taken a little short). A candidate then cannot matter when num <= Nmax (either |num| <= Nmax,
// or num < 0 and s < 0), that is when the float sumRD < v = (sumR sumD + Nmax) / n2 (taken 2^-40
// short for the double roundings). The float sum is at most the exact one over Down, so an exact
// sum below v Down cannot matter either. Raw is compared with that (a further 2^-22 short) less
// 128 sumD, less kLimitRounding for the double roundings, rounded up: an integer Raw below the
// result lies below the exact limit too.
PruneFactors MakePruneFactors(const PruneBound& a) {
  constexpr double kScaleCap = 256.0;
  constexpr double kLower30 = 1.0 - kTermMargin;
  constexpr double kLower40 = 1.0 - kSumMargin;
  const double capTerm = a.Slack * ((1.0 + kScaleCap * (1.0 + kScaleSpread)) * (1.0 + kScaleCap * (1.0 + kScaleSpread)));
  const double c1 = a.QLow - capTerm - a.Threshold -
                    (std::fabs(a.QLow) + capTerm + a.Threshold) * kConstantMargin;
  // Negative (no bound pruning) also when Threshold is infinite.
  const double rootC = c1 >= 0.0 ? std::sqrt(c1 / (1.0 + kQuotientMargin)) * (1.0 - kRootMargin) : 0.0;
  const double scale = (1.0 / a.N2) * kLower40 * a.Down * (1.0 - kIntegerMargin);
  const double alpha = a.SumR * scale - 128.0;
  const double byRoot = rootC * kLower30 * scale;
  const double byCap = kScaleCap * kLower30 * scale;
  return {alpha, byRoot, byCap, a.SumR * scale};
}

namespace {

// The integer threshold of each lane.
FIC_INLINE void Limits(const PruneArgs& a, int* h) {
  const double alpha = a.Factors.Alpha, byRoot = a.Factors.ByRoot, byCap = a.Factors.ByCap;
  const V4d lowest = {-0x1p31, -0x1p31, -0x1p31, -0x1p31};
  const V4d highest = {0x1p31 - 1.0, 0x1p31 - 1.0, 0x1p31 - 1.0, 0x1p31 - 1.0};
  for (int l = 0; l < kLanes; l += 4) {
    const V4d den = Load4(a.Den + l);
    const V4d r = byRoot * Load4(a.SqrtDen + l);
    const V4d c = byCap * den;
    V4d t = Load4(a.SumD + l) * alpha + (r < c ? r : c) - kLimitRounding;
    t = t < highest ? t : highest;
    t = den > 0.0 && t > lowest ? t : lowest;  // where Den < 0 every candidate is needed
    // Rounded up: truncated, and one more where that fell below.
    V4i ti = __builtin_convertvector(t, V4i);
    ti -= __builtin_convertvector(__builtin_convertvector(ti, V4d) < t, V4i);
    std::memcpy(h + l, &ti, sizeof ti);
  }
}

// A candidate could pass when Raw + add >= h, add being at most what the tail adds: so when
// Raw >= h - add, taken down past its rounding and clamped to the 32-bit range (every Raw lies
// strictly inside it). Truncation leaves that at most the least integer above it.
FIC_INLINE bool ReachesImpl(const PruneArgs& a, const TailArgs& t, std::uint32_t* left) {
  alignas(32) int h[kLanes];
  Limits(a, h);
  const V4d lowest = {-0x1p31, -0x1p31, -0x1p31, -0x1p31};
  const V4d highest = {0x1p31 - 1.0, 0x1p31 - 1.0, 0x1p31 - 1.0, 0x1p31 - 1.0};
  alignas(32) int cut[4][kLanes];
  for (int l = 0; l < kLanes; l += 4) {
    V4f sf, rf;
    V4i hi;
    std::memcpy(&sf, t.SumD + l, sizeof sf);
    std::memcpy(&rf, t.RootD + l, sizeof rf);
    std::memcpy(&hi, h + l, sizeof hi);
    const V4d sd = __builtin_convertvector(sf, V4d), rd = __builtin_convertvector(rf, V4d);
    const V4d hd = __builtin_convertvector(hi, V4d) - 2.0;
    for (int g = 0; g < 4; ++g) {
      V4d c = hd - t.A[g] * sd - t.B[g] * rd;
      c = c < highest ? c : highest;
      c = c > lowest ? c : lowest;
      const V4i ci = __builtin_convertvector(c, V4i);
      std::memcpy(cut[g] + l, &ci, sizeof ci);
    }
  }
  const V8i laneBit = {1, 2, 4, 8, 16, 32, 64, 128};
  std::uint32_t any = 0;
  for (int k = 0; k < 8; ++k) {
    left[k] = 0;
    if (t.Keep[k] == 0) continue;
    const int* c = cut[t.Group[k]];
    V8i acc = {};
    for (int g = 0; g < kLanes / 8; ++g) {
      V8i v, lim;
      std::memcpy(&v, a.Raw + k * kLanes + 8 * g, sizeof v);
      std::memcpy(&lim, c + 8 * g, sizeof lim);
      acc |= ((v >= lim) & laneBit) << (8 * g);
    }
    left[k] = t.Keep[k] & static_cast<std::uint32_t>(acc[0] | acc[1] | acc[2] | acc[3] | acc[4] | acc[5] |
                                                     acc[6] | acc[7]);
    any |= left[k];
  }
  return any != 0;
}

FIC_INLINE void PruneImpl(const PruneArgs& a, std::uint32_t* need) {
  alignas(32) int h[kLanes];
  Limits(a, h);
  V8i lim[kLanes / 8];
  std::memcpy(lim, h, sizeof lim);
  // Most rows have no candidate left: test the largest sum of each start first.
  V8i top[kLanes / 8];
  std::memcpy(top, a.Raw, sizeof top);
  for (int k = 1; k < 8; ++k) {
    for (int g = 0; g < kLanes / 8; ++g) {
      V8i v;
      std::memcpy(&v, a.Raw + k * kLanes + 8 * g, sizeof v);
      top[g] = v > top[g] ? v : top[g];
    }
  }
  const V8i any = (top[0] >= lim[0]) | (top[1] >= lim[1]) | (top[2] >= lim[2]) | (top[3] >= lim[3]);
  long long words[4];
  std::memcpy(words, &any, sizeof words);
  if ((words[0] | words[1] | words[2] | words[3]) == 0) {
    for (int k = 0; k < 8; ++k) need[k] = 0;
    return;
  }
  const V8i laneBit = {1, 2, 4, 8, 16, 32, 64, 128};
  for (int k = 0; k < 8; ++k) {
    const std::int32_t* rd = a.Raw + k * kLanes;
    V8i acc = {};
    for (int g = 0; g < kLanes / 8; ++g) {
      V8i v;
      std::memcpy(&v, rd + 8 * g, sizeof v);
      acc |= ((v >= lim[g]) & laneBit) << (8 * g);
    }
    need[k] = static_cast<std::uint32_t>(acc[0] | acc[1] | acc[2] | acc[3] | acc[4] | acc[5] |
                                         acc[6] | acc[7]);
  }
}

typedef unsigned V8u __attribute__((vector_size(32)));

FIC_INLINE V8u LoadWords(const std::uint32_t* p) {
  V8u v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

FIC_INLINE unsigned SignedByte(std::uint32_t word, int e) {
  return static_cast<unsigned>(static_cast<int>(static_cast<std::int8_t>(word >> (8 * e))));
}

// Unsigned lanes wrap, so the sum comes out right whatever the order of the signed terms.
void IntDot8Plain(const IntDotArgs& a, std::int32_t* out) {
  for (int k = 0; k < 8; ++k) {
    V8u acc[kLanes / 8] = {};
    for (int q = 0; q < a.Quads; ++q) {
      const std::uint32_t c = a.W[q * 8 + k];
      const unsigned c0 = SignedByte(c, 0), c1 = SignedByte(c, 1), c2 = SignedByte(c, 2),
                     c3 = SignedByte(c, 3);
      const std::uint32_t* p = a.Base + a.Off[q];
      for (int g = 0; g < kLanes / 8; ++g) {
        const V8u v = LoadWords(p + 8 * g);
        acc[g] += (v & 255u) * c0 + ((v >> 8) & 255u) * c1 + ((v >> 16) & 255u) * c2 + (v >> 24) * c3;
      }
    }
    std::memcpy(out + k * kLanes, acc, sizeof acc);
  }
}

// The portable loops form the whole row.
void IntDotSomePlain(const IntDotArgs& a, unsigned, std::int32_t* out) { IntDot8Plain(a, out); }

FIC_INLINE std::int32_t SignedHalf(std::uint32_t word, int e) {
  return static_cast<std::int16_t>(word >> (16 * e));
}

FIC_INLINE std::int32_t HalvesDot(std::uint32_t v, std::uint32_t c) {
  return SignedHalf(v, 0) * SignedHalf(c, 0) + SignedHalf(v, 1) * SignedHalf(c, 1);
}

std::uint32_t PairBoundPlain(const IntDotArgs& a, const std::int32_t* cut, std::uint32_t* keep) {
  std::uint32_t any = 0;
  for (int k = 0; k < 8; ++k) {
    std::uint32_t bits = 0;
    for (int l = 0; l < kLanes; ++l) {
      std::int32_t acc = 0;
      for (int j = 0; j < a.ExtraWords; ++j) acc += HalvesDot(a.Extra[j][l], a.ExtraWeight[j]);
      for (int q = 0; q < a.Quads; ++q) {
        const std::uint32_t c = a.W[q * 8 + k];
        acc += HalvesDot(a.Base[a.Off[q] + l], c);
      }
      bits |= static_cast<std::uint32_t>(acc >= cut[l]) << l;
    }
    keep[k] &= bits;
    any |= keep[k];
  }
  return any;
}

void DotPlain(const DotRow* rows, int count, const int* const off[8], const float* r, int n) {
  DotWhich({&DotSome<4>, &DotSome<2>, &DotSome<1>}, rows, count, off, r, n);
}

void SumsPlain(const std::uint8_t* base, const int* off, int n, int rows, float* sum, float* sum2) {
  for (int row = 0; row < rows; ++row) {
    if (sum != nullptr) {
      SumsRow<true>(base + row * kLanes, off, n, sum + row * kLanes, sum2 + row * kLanes);
    } else {
      SumsRow<false>(base + row * kLanes, off, n, nullptr, sum2 + row * kLanes);
    }
  }
}

void PrunePlain(const PruneArgs& args, std::uint32_t* need) {
  PruneImpl(args, need);
}

bool ReachesPlain(const PruneArgs& args, const TailArgs& tail, std::uint32_t* left) {
  return ReachesImpl(args, tail, left);
}

#if defined(__x86_64__) || defined(__i386__)
#define FIC_HAVE_AVX2_BUILD 1

// The float sums of the 256-bit and 512-bit loops fuse each product into its addition. A product
// of two bytes is below 2^16 and exact in float, so the fused instruction rounds the same sum once,
// as the plain product and addition do: the bits are the same. (Apart, grey camera 2048 took a
// fifth longer with the 256-bit loops: one more instruction per eight terms.)
static_assert(255 * 255 < (1 << 24), "a product of two bytes is exact in float");

// Eight bytes to eight floats in two instructions.
__attribute__((target("avx2"))) FIC_INLINE __m256 Bytes8(const std::uint8_t* p) {
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

template <int K>
__attribute__((target("avx2,fma"))) void DotSomeAvx2(const std::uint8_t* const* base, const int* const* off,
                                                      const float* r, int n, float* const* out) {
  constexpr int C = kGroupLanes / 8;
  __m256 a[K][C];
  for (auto& row : a) {
    for (__m256& v : row) v = _mm256_setzero_ps();
  }
  for (int t = 0; t < n; ++t) {
    const __m256 rv = _mm256_set1_ps(r[t]);
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      const std::uint8_t* p = base[k] + off[k][t];
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) a[k][c] = _mm256_fmadd_ps(rv, Bytes8(p + 8 * c), a[k][c]);
    }
  }
  for (int k = 0; k < K; ++k) {
    for (int c = 0; c < C; ++c) _mm256_storeu_ps(out[k] + 8 * c, a[k][c]);
  }
}

__attribute__((target("avx2,fma"))) void DotAvx2(const DotRow* rows, int count, const int* const off[8],
                                                  const float* r, int n) {
  DotWhich({&DotSomeAvx2<4>, &DotSomeAvx2<2>, &DotSomeAvx2<1>}, rows, count, off, r, n);
}

// With 256-bit vectors one row already holds eight of the sixteen registers, so rows go one by
// one there.
__attribute__((target("avx2,fma"))) void SumsAvx2(const std::uint8_t* base, const int* off, int n, int rows,
                                                   float* sum, float* sum2) {
  constexpr int C = kLanes / 8;
  for (int row = 0; row < rows; ++row) {
    __m256 s1[C], s2[C];
    for (int c = 0; c < C; ++c) s1[c] = s2[c] = _mm256_setzero_ps();
    for (int t = 0; t < n; ++t) {
      const std::uint8_t* p = base + row * kLanes + off[t];
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) {
        const __m256 v = Bytes8(p + 8 * c);
        if (sum != nullptr) s1[c] = _mm256_add_ps(s1[c], v);
        s2[c] = _mm256_fmadd_ps(v, v, s2[c]);
      }
    }
    for (int c = 0; c < C; ++c) {
      if (sum != nullptr) _mm256_storeu_ps(sum + row * kLanes + 8 * c, s1[c]);
      _mm256_storeu_ps(sum2 + row * kLanes + 8 * c, s2[c]);
    }
  }
}

// GCC 12 takes the undefined pass-through operand inside these intrinsics for an uninitialised
// variable.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)  // a warning of GCC's alone
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f"))) FIC_INLINE __m512 Bytes16(const std::uint8_t* p) {
  return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

template <int K>
__attribute__((target("avx512f"))) void DotSomeAvx512(const std::uint8_t* const* base, const int* const* off,
                                                      const float* r, int n, float* const* out) {
  static_assert(kGroupLanes == 16, "one vector a unit");
  __m512 a[K];
  for (__m512& v : a) v = _mm512_setzero_ps();
  for (int t = 0; t < n; ++t) {
    const __m512 rv = _mm512_set1_ps(r[t]);
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) a[k] = _mm512_fmadd_ps(rv, Bytes16(base[k] + off[k][t]), a[k]);
  }
  for (int k = 0; k < K; ++k) _mm512_storeu_ps(out[k], a[k]);
}

// K whole rows (see DotGroups::RowsFour): two vectors per isometry, one offset.
template <int K>
__attribute__((target("avx512f"))) void DotRowsAvx512(const std::uint8_t* const* base, const int* const* off,
                                                      const float* r, int n, float* const* out) {
  static_assert(kLanes == 32, "two vectors a row");
  __m512 a[K][2];
  for (auto& pair : a) pair[0] = pair[1] = _mm512_setzero_ps();
  for (int t = 0; t < n; ++t) {
    const __m512 rv = _mm512_set1_ps(r[t]);
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      const std::uint8_t* p = base[k] + off[k][t];
      a[k][0] = _mm512_fmadd_ps(rv, Bytes16(p), a[k][0]);
      a[k][1] = _mm512_fmadd_ps(rv, Bytes16(p + 16), a[k][1]);
    }
  }
  for (int k = 0; k < K; ++k) {
    _mm512_storeu_ps(out[k], a[k][0]);
    _mm512_storeu_ps(out[k] + 16, a[k][1]);
  }
}

__attribute__((target("avx512f"))) void DotAvx512(const DotRow* rows, int count, const int* const off[8],
                                                   const float* r, int n) {
  DotWhich({&DotSomeAvx512<4>, &DotSomeAvx512<2>, &DotSomeAvx512<1>, &DotSomeAvx512<8>, &DotRowsAvx512<4>,
            &DotRowsAvx512<2>, &DotRowsAvx512<1>},
           rows, count, off, r, n);
}

// Rows rows of kLanes starts at once: a lane's sum waits on each addition, and two rows keep
// twice as many of them under way (a quarter faster at sides 128 to 1024).
template <int Rows, bool WithSum>
__attribute__((target("avx512f"))) void SumsRowsAvx512(const std::uint8_t* base, const int* off, int n, float* sum,
                                                       float* sum2) {
  constexpr int C = Rows * kLanes / 16;
  __m512 s1[C], s2[C];
  for (int c = 0; c < C; ++c) s1[c] = s2[c] = _mm512_setzero_ps();
  for (int t = 0; t < n; ++t) {
    const std::uint8_t* p = base + off[t];
#pragma GCC unroll 8
    for (int c = 0; c < C; ++c) {
      const __m512 v = Bytes16(p + 16 * c);
      if (WithSum) s1[c] = _mm512_add_ps(s1[c], v);
      s2[c] = _mm512_fmadd_ps(v, v, s2[c]);
    }
  }
  for (int c = 0; c < C; ++c) {
    if (WithSum) _mm512_storeu_ps(sum + 16 * c, s1[c]);
    _mm512_storeu_ps(sum2 + 16 * c, s2[c]);
  }
}

__attribute__((target("avx512f"))) void SumsAvx512(const std::uint8_t* base, const int* off, int n, int rows,
                                                    float* sum, float* sum2) {
  static_assert(kSumRows == 2, "rows go one or two at a time");
  if (sum == nullptr) {
    if (rows == 2) return SumsRowsAvx512<2, false>(base, off, n, sum, sum2);
    return SumsRowsAvx512<1, false>(base, off, n, sum, sum2);
  }
  if (rows == 2) return SumsRowsAvx512<2, true>(base, off, n, sum, sum2);
  SumsRowsAvx512<1, true>(base, off, n, sum, sum2);
}
#pragma GCC diagnostic pop

// The weights' signed bytes as the 16-bit halves that meet the even and the odd domain bytes of
// a word: split once a call into `split` ([Quads][8][2]), not once for each of its four passes.
__attribute__((target("avx2"))) void SplitWeights(const IntDotArgs& a, std::uint32_t* split) {
  // Eight weights a word: one vector each.
  for (int q = 0; q < a.Quads; ++q) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.W + 8 * q));
    const __m256i even = _mm256_srai_epi16(_mm256_slli_epi16(c, 8), 8), odd = _mm256_srai_epi16(c, 8);
    // The unpacks interleave within each 128-bit lane: weights 0, 1, 4, 5 and 2, 3, 6, 7.
    const __m256i low = _mm256_unpacklo_epi32(even, odd), high = _mm256_unpackhi_epi32(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(split + 16 * q), _mm256_permute2x128_si256(low, high, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(split + 16 * q + 8), _mm256_permute2x128_si256(low, high, 0x31));
  }
}

// Eight lanes at a time: one load of domain words serves all eight isometries, whose sums
// are independent. Each word holds four bytes of the domain: the even and the odd bytes each
// make 16-bit pairs for one multiply-add.
__attribute__((target("avx2"))) void IntDot8Avx2(const IntDotArgs& a, std::int32_t* out) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  thread_local std::vector<std::uint32_t> split;
  split.resize(static_cast<std::size_t>(a.Quads) * 16);
  SplitWeights(a, split.data());
  for (int g = 0; g < kLanes / 8; ++g) {
    __m256i acc[8];
    for (__m256i& v : acc) v = _mm256_setzero_si256();
    for (int q = 0; q < a.Quads; ++q) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.Base + a.Off[q] + 8 * g));
      const __m256i even = _mm256_and_si256(d, lowBytes);
      const __m256i odd = _mm256_srli_epi16(d, 8);
      const int* w = reinterpret_cast<const int*>(split.data()) + 16 * q;
      for (int k = 0; k < 8; ++k) {
        acc[k] = _mm256_add_epi32(acc[k], _mm256_add_epi32(_mm256_madd_epi16(even, _mm256_set1_epi32(w[2 * k])),
                                                           _mm256_madd_epi16(odd, _mm256_set1_epi32(w[2 * k + 1]))));
      }
    }
    for (int k = 0; k < 8; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * kLanes + 8 * g), acc[k]);
    }
  }
}

// Unsigned domain bytes times signed weights, four products and the sum in one instruction,
// without saturation.
__attribute__((target("avx2,avxvnni"))) void IntDot8Vnni(const IntDotArgs& a, std::int32_t* out) {
  for (int g = 0; g < kLanes / 8; ++g) {
    __m256i acc[8];
    for (__m256i& v : acc) v = _mm256_setzero_si256();
    for (int q = 0; q < a.Quads; ++q) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.Base + a.Off[q] + 8 * g));
      const std::uint32_t* w = a.W + 8 * q;
      for (int k = 0; k < 8; ++k) {
        acc[k] = _mm256_dpbusd_avx_epi32(acc[k], d, _mm256_set1_epi32(static_cast<int>(w[k])));
      }
    }
    for (int k = 0; k < 8; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * kLanes + 8 * g), acc[k]);
    }
  }
}

std::uint32_t PairBoundMirrorPlain(const MirrorArgs& a, const std::int32_t* cut, std::uint32_t* keep) {
  return PairBoundPlain(a.Dots, cut, keep);
}

// The lanes kept in any keep[k]. keep[] was mostly just stored a word at a time: read back wider,
// as GCC vectorizes this loop, it would wait for the stores to reach the cache; the empty
// statement keeps the reads narrow.
FIC_INLINE std::uint32_t KeptLanes(const std::uint32_t* keep) {
  std::uint32_t kept = 0;
  for (int k = 0; k < 8; ++k) {
    std::uint32_t word = keep[k];
    __asm__("" : "+r"(word));
    kept |= word;
  }
  return kept;
}

// Moves a test's arguments on by r rows, in place.
FIC_INLINE void MoveRows(MirrorArgs& a, int r) {
  a.Dots.Base += r * kLanes;
  for (int j = 0; j < a.Dots.ExtraWords; ++j) a.Dots.Extra[j] += r * kLanes;
}

// The lanes of row r of a skip: every lane but in a last row cut short.
FIC_INLINE std::uint32_t SkipLanes(const SkipArgs& s, int r) {
  return r + 1 < s.Rows || s.LastLanes >= kLanes ? ~std::uint32_t{0} : (std::uint32_t{1} << s.LastLanes) - 1;
}

// A pair bound on row r of a skip's test: keep[k] &= what it leaves, with the flat lanes of the
// row dropped or kept as DropFlat says. Returns the lanes left in any keep[k].
template <std::uint32_t (*Bound)(const MirrorArgs&, const std::int32_t*, std::uint32_t*)>
std::uint32_t SkipTest(const SkipArgs& s, const MirrorArgs& test, std::int32_t cutValue, int r, std::uint32_t lanes,
                       std::uint32_t* keep) {
  std::int32_t cut[kLanes];
  for (std::int32_t& c : cut) c = cutValue;
  MirrorArgs row = test;
  MoveRows(row, r);
  // A flat domain's error does not depend on the domain: the bound drops it or it stays.
  const std::uint32_t flat = s.Flat[r];
  const std::uint32_t flatKept = s.DropFlat ? 0u : flat & keep[0] & lanes;
  std::uint32_t any = Bound(row, cut, keep);
  if (flat != 0) {
    any = 0;
    for (int k = 0; k < 8; ++k) {
      keep[k] = (keep[k] & ~flat) | flatKept;
      any |= keep[k];
    }
  }
  return any;
}

// SkipRows one row at a time through a pair bound.
template <std::uint32_t (*Bound)(const MirrorArgs&, const std::int32_t*, std::uint32_t*)>
SkipStop SkipRowsWith(const SkipArgs& s, std::uint32_t* keep) {
  for (int r = 0; r < s.Rows; ++r) {
    const std::uint32_t lanes = SkipLanes(s, r);
    for (int k = 0; k < 8; ++k) keep[k] = lanes;
    if (!(s.LeastRoot[r] >= s.Least)) return {r, 0};
    if (SkipTest<Bound>(s, s.Test, s.Cut, r, lanes, keep) == 0) continue;
    // A flat lane the bound keeps keeps the row whatever the second test says of the others.
    if (!s.HasSecond || ((s.Flat[r] & lanes) != 0 && !s.DropFlat)) return {r, 1};
    if (SkipTest<Bound>(s, s.Second, s.SecondCut, r, lanes, keep) != 0) return {r, 2};
  }
  return {s.Rows, 0};
}

SkipStop SkipRowsPlain(const SkipArgs& s, std::uint32_t* keep) { return SkipRowsWith<&PairBoundMirrorPlain>(s, keep); }

// With 256-bit vectors the groups save little: the whole row is formed, as in the portable loops.
__attribute__((target("avx2"))) void IntDotSomeAvx2(const IntDotArgs& a, unsigned, std::int32_t* out) {
  IntDot8Avx2(a, out);
}

__attribute__((target("avx2,avxvnni"))) void IntDotSomeVnni(const IntDotArgs& a, unsigned, std::int32_t* out) {
  IntDot8Vnni(a, out);
}

// Pairs of signed 16-bit halves: one multiply-add makes both products and their sum.
__attribute__((target("avx2"))) std::uint32_t PairBoundAvx2(const IntDotArgs& a, const std::int32_t* cut,
                                                            std::uint32_t* keep) {
  for (int g = 0; g < kLanes / 8; ++g) {
    __m256i acc[8];
    __m256i start = _mm256_setzero_si256();
    for (int j = 0; j < a.ExtraWords; ++j) {
      const auto* p = reinterpret_cast<const __m256i*>(a.Extra[j] + 8 * g);
      start = _mm256_add_epi32(start, _mm256_madd_epi16(_mm256_loadu_si256(p), _mm256_set1_epi32(static_cast<int>(a.ExtraWeight[j]))));
    }
    for (__m256i& v : acc) v = start;
    for (int q = 0; q < a.Quads; ++q) {
      const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.Base + a.Off[q] + 8 * g));
      for (int k = 0; k < 8; ++k) {
        acc[k] = _mm256_add_epi32(acc[k], _mm256_madd_epi16(d, _mm256_set1_epi32(static_cast<int>(a.W[8 * q + k]))));
      }
    }
    // acc >= cut as not (cut > acc), eight lanes to eight bits.
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cut + 8 * g));
    for (int k = 0; k < 8; ++k) {
      const auto below = static_cast<std::uint32_t>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(c, acc[k]))));
      keep[k] &= ~(below << (8 * g));
    }
  }
  std::uint32_t any = 0;
  for (int k = 0; k < 8; ++k) any |= keep[k];
  return any;
}

// acc += the two products of signed 16-bit halves of each word, modulo 2^32. With AVX-VNNI one
// instruction, written out because GCC and clang would need the function itself built for it,
// and the loops around it must also run without it; both forms wrap alike.
template <bool Vnni>
__attribute__((target("avx2"))) FIC_INLINE void MaddHalves(__m256i& acc, __m256i d, __m256i c) {
  if constexpr (Vnni) {
    __asm__("%{vex%} vpdpwssd %2, %1, %0" : "+x"(acc) : "x"(d), "x"(c));
  } else {
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(d, c));
  }
}

// Four times the cut less the start words' part, as MirrorCut4 of the 512-bit loops.
__attribute__((target("avx2"))) FIC_INLINE __m256i MirrorCut4Avx2(__m256i cut, __m256i extra) {
  __m256i t = _mm256_sub_epi32(cut, extra);
  const __m256i over = _mm256_and_si256(_mm256_xor_si256(cut, extra), _mm256_xor_si256(cut, t));
  const __m256i saturated = _mm256_xor_si256(_mm256_srai_epi32(cut, 31), _mm256_set1_epi32(0x7FFFFFFF));
  t = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(t), _mm256_castsi256_ps(saturated),
                                           _mm256_castsi256_ps(over)));
  t = _mm256_min_epi32(_mm256_max_epi32(t, _mm256_set1_epi32(-(1 << 29))), _mm256_set1_epi32((1 << 29) - 1));
  return _mm256_slli_epi32(t, 2);
}

// The four words of each group g < G^2 / 8 of a G x G grid, as the mirrors pair them (see
// MirrorHalves): word (a, c) and its images under the mirror of a, of b, and of both.
FIC_INLINE void MirrorGroupOffsets(const int* off, int G, int (*groupOff)[4]) {
  for (int g = 0; g < G * G / 8; ++g) {
    const int a = g / (G / 4), c = g % (G / 4);
    groupOff[g][0] = off[a * (G / 2) + c];
    groupOff[g][1] = off[(G - 1 - a) * (G / 2) + c];
    groupOff[g][2] = off[a * (G / 2) + G / 2 - 1 - c];
    groupOff[g][3] = off[(G - 1 - a) * (G / 2) + G / 2 - 1 - c];
  }
}

// The sign patterns (+, +) less the offset, (+, -), (-, +) and (-, -) of one group's four words
// (see MirrorHalves), eight lanes.
struct SkipGroup256 {
  __m256i PP, PM, MP, MM;
};

__attribute__((target("avx2"))) FIC_INLINE SkipGroup256 SkipGroupOf256(const std::uint32_t* base, const int* off,
                                                                      __m256i offset) {
  // Swaps the 16-bit halves of every word: the mirror of b does so to each word it moves.
  const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5,
                                        10, 11, 8, 9, 14, 15, 12, 13);
  const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + off[0]));
  const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + off[1]));
  const __m256i w2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + off[2]));
  const __m256i w3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + off[3]));
  const __m256i p1 = _mm256_add_epi16(w0, w1), m1 = _mm256_sub_epi16(w0, w1);
  const __m256i p2 = _mm256_shuffle_epi8(_mm256_add_epi16(w2, w3), swap);
  const __m256i m2 = _mm256_shuffle_epi8(_mm256_sub_epi16(w2, w3), swap);
  return {_mm256_sub_epi16(_mm256_add_epi16(p1, p2), offset), _mm256_sub_epi16(p1, p2), _mm256_add_epi16(m1, m2),
          _mm256_sub_epi16(m1, m2)};
}

// The sign patterns' sums of eight lanes (see MirrorHalves), named one by one so that they stay
// in registers.
struct MirrorPatterns256 {
  __m256i S0, S1, S2, S3, S4, S5, S6, S7;
};

// One group's patterns q times its weights w, added to the sums t.
template <bool Vnni>
__attribute__((target("avx2"))) FIC_INLINE void MirrorGroupDots256(MirrorPatterns256& t, const SkipGroup256& q,
                                                                  const int* w) {
  MaddHalves<Vnni>(t.S0, q.PP, _mm256_set1_epi32(w[0]));
  MaddHalves<Vnni>(t.S1, q.PM, _mm256_set1_epi32(w[1]));
  MaddHalves<Vnni>(t.S2, q.MP, _mm256_set1_epi32(w[2]));
  MaddHalves<Vnni>(t.S3, q.MM, _mm256_set1_epi32(w[3]));
  MaddHalves<Vnni>(t.S4, q.PP, _mm256_set1_epi32(w[4]));
  MaddHalves<Vnni>(t.S5, q.PM, _mm256_set1_epi32(w[5]));
  MaddHalves<Vnni>(t.S6, q.MP, _mm256_set1_epi32(w[6]));
  MaddHalves<Vnni>(t.S7, q.MM, _mm256_set1_epi32(w[7]));
}

// The start words' part of eight lanes' sums, `at` lanes on from their first.
__attribute__((target("avx2"))) FIC_INLINE __m256i StartWordsPart256(const IntDotArgs& d, int at) {
  __m256i extra = _mm256_setzero_si256();
  for (int j = 0; j < d.ExtraWords; ++j) {
    MaddHalves<false>(extra, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d.Extra[j] + at)),
                      _mm256_set1_epi32(static_cast<int>(d.ExtraWeight[j])));
  }
  return extra;
}

// The mirrored pair bound (see MirrorWeights and the 512-bit loops' MirrorHalves) eight lanes at a
// time: sixteen registers hold one group's eight sums and its words, so the lanes of a row go in
// four passes over the words, and those no keep[] asks for are left out.
template <int G, bool Vnni>
__attribute__((target("avx2"))) FIC_INLINE std::uint32_t PairBoundMirror256(const MirrorArgs& a, const std::int32_t* cut,
                                                                          std::uint32_t* keep) {
  const MirrorWeights& mw = *a.Mirror;
  const IntDotArgs& d = a.Dots;
  const __m256i offset = _mm256_set1_epi32(static_cast<int>(mw.Offset)), bias = _mm256_set1_epi32(mw.Bias);
  const std::uint32_t kept = KeptLanes(keep);
  // Each group's four words, found once for the four passes.
  constexpr int kGroups = G * G / 8;
  int groupOff[kGroups][4];
  MirrorGroupOffsets(d.Off, G, groupOff);
  // The lanes each slot drops, in registers: keep[] through the slots' isometries would be read
  // and written back through memory in every pass.
  std::uint32_t drop[8] = {};
  for (int part = 0; part < kLanes / 8; ++part) {
    if (((kept >> (8 * part)) & 0xFFu) == 0) continue;  // its masks would be 0
    const std::uint32_t* base = d.Base + 8 * part;
    const __m256i zero = _mm256_setzero_si256();
    MirrorPatterns256 t{bias, zero, zero, zero, bias, zero, zero, zero};
    for (int g = 0; g < kGroups; ++g) {
      const SkipGroup256 q = SkipGroupOf256(base, groupOff[g], offset);
      const int* w = reinterpret_cast<const int*>(mw.Hat.data() + 8 * g);
      MirrorGroupDots256<Vnni>(t, q, w);
    }
    const __m256i cut4 = MirrorCut4Avx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cut + 8 * part)),
                                        StartWordsPart256(d, 8 * part));
    // The slots from the patterns' sums, as MirrorSlots of the 512-bit loops.
    const __m256i a0 = _mm256_add_epi32(t.S0, t.S1), b0 = _mm256_sub_epi32(t.S0, t.S1);
    const __m256i c0 = _mm256_add_epi32(t.S2, t.S3), d0 = _mm256_sub_epi32(t.S2, t.S3);
    const __m256i a1 = _mm256_add_epi32(t.S4, t.S5), b1 = _mm256_sub_epi32(t.S4, t.S5);
    const __m256i c1 = _mm256_add_epi32(t.S6, t.S7), d1 = _mm256_sub_epi32(t.S6, t.S7);
    const __m256i slots[8] = {_mm256_add_epi32(a0, c0), _mm256_sub_epi32(a0, c0), _mm256_add_epi32(b0, d0),
                              _mm256_sub_epi32(b0, d0), _mm256_add_epi32(a1, c1), _mm256_sub_epi32(a1, c1),
                              _mm256_add_epi32(b1, d1), _mm256_sub_epi32(b1, d1)};
    for (int slot = 0; slot < 8; ++slot) {
      // slot >= cut4 as not (cut4 > slot), eight lanes to eight bits.
      const auto below = static_cast<std::uint32_t>(
          _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(cut4, slots[slot]))));
      drop[slot] |= below << (8 * part);
    }
  }
  std::uint32_t out[8];
  for (int k = 0; k < 8; ++k) out[k] = keep[k];
  for (int slot = 0; slot < 8; ++slot) out[mw.Iso[slot]] &= ~drop[slot];
  // Stored and or'd a word at a time: a wider read of keep[] right after would wait for the stores.
  std::uint32_t any = 0;
  for (int k = 0; k < 8; ++k) {
    std::uint32_t word = out[k];
    __asm__("" : "+r"(word));
    keep[k] = word;
    any |= word;
  }
  return any;
}

template <bool Vnni>
__attribute__((target("avx2"))) std::uint32_t PairBoundMirrorWith(const MirrorArgs& a, const std::int32_t* cut,
                                                                  std::uint32_t* keep) {
  if (a.Mirror != nullptr && a.Mirror->Usable) {
    switch (a.Mirror->G) {
      case 4: return PairBoundMirror256<4, Vnni>(a, cut, keep);
      case 8: return PairBoundMirror256<8, Vnni>(a, cut, keep);
      case 16: return PairBoundMirror256<16, Vnni>(a, cut, keep);
      default: break;
    }
  }
  return PairBoundAvx2(a.Dots, cut, keep);
}

__attribute__((target("avx2"))) std::uint32_t PairBoundMirrorAvx2(const MirrorArgs& a, const std::int32_t* cut,
                                                                  std::uint32_t* keep) {
  return PairBoundMirrorWith<false>(a, cut, keep);
}

__attribute__((target("avx2"))) std::uint32_t PairBoundMirrorVnni(const MirrorArgs& a, const std::int32_t* cut,
                                                                  std::uint32_t* keep) {
  return PairBoundMirrorWith<true>(a, cut, keep);
}

// Row r of a skip as a skip of one row.
SkipArgs SkipOneRow(const SkipArgs& s, int r) {
  SkipArgs one = s;
  one.Rows = 1;
  one.LastLanes = r + 1 < s.Rows ? kLanes : s.LastLanes;
  one.LeastRoot = s.LeastRoot + r;
  one.Flat = s.Flat + r;
  MoveRows(one.Test, r);
  if (s.HasSecond) MoveRows(one.Second, r);
  return one;
}

// Where the patterns of group g of the eight lanes from 8 part of row r lie in a column's patterns
// (see SkipArgs::Patterns); pattern j lies 16 j words on.
FIC_INLINE std::size_t PatternAt(int r, int g, int part) {
  return static_cast<std::size_t>(r) * kSkipPatternWords + static_cast<std::size_t>((part >> 1) * kSkipHalfWords) +
         static_cast<std::size_t>(g * kSkipGroupWords + (part & 1) * 8);
}

// Whether some slot of a lane of `want` of row r of a skip over a 4 x 4 grid reaches the cut, from
// the row's words or (FromPatterns) from the column's patterns, whose layout is the 512-bit loops'.
// The largest slot of each base is taken as in SkipHalfAny of those loops. A row that reaches
// goes to the whole test, so the eights of lanes after the first that reaches are left alone.
template <bool Vnni, bool FromPatterns>
__attribute__((target("avx2"))) FIC_INLINE bool SkipRowReaches256(const SkipArgs& s, const MirrorWeights& mw,
                                                                const int (*groupOff)[4], int r, std::uint32_t want) {
  const IntDotArgs& d = s.Test.Dots;
  const int* hat = reinterpret_cast<const int*>(mw.Hat.data());
  const __m256i offset = _mm256_set1_epi32(static_cast<int>(mw.Offset)), bias = _mm256_set1_epi32(mw.Bias);
  for (int part = 0; part < kLanes / 8; ++part) {
    if (((want >> (8 * part)) & 0xFFu) == 0) continue;
    const __m256i zero = _mm256_setzero_si256();
    MirrorPatterns256 t{bias, zero, zero, zero, bias, zero, zero, zero};
    for (int g = 0; g < 2; ++g) {
      SkipGroup256 q;
      if constexpr (FromPatterns) {
        const auto* v = reinterpret_cast<const __m256i*>(s.Patterns + PatternAt(r, g, part));
        q = {_mm256_loadu_si256(v), _mm256_loadu_si256(v + 2), _mm256_loadu_si256(v + 4), _mm256_loadu_si256(v + 6)};
      } else {
        q = SkipGroupOf256(d.Base + r * kLanes + 8 * part, groupOff[g], offset);
      }
      const int* w = hat + 8 * g;
      MirrorGroupDots256<Vnni>(t, q, w);
    }
    const __m256i cut4 = MirrorCut4Avx2(_mm256_set1_epi32(s.Cut), StartWordsPart256(d, r * kLanes + 8 * part));
    const __m256i a0 = _mm256_add_epi32(t.S0, t.S1), b0 = _mm256_sub_epi32(t.S0, t.S1);
    const __m256i c0 = _mm256_abs_epi32(_mm256_add_epi32(t.S2, t.S3)), d0 = _mm256_abs_epi32(_mm256_sub_epi32(t.S2, t.S3));
    const __m256i a1 = _mm256_add_epi32(t.S4, t.S5), b1 = _mm256_sub_epi32(t.S4, t.S5);
    const __m256i c1 = _mm256_abs_epi32(_mm256_add_epi32(t.S6, t.S7)), d1 = _mm256_abs_epi32(_mm256_sub_epi32(t.S6, t.S7));
    const __m256i top = _mm256_max_epi32(_mm256_max_epi32(_mm256_add_epi32(a0, c0), _mm256_add_epi32(b0, d0)),
                                         _mm256_max_epi32(_mm256_add_epi32(a1, c1), _mm256_add_epi32(b1, d1)));
    const auto below = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(cut4, top))));
    if ((~below & (want >> (8 * part)) & 0xFFu) != 0) return true;
  }
  return false;
}

// The skip over rows of a 4 x 4 grid: the rows every lane of which the first test drops go by the
// largest slots alone; any other row takes the tests one row at a time, as SkipRowsWith.
template <bool Vnni>
__attribute__((target("avx2"))) SkipStop SkipRows256(const SkipArgs& s, std::uint32_t* keep) {
  constexpr auto kBound = Vnni ? &PairBoundMirrorVnni : &PairBoundMirrorAvx2;
  const MirrorWeights* mw = s.Test.Mirror;
  if (mw == nullptr || !mw->Usable || mw->G != 4) return SkipRowsWith<kBound>(s, keep);
  int groupOff[2][4];
  MirrorGroupOffsets(s.Test.Dots.Off, 4, groupOff);
  const bool fromPatterns = s.Patterns != nullptr && s.PatternOffset == mw->Offset;
  int r = 0;
  for (;;) {
    for (; r < s.Rows; ++r) {
      if (!(s.LeastRoot[r] >= s.Least)) break;
      const std::uint32_t lanes = SkipLanes(s, r);
      const std::uint32_t flat = s.Flat[r] & lanes;
      if (flat != 0 && !s.DropFlat) break;
      const std::uint32_t want = lanes & ~flat;
      if (fromPatterns ? SkipRowReaches256<Vnni, true>(s, *mw, groupOff, r, want)
                       : SkipRowReaches256<Vnni, false>(s, *mw, groupOff, r, want)) {
        break;
      }
    }
    if (r == s.Rows) return {s.Rows, 0};
    const SkipStop stop = SkipRowsWith<kBound>(SkipOneRow(s, r), keep);
    if (stop.Row == 0) return {r, stop.Tests};
    ++r;  // the second test dropped it
  }
}

__attribute__((target("avx2"))) SkipStop SkipRowsAvx2(const SkipArgs& s, std::uint32_t* keep) {
  return SkipRows256<false>(s, keep);
}

__attribute__((target("avx2"))) SkipStop SkipRowsVnni(const SkipArgs& s, std::uint32_t* keep) {
  return SkipRows256<true>(s, keep);
}

// The patterns of `rows` rows (see KernelSet::SkipPatterns) in the 512-bit loops' layout, eight
// lanes at a time.
__attribute__((target("avx2"))) void SkipPatternsAvx2(const std::uint32_t* base, const int* off, std::uint32_t offset,
                                                      int rows, std::uint32_t* out) {
  const __m256i o = _mm256_set1_epi32(static_cast<int>(offset));
  int groupOff[2][4];
  MirrorGroupOffsets(off, 4, groupOff);
  for (int r = 0; r < rows; ++r) {
    for (int part = 0; part < kLanes / 8; ++part) {
      for (int g = 0; g < 2; ++g) {
        const SkipGroup256 q = SkipGroupOf256(base + r * kLanes + 8 * part, groupOff[g], o);
        std::uint32_t* p = out + PatternAt(r, g, part);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), q.PP);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 16), q.PM);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), q.MP);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 48), q.MM);
      }
    }
  }
}

// The 32 lanes of a row from the masks of its two halves, joined in the mask registers. GCC 12
// can spill a 16-bit mask with a 16-bit store and read it back with a 32-bit load when a plain
// cast widens it, which puts stale bits in the upper half (it did so where a call came between
// the two compares).
__attribute__((target("avx512f,avx512bw"))) FIC_INLINE std::uint32_t RowMask(__mmask16 low, __mmask16 high) {
  return _cvtmask32_u32(_mm512_kunpackw(high, low));
}

// All 32 lanes in two 512-bit sums per isometry; the weights broadcast straight from memory.
// The sixteen sums are named one by one so that they stay in registers.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni"))) void IntDot8Avx512(
    const IntDotArgs& a, std::int32_t* out) {
  static_assert(kLanes == 32, "two vectors of sixteen lanes");
  __m512i a0 = _mm512_setzero_si512(), b0 = a0, a1 = a0, b1 = a0, a2 = a0, b2 = a0, a3 = a0, b3 = a0;
  __m512i a4 = a0, b4 = a0, a5 = a0, b5 = a0, a6 = a0, b6 = a0, a7 = a0, b7 = a0;
  for (int q = 0; q < a.Quads; ++q) {
    const std::uint32_t* p = a.Base + a.Off[q];
    const __m512i d0 = _mm512_loadu_si512(p);
    const __m512i d1 = _mm512_loadu_si512(p + 16);
    const int* w = reinterpret_cast<const int*>(a.W + 8 * q);
#define FIC_STEP(k)                                \
  {                                                \
    const __m512i c = _mm512_set1_epi32(w[k]);     \
    a##k = _mm512_dpbusd_epi32(a##k, d0, c);       \
    b##k = _mm512_dpbusd_epi32(b##k, d1, c);       \
  }
    FIC_STEP(0) FIC_STEP(1) FIC_STEP(2) FIC_STEP(3) FIC_STEP(4) FIC_STEP(5) FIC_STEP(6) FIC_STEP(7)
#undef FIC_STEP
  }
  const __m512i sums[16] = {a0, b0, a1, b1, a2, b2, a3, b3, a4, b4, a5, b5, a6, b6, a7, b7};
  for (int i = 0; i < 16; ++i) _mm512_storeu_si512(out + i * 16, sums[i]);
}

// A sums of the groups listed in g (2 k + h each) at once. Each sum waits on its multiply-add
// before the next, so the words go to U sums a group in turn, which keeps some eight under way
// however few groups there are (the sums of three groups or fewer waited on each other half of
// the time); the integer parts add up to the same sums in any order.
template <int A>
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni"))) FIC_INLINE void IntDotGroups(
    const IntDotArgs& a, const int* g, std::int32_t* out) {
  constexpr int U = (8 + A - 1) / A;
  __m512i acc[A][U];
  int k[A], h[A];
  for (int i = 0; i < A; ++i) {
    for (int u = 0; u < U; ++u) acc[i][u] = _mm512_setzero_si512();
    k[i] = g[i] >> 1;
    h[i] = (g[i] & 1) * kGroupLanes;
  }
  int q = 0;
  for (; q + U <= a.Quads; q += U) {
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u) {
      const std::uint32_t* p = a.Base + a.Off[q + u];
      const int* w = reinterpret_cast<const int*>(a.W + 8 * (q + u));
#pragma GCC unroll 4
      for (int i = 0; i < A; ++i) {
        acc[i][u] = _mm512_dpbusd_epi32(acc[i][u], _mm512_loadu_si512(p + h[i]), _mm512_set1_epi32(w[k[i]]));
      }
    }
  }
  for (; q < a.Quads; ++q) {
    const std::uint32_t* p = a.Base + a.Off[q];
    const int* w = reinterpret_cast<const int*>(a.W + 8 * q);
#pragma GCC unroll 4
    for (int i = 0; i < A; ++i) {
      acc[i][0] = _mm512_dpbusd_epi32(acc[i][0], _mm512_loadu_si512(p + h[i]), _mm512_set1_epi32(w[k[i]]));
    }
  }
  for (int i = 0; i < A; ++i) {
    __m512i sum = acc[i][0];
    for (int u = 1; u < U; ++u) sum = _mm512_add_epi32(sum, acc[i][u]);
    _mm512_storeu_si512(out + k[i] * kLanes + h[i], sum);
  }
}

__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni"))) void IntDotSomeAvx512(
    const IntDotArgs& a, unsigned groups, std::int32_t* out) {
  int list[16];
  int count = 0;
  for (unsigned m = groups & 0xFFFFu; m != 0; m &= m - 1) list[count++] = __builtin_ctz(m);
  int i = 0;
  for (; i + 4 <= count; i += 4) IntDotGroups<4>(a, list + i, out);
  if (count - i == 3) IntDotGroups<3>(a, list + i, out);
  if (count - i == 2) IntDotGroups<2>(a, list + i, out);
  if (count - i == 1) IntDotGroups<1>(a, list + i, out);
}

// acc += the pairwise products of the signed 16-bit halves of d and c. GCC 12 copies the sum to a
// new register for every multiply-add of the intrinsic (twice the instructions of the loop
// below); the instruction written out adds in place.
#if defined(__GNUC__) && !defined(__clang__)
#define FIC_DPWSSD(acc, d, c) __asm__("vpdpwssd %2, %1, %0" : "+v"(acc) : "v"(d), "v"(c))
#else
#define FIC_DPWSSD(acc, d, c) ((acc) = _mm512_dpwssd_epi32((acc), (d), (c)))
#endif
// The same with c one 32-bit word in memory, broadcast by the instruction itself.
#if defined(__GNUC__) && !defined(__clang__)
#define FIC_DPWSSD_B(acc, d, p) __asm__("vpdpwssd %2%{1to16%}, %1, %0" : "+v"(acc) : "v"(d), "m"(*(p)))
#else
#define FIC_DPWSSD_B(acc, d, p) ((acc) = _mm512_dpwssd_epi32((acc), (d), _mm512_set1_epi32(*(p))))
#endif

// The sixteen sums are named one by one so that they stay in registers (as an array they went
// through the stack). The words of the row kAhead lanes on are asked for ahead: the rows of a
// column follow each other in memory, from a dozen places at once.
constexpr int kAhead = 4 * kLanes;
__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni"))) std::uint32_t PairBoundAvx512(
    const IntDotArgs& a, const std::int32_t* cut, std::uint32_t* keep) {
  static_assert(kLanes == 32, "two vectors of sixteen lanes");
  __m512i s0 = _mm512_setzero_si512(), s1 = s0;
  for (int j = 0; j < a.ExtraWords; ++j) {
    const __m512i c = _mm512_set1_epi32(static_cast<int>(a.ExtraWeight[j]));
    s0 = _mm512_dpwssd_epi32(s0, _mm512_loadu_si512(a.Extra[j]), c);
    s1 = _mm512_dpwssd_epi32(s1, _mm512_loadu_si512(a.Extra[j] + 16), c);
  }
  __m512i a0 = s0, b0 = s1, a1 = s0, b1 = s1, a2 = s0, b2 = s1, a3 = s0, b3 = s1;
  __m512i a4 = s0, b4 = s1, a5 = s0, b5 = s1, a6 = s0, b6 = s1, a7 = s0, b7 = s1;
  for (int j = 0; j < a.ExtraWords; ++j) {
    __builtin_prefetch(a.Extra[j] + kAhead);
    __builtin_prefetch(a.Extra[j] + kAhead + 16);
  }
  for (int q = 0; q < a.Quads; ++q) {
    const std::uint32_t* p = a.Base + a.Off[q];
    __builtin_prefetch(p + kAhead);
    __builtin_prefetch(p + kAhead + 16);
    const __m512i d0 = _mm512_loadu_si512(p);
    const __m512i d1 = _mm512_loadu_si512(p + 16);
    const int* w = reinterpret_cast<const int*>(a.W + 8 * q);
#define FIC_STEP(k)                                \
  {                                                \
    const __m512i c = _mm512_set1_epi32(w[k]);     \
    FIC_DPWSSD(a##k, d0, c);                       \
    FIC_DPWSSD(b##k, d1, c);                       \
  }
    FIC_STEP(0) FIC_STEP(1) FIC_STEP(2) FIC_STEP(3) FIC_STEP(4) FIC_STEP(5) FIC_STEP(6) FIC_STEP(7)
#undef FIC_STEP
  }
  const __m512i c0 = _mm512_loadu_si512(cut), c1 = _mm512_loadu_si512(cut + 16);
  // The caller mostly asks only whether any lane is left: answered here, it needs no reload of
  // keep[] right after these stores.
  std::uint32_t any = 0;
#define FIC_KEEP(k)                                                                        \
  keep[k] &= RowMask(_mm512_cmpge_epi32_mask(a##k, c0), _mm512_cmpge_epi32_mask(b##k, c1));  \
  any |= keep[k];
  FIC_KEEP(0) FIC_KEEP(1) FIC_KEEP(2) FIC_KEEP(3) FIC_KEEP(4) FIC_KEEP(5) FIC_KEEP(6) FIC_KEEP(7)
#undef FIC_KEEP
  return any;
}

// (GCC 12 warns about the deliberately undefined lanes inside its own intrinsics.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)  // a warning of GCC's alone
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define FIC_AVX512VNNI __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vnni")))

// Four times the eight dot products of one half row (sixteen lanes from base) through the mirrors
// (see MirrorWeights), in slot order, for a grid of G cells per axis. The words and the weights
// go in 16-bit halves, the sums modulo 2^32.
struct MirrorSums {
  __m512i R0, R1, R2, R3, R4, R5, R6, R7;
};

// Slot h of a base from the sign patterns' sums s (s0..s3 of the first base, s4..s7 of the
// second): those sums with the signs h gives them.
FIC_AVX512VNNI FIC_INLINE MirrorSums MirrorSlots(__m512i s0, __m512i s1, __m512i s2, __m512i s3, __m512i s4,
                                                 __m512i s5, __m512i s6, __m512i s7) {
  const __m512i a0 = _mm512_add_epi32(s0, s1), b0 = _mm512_sub_epi32(s0, s1);
  const __m512i c0 = _mm512_add_epi32(s2, s3), d0 = _mm512_sub_epi32(s2, s3);
  const __m512i a1 = _mm512_add_epi32(s4, s5), b1 = _mm512_sub_epi32(s4, s5);
  const __m512i c1 = _mm512_add_epi32(s6, s7), d1 = _mm512_sub_epi32(s6, s7);
  return {_mm512_add_epi32(a0, c0), _mm512_sub_epi32(a0, c0), _mm512_add_epi32(b0, d0), _mm512_sub_epi32(b0, d0),
          _mm512_add_epi32(a1, c1), _mm512_sub_epi32(a1, c1), _mm512_add_epi32(b1, d1), _mm512_sub_epi32(b1, d1)};
}

// The sign patterns' sums of one half row (see MirrorWeights).
struct MirrorPatterns {
  __m512i S0, S1, S2, S3, S4, S5, S6, S7;
};

// Words w0..w3 of group g (see MirrorHalves) added to the patterns' sums s.
FIC_AVX512VNNI FIC_INLINE void MirrorGroup(MirrorPatterns& s, __m512i w0, __m512i w1, __m512i w2, __m512i w3,
                                           const int* w, __m512i offset) {
  const __m512i p1 = _mm512_add_epi16(w0, w1), m1 = _mm512_sub_epi16(w0, w1);
  const __m512i p2 = _mm512_rol_epi32(_mm512_add_epi16(w2, w3), 16);
  const __m512i m2 = _mm512_rol_epi32(_mm512_sub_epi16(w2, w3), 16);
  const __m512i pp = _mm512_sub_epi16(_mm512_add_epi16(p1, p2), offset), pm = _mm512_sub_epi16(p1, p2);
  const __m512i mp = _mm512_add_epi16(m1, m2), mm = _mm512_sub_epi16(m1, m2);
  FIC_DPWSSD_B(s.S0, pp, w + 0);
  FIC_DPWSSD_B(s.S1, pm, w + 1);
  FIC_DPWSSD_B(s.S2, mp, w + 2);
  FIC_DPWSSD_B(s.S3, mm, w + 3);
  FIC_DPWSSD_B(s.S4, pp, w + 4);
  FIC_DPWSSD_B(s.S5, pm, w + 5);
  FIC_DPWSSD_B(s.S6, mp, w + 6);
  FIC_DPWSSD_B(s.S7, mm, w + 7);
}

// The slots' sums of one half row (Halves = 1, sixteen lanes from base) or of both at once
// (out[0] and out[1]), where each group's word offsets and weights serve the two.
template <int G, int Halves>
FIC_AVX512VNNI FIC_INLINE void MirrorHalves(const std::uint32_t* base, const int* off, const std::uint32_t* hat,
                                            __m512i offset, __m512i bias, MirrorSums* out) {
  static_assert(Halves == 1 || Halves == 2);
  const __m512i zero = _mm512_setzero_si512();
  MirrorPatterns s{bias, zero, zero, zero, bias, zero, zero, zero}, t = s;
  // Unrolled whole up to G = 8, each group's word offsets are read from fixed places (by two
  // groups, their indices took a dozen integer instructions a group): 1-5 % faster encodes.
#pragma GCC unroll 8
  for (int g = 0; g < G * G / 8; ++g) {
    const int a = g / (G / 4), c = g % (G / 4);
    // Word (a, c) holds cells (a, 2c) and (a, 2c + 1); flipping a takes it to word (G - 1 - a, c),
    // flipping b to word (a, G / 2 - 1 - c) with its halves swapped.
    const std::uint32_t* p0 = base + off[a * (G / 2) + c];
    const std::uint32_t* p1 = base + off[(G - 1 - a) * (G / 2) + c];
    const std::uint32_t* p2 = base + off[a * (G / 2) + G / 2 - 1 - c];
    const std::uint32_t* p3 = base + off[(G - 1 - a) * (G / 2) + G / 2 - 1 - c];
    const int* w = reinterpret_cast<const int*>(hat + 8 * g);
    MirrorGroup(s, _mm512_loadu_si512(p0), _mm512_loadu_si512(p1), _mm512_loadu_si512(p2), _mm512_loadu_si512(p3), w,
                offset);
    if constexpr (Halves == 2) {
      MirrorGroup(t, _mm512_loadu_si512(p0 + 16), _mm512_loadu_si512(p1 + 16), _mm512_loadu_si512(p2 + 16),
                  _mm512_loadu_si512(p3 + 16), w, offset);
    }
  }
  out[0] = MirrorSlots(s.S0, s.S1, s.S2, s.S3, s.S4, s.S5, s.S6, s.S7);
  if constexpr (Halves == 2) out[1] = MirrorSlots(t.S0, t.S1, t.S2, t.S3, t.S4, t.S5, t.S6, t.S7);
}

// Four times the cut less the start words' part `extra`, as the mirrored sums compare with it:
// clamped to [-2^29, 2^29 - 1] first, which changes no answer, as four times a dot product lies
// within [-2^31 + 8, 2^31 - 8] (MakeMirrorWeights).
FIC_AVX512VNNI FIC_INLINE __m512i MirrorCut4(__m512i cut, __m512i extra) {
  // cut - extra, saturated: past 32 bits it lies beyond the clamp anyway.
  __m512i t = _mm512_sub_epi32(cut, extra);
  const __mmask16 over = _mm512_cmplt_epi32_mask(_mm512_and_si512(_mm512_xor_si512(cut, extra), _mm512_xor_si512(cut, t)),
                                                _mm512_setzero_si512());
  t = _mm512_mask_blend_epi32(over, t, _mm512_srai_epi32(cut, 31) ^ _mm512_set1_epi32(0x7FFFFFFF));
  t = _mm512_min_epi32(_mm512_max_epi32(t, _mm512_set1_epi32(-(1 << 29))), _mm512_set1_epi32((1 << 29) - 1));
  return _mm512_slli_epi32(t, 2);
}

// MirrorCut4 of one half row, its start words read here.
FIC_AVX512VNNI FIC_INLINE __m512i MirrorCut(const IntDotArgs& a, int half, __m512i cut) {
  __m512i extra = _mm512_setzero_si512();
  for (int j = 0; j < a.ExtraWords; ++j) {
    FIC_DPWSSD(extra, _mm512_loadu_si512(a.Extra[j] + 16 * half), _mm512_set1_epi32(static_cast<int>(a.ExtraWeight[j])));
  }
  return MirrorCut4(cut, extra);
}

// The masks of one half row: bit l of slot s where the slot's sum reaches the cut.
struct MirrorMasks {
  __mmask16 M[8];
};

FIC_AVX512VNNI FIC_INLINE MirrorMasks MirrorCompare(const MirrorSums& r, __m512i cut4) {
  return {{_mm512_cmpge_epi32_mask(r.R0, cut4), _mm512_cmpge_epi32_mask(r.R1, cut4),
           _mm512_cmpge_epi32_mask(r.R2, cut4), _mm512_cmpge_epi32_mask(r.R3, cut4),
           _mm512_cmpge_epi32_mask(r.R4, cut4), _mm512_cmpge_epi32_mask(r.R5, cut4),
           _mm512_cmpge_epi32_mask(r.R6, cut4), _mm512_cmpge_epi32_mask(r.R7, cut4)}};
}

template <int G>
FIC_AVX512VNNI FIC_INLINE std::uint32_t PairBoundMirrorG(const MirrorArgs& a, const std::int32_t* cut,
                                                         std::uint32_t* keep) {
  const MirrorWeights& mw = *a.Mirror;
  const __m512i offset = _mm512_set1_epi32(static_cast<int>(mw.Offset)), bias = _mm512_set1_epi32(mw.Bias);
  const std::uint32_t kept = KeptLanes(keep);
  std::uint32_t any = 0;
  if ((kept & 0xFFFFu) != 0 && (kept >> 16) != 0) {
    MirrorSums sums[2];
    MirrorHalves<G, 2>(a.Dots.Base, a.Dots.Off, mw.Hat.data(), offset, bias, sums);
    MirrorMasks half[2];
    for (int h = 0; h < 2; ++h) half[h] = MirrorCompare(sums[h], MirrorCut(a.Dots, h, _mm512_loadu_si512(cut + 16 * h)));
    for (int s = 0; s < 8; ++s) {
      const int k = mw.Iso[s];
      keep[k] &= RowMask(half[0].M[s], half[1].M[s]);
      any |= keep[k];
    }
    return any;
  }
  // A half row none of whose lanes is kept yet is left out: its masks would be 0.
  const int h = (kept & 0xFFFFu) != 0 ? 0 : 1;
  MirrorSums sums;
  MirrorHalves<G, 1>(a.Dots.Base + 16 * h, a.Dots.Off, mw.Hat.data(), offset, bias, &sums);
  const MirrorMasks m = MirrorCompare(sums, MirrorCut(a.Dots, h, _mm512_loadu_si512(cut + 16 * h)));
  for (int s = 0; s < 8; ++s) {
    const int k = mw.Iso[s];
    keep[k] &= static_cast<std::uint32_t>(_cvtmask16_u32(m.M[s])) << (16 * h);
    any |= keep[k];
  }
  return any;
}

FIC_AVX512VNNI std::uint32_t PairBoundMirrorAvx512(const MirrorArgs& a, const std::int32_t* cut, std::uint32_t* keep) {
  if (a.Mirror != nullptr && a.Mirror->Usable) {
    switch (a.Mirror->G) {
      case 4: return PairBoundMirrorG<4>(a, cut, keep);
      case 8: return PairBoundMirrorG<8>(a, cut, keep);
      case 16: return PairBoundMirrorG<16>(a, cut, keep);
      default: break;
    }
  }
  return PairBoundAvx512(a.Dots, cut, keep);
}

// One half row of the skip over a 4 x 4 grid (see MirrorHalves, MirrorCut): whether any lane's
// slot reaches the cut, as a mask, with every weight already in registers.
struct SkipWeights {
  __m512i W[16];        // the mirrored weights, group by group
  __m512i Extra[2];     // the start words' weights
  __m512i Offset, Bias, Cut;
  int Off[2][4];        // each group's four words: (a, 0), (3 - a, 0), (a, 1), (3 - a, 1)
};

// The sign patterns' sums of one half row (see MirrorHalves) and four times the cut less the start
// words' part (see MirrorCut).
struct SkipSums {
  __m512i S[8];
  __m512i Cut4;
};

// The sign patterns (+, +) less the offset, (+, -), (-, +) and (-, -) of one group of a 4 x 4
// grid's words (see MirrorHalves).
struct SkipGroup {
  __m512i PP, PM, MP, MM;
};

FIC_AVX512VNNI FIC_INLINE SkipGroup SkipGroupOf(const std::uint32_t* base, const int* off, __m512i offset) {
  const __m512i w0 = _mm512_loadu_si512(base + off[0]), w1 = _mm512_loadu_si512(base + off[1]);
  const __m512i w2 = _mm512_loadu_si512(base + off[2]), w3 = _mm512_loadu_si512(base + off[3]);
  const __m512i p1 = _mm512_add_epi16(w0, w1), m1 = _mm512_sub_epi16(w0, w1);
  const __m512i p2 = _mm512_rol_epi32(_mm512_add_epi16(w2, w3), 16);
  const __m512i m2 = _mm512_rol_epi32(_mm512_sub_epi16(w2, w3), 16);
  return {_mm512_sub_epi16(_mm512_add_epi16(p1, p2), offset), _mm512_sub_epi16(p1, p2), _mm512_add_epi16(m1, m2),
          _mm512_sub_epi16(m1, m2)};
}

// A half row's sums from its words (FromPatterns false: src is the row's words) or from the
// patterns a column keeps for every block of a scan (true: src is the half row's patterns, see
// SkipPatternsAvx512).
template <bool FromPatterns>
FIC_AVX512VNNI FIC_INLINE SkipSums SkipHalfSums(const SkipWeights& k, const std::uint32_t* src,
                                                const std::uint32_t* const* extra, int extraWords) {
  __m512i e = _mm512_setzero_si512();
  for (int j = 0; j < extraWords; ++j) FIC_DPWSSD(e, _mm512_loadu_si512(extra[j]), k.Extra[j]);
  SkipSums out;
  out.Cut4 = MirrorCut4(k.Cut, e);
  __m512i s0 = k.Bias, s1 = _mm512_setzero_si512(), s2 = s1, s3 = s1, s4 = k.Bias, s5 = s1, s6 = s1, s7 = s1;
#pragma GCC unroll 2
  for (int g = 0; g < 2; ++g) {
    SkipGroup q;
    if constexpr (FromPatterns) {
      const std::uint32_t* p = src + g * kSkipGroupWords;
      q = {_mm512_loadu_si512(p), _mm512_loadu_si512(p + 16), _mm512_loadu_si512(p + 32), _mm512_loadu_si512(p + 48)};
    } else {
      q = SkipGroupOf(src, k.Off[g], k.Offset);
    }
    FIC_DPWSSD(s0, q.PP, k.W[8 * g + 0]);
    FIC_DPWSSD(s1, q.PM, k.W[8 * g + 1]);
    FIC_DPWSSD(s2, q.MP, k.W[8 * g + 2]);
    FIC_DPWSSD(s3, q.MM, k.W[8 * g + 3]);
    FIC_DPWSSD(s4, q.PP, k.W[8 * g + 4]);
    FIC_DPWSSD(s5, q.PM, k.W[8 * g + 5]);
    FIC_DPWSSD(s6, q.MP, k.W[8 * g + 6]);
    FIC_DPWSSD(s7, q.MM, k.W[8 * g + 7]);
  }
  out.S[0] = s0, out.S[1] = s1, out.S[2] = s2, out.S[3] = s3;
  out.S[4] = s4, out.S[5] = s5, out.S[6] = s6, out.S[7] = s7;
  return out;
}

// Whether any slot of a lane reaches the cut. The largest slot of each base: a + c or a - c is
// a + |c|, and b + d or b - d is b + |d| (a, b, c, d are half sums of two slots, which lie in
// 32 bits: so do they).
FIC_AVX512VNNI FIC_INLINE __mmask16 SkipHalfAny(const SkipSums& x) {
  const __m512i a0 = _mm512_add_epi32(x.S[0], x.S[1]), b0 = _mm512_sub_epi32(x.S[0], x.S[1]);
  const __m512i c0 = _mm512_abs_epi32(_mm512_add_epi32(x.S[2], x.S[3]));
  const __m512i d0 = _mm512_abs_epi32(_mm512_sub_epi32(x.S[2], x.S[3]));
  const __m512i a1 = _mm512_add_epi32(x.S[4], x.S[5]), b1 = _mm512_sub_epi32(x.S[4], x.S[5]);
  const __m512i c1 = _mm512_abs_epi32(_mm512_add_epi32(x.S[6], x.S[7]));
  const __m512i d1 = _mm512_abs_epi32(_mm512_sub_epi32(x.S[6], x.S[7]));
  const __m512i top = _mm512_max_epi32(_mm512_max_epi32(_mm512_add_epi32(a0, c0), _mm512_add_epi32(b0, d0)),
                                       _mm512_max_epi32(_mm512_add_epi32(a1, c1), _mm512_add_epi32(b1, d1)));
  return _mm512_cmpge_epi32_mask(top, x.Cut4);
}

// The lanes where each slot reaches the cut.
FIC_AVX512VNNI FIC_INLINE MirrorMasks SkipHalfMasks(const SkipSums& x) {
  const __m512i* S = x.S;
  return MirrorCompare(MirrorSlots(S[0], S[1], S[2], S[3], S[4], S[5], S[6], S[7]), x.Cut4);
}

// The start words of row r; those past ExtraWords, never read, point at the row's own words.
FIC_INLINE void SkipExtra(const IntDotArgs& d, int r, const std::uint32_t** extra) {
  for (int j = 0; j < 2; ++j) extra[j] = (j < d.ExtraWords ? d.Extra[j] : d.Base) + r * kLanes;
}

// keep[] of the row the skip stopped at, slot by slot: formed again, away from the loop over the
// rows it drops, whose registers it would otherwise take. src: the row's words, or its patterns.
template <bool FromPatterns>
__attribute__((noinline)) FIC_AVX512VNNI void SkipKeep(const SkipWeights& k, const MirrorWeights& mw,
                                                       const std::uint32_t* src, const std::uint32_t* const* extra,
                                                       int extraWords, std::uint32_t lanes, std::uint32_t* keep) {
  const std::uint32_t* extraHigh[2] = {extra[0] + 16, extra[1] + 16};
  const int high = FromPatterns ? kSkipHalfWords : 16;
  const MirrorMasks low = SkipHalfMasks(SkipHalfSums<FromPatterns>(k, src, extra, extraWords));
  const MirrorMasks up = SkipHalfMasks(SkipHalfSums<FromPatterns>(k, src + high, extraHigh, extraWords));
  for (int slot = 0; slot < 8; ++slot) {
    keep[mw.Iso[slot]] = RowMask(low.M[slot], up.M[slot]) & lanes;
  }
}

// The rows of a skip over a 4 x 4 grid from r on, until one the first test cannot take or one
// both tests leave a lane of (see SkipRowsAvx512); r: where it stopped. Each row's sums come from
// its words or (FromPatterns) from the patterns of s.Patterns.
template <bool FromPatterns>
FIC_AVX512VNNI SkipStop SkipMirrored(const SkipArgs& s, const SkipWeights& k, const MirrorWeights& mw, int& r,
                                     std::uint32_t* keep) {
  const IntDotArgs& d = s.Test.Dots;
  const int extraWords = d.ExtraWords;
  const auto source = [&](int row) {
    return FromPatterns ? s.Patterns + static_cast<std::size_t>(row) * kSkipPatternWords : d.Base + row * kLanes;
  };
  const int high = FromPatterns ? kSkipHalfWords : 16;
  for (;;) {
    bool tested = false;  // the loop stopped at a row the test leaves a lane of
    for (; r < s.Rows; ++r) {
      if (!(s.LeastRoot[r] >= s.Least)) break;
      const std::uint32_t* src = source(r);
      const std::uint32_t* extra[2];
      SkipExtra(d, r, extra);
      const std::uint32_t lanes = SkipLanes(s, r);
      const std::uint32_t flat = s.Flat[r] & lanes;
      if (flat != 0 && !s.DropFlat) break;
      const std::uint32_t* extraHigh[2] = {extra[0] + 16, extra[1] + 16};
      const std::uint32_t kept = RowMask(SkipHalfAny(SkipHalfSums<FromPatterns>(k, src, extra, extraWords)),
                                         SkipHalfAny(SkipHalfSums<FromPatterns>(k, src + high, extraHigh, extraWords)));
      if ((kept & lanes & ~flat) != 0) {
        tested = true;
        break;
      }
    }
    if (!tested) return {r, -1};
    // The row the first test leaves a lane of (no flat lane stays): its masks, then the second
    // test, away from the loop over the rows the first drops, whose registers the calls would take.
    const std::uint32_t lanes = SkipLanes(s, r);
    const std::uint32_t* extra[2];
    SkipExtra(d, r, extra);
    SkipKeep<FromPatterns>(k, mw, source(r), extra, extraWords, lanes & ~(s.Flat[r] & lanes), keep);
    if (!s.HasSecond) return {r, 1};
    if (SkipTest<&PairBoundMirrorAvx512>(s, s.Second, s.SecondCut, r, lanes, keep) != 0) return {r, 2};
    ++r;
  }
}

// The skip over rows with the weights of a 4 x 4 grid in registers.
FIC_AVX512VNNI SkipStop SkipRowsAvx512(const SkipArgs& s, std::uint32_t* keep) {
  const MirrorWeights* mw = s.Test.Mirror;
  if (mw == nullptr || !mw->Usable || mw->G != 4) return SkipRowsWith<&PairBoundMirrorAvx512>(s, keep);
  const IntDotArgs& d = s.Test.Dots;
  SkipWeights k;
  for (int i = 0; i < 16; ++i) k.W[i] = _mm512_set1_epi32(static_cast<int>(mw->Hat[static_cast<std::size_t>(i)]));
  for (int j = 0; j < 2; ++j) k.Extra[j] = _mm512_set1_epi32(static_cast<int>(d.ExtraWeight[j]));
  k.Offset = _mm512_set1_epi32(static_cast<int>(mw->Offset));
  k.Bias = _mm512_set1_epi32(mw->Bias);
  k.Cut = _mm512_set1_epi32(s.Cut);
  MirrorGroupOffsets(d.Off, 4, k.Off);
  int r = 0;
  // The column's patterns serve where they were formed with this block's offset.
  const SkipStop done = s.Patterns != nullptr && s.PatternOffset == mw->Offset ? SkipMirrored<true>(s, k, *mw, r, keep)
                                                                               : SkipMirrored<false>(s, k, *mw, r, keep);
  if (done.Tests >= 0) return done;
  if (r == s.Rows) return {s.Rows, 0};
  // The row where the skip stopped: one the test cannot take, or one a flat lane keeps.
  const SkipStop stop = SkipRowsWith<&PairBoundMirrorAvx512>(SkipOneRow(s, r), keep);
  return {r + stop.Row, stop.Tests};
}

// The patterns of `rows` rows of a 4 x 4 grid's words from base (see KernelSet::SkipPatterns):
// per row, half and group, (+, +) less the offset, (+, -), (-, +) and (-, -), sixteen words each.
FIC_AVX512VNNI void SkipPatternsAvx512(const std::uint32_t* base, const int* off, std::uint32_t offset, int rows,
                                       std::uint32_t* out) {
  const __m512i o = _mm512_set1_epi32(static_cast<int>(offset));
  int groupOff[2][4];
  MirrorGroupOffsets(off, 4, groupOff);
  for (int r = 0; r < rows; ++r) {
    for (int h = 0; h < 2; ++h) {
      for (int g = 0; g < 2; ++g) {
        const SkipGroup q = SkipGroupOf(base + r * kLanes + 16 * h, groupOff[g], o);
        std::uint32_t* p = out + PatternAt(r, g, 2 * h);
        _mm512_storeu_si512(p, q.PP);
        _mm512_storeu_si512(p + 16, q.PM);
        _mm512_storeu_si512(p + 32, q.MP);
        _mm512_storeu_si512(p + 48, q.MM);
      }
    }
  }
}
#undef FIC_AVX512VNNI
#pragma GCC diagnostic pop

// The pruning test above with 512-bit vectors and mask registers; the same thresholds. (GCC 12
// warns about the deliberately undefined lanes inside its own intrinsics.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)  // a warning of GCC's alone
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define FIC_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512dq")))

// The integer thresholds of lanes 8h to 8h + 7, as Limits forms them.
FIC_AVX512 FIC_INLINE __m256i LimitsAvx512(const PruneArgs& a, int h) {
  const PruneFactors& f = a.Factors;
  const __m512d lowest = _mm512_set1_pd(-0x1p31), highest = _mm512_set1_pd(0x1p31 - 1.0);
  const __m512d den = _mm512_loadu_pd(a.Den + 8 * h);
  const __m512d r = _mm512_mul_pd(_mm512_set1_pd(f.ByRoot), _mm512_loadu_pd(a.SqrtDen + 8 * h));
  const __m512d c = _mm512_mul_pd(_mm512_set1_pd(f.ByCap), den);
  const __mmask8 rLess = _mm512_cmp_pd_mask(r, c, _CMP_LT_OQ);
  __m512d t = _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(a.SumD + 8 * h), _mm512_set1_pd(f.Alpha)),
                                          _mm512_mask_blend_pd(rLess, c, r)),
                            _mm512_set1_pd(kLimitRounding));
  t = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(t, highest, _CMP_LT_OQ), highest, t);
  const __mmask8 keep =
      _mm512_cmp_pd_mask(den, _mm512_setzero_pd(), _CMP_GT_OQ) & _mm512_cmp_pd_mask(t, lowest, _CMP_GT_OQ);
  return _mm512_cvt_roundpd_epi32(_mm512_mask_blend_pd(keep, lowest, t), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
}

FIC_AVX512 void PruneAvx512(const PruneArgs& a, std::uint32_t* need) {
  __m256i part[4];
  for (int h = 0; h < 4; ++h) part[h] = LimitsAvx512(a, h);
  const __m512i lim0 = _mm512_inserti64x4(_mm512_castsi256_si512(part[0]), part[1], 1);
  const __m512i lim1 = _mm512_inserti64x4(_mm512_castsi256_si512(part[2]), part[3], 1);
  __m512i top0 = _mm512_loadu_si512(a.Raw), top1 = _mm512_loadu_si512(a.Raw + 16);
  for (int k = 1; k < 8; ++k) {
    top0 = _mm512_max_epi32(top0, _mm512_loadu_si512(a.Raw + k * kLanes));
    top1 = _mm512_max_epi32(top1, _mm512_loadu_si512(a.Raw + k * kLanes + 16));
  }
  if (RowMask(_mm512_cmpge_epi32_mask(top0, lim0), _mm512_cmpge_epi32_mask(top1, lim1)) == 0) {
    for (int k = 0; k < 8; ++k) need[k] = 0;
    return;
  }
  for (int k = 0; k < 8; ++k) {
    need[k] = RowMask(_mm512_cmpge_epi32_mask(_mm512_loadu_si512(a.Raw + k * kLanes), lim0),
                      _mm512_cmpge_epi32_mask(_mm512_loadu_si512(a.Raw + k * kLanes + 16), lim1));
  }
}

// The test above with the tail (see ReachesImpl): the same cuts, eight lanes of doubles at a time.
FIC_AVX512 bool ReachesAvx512(const PruneArgs& a, const TailArgs& t, std::uint32_t* left) {
  const __m512d lowest = _mm512_set1_pd(-0x1p31), highest = _mm512_set1_pd(0x1p31 - 1.0);
  __m256i cut[4][4];
  for (int h = 0; h < 4; ++h) {
    // The integer threshold as the pruning test has it, less the margin.
    const __m512d hd = _mm512_sub_pd(_mm512_cvtepi32_pd(LimitsAvx512(a, h)), _mm512_set1_pd(2.0));
    const __m512d sd = _mm512_cvtps_pd(_mm256_loadu_ps(t.SumD + 8 * h));
    const __m512d rd = _mm512_cvtps_pd(_mm256_loadu_ps(t.RootD + 8 * h));
    for (int g = 0; g < 4; ++g) {
      __m512d v = _mm512_sub_pd(_mm512_sub_pd(hd, _mm512_mul_pd(_mm512_set1_pd(t.A[g]), sd)),
                                _mm512_mul_pd(_mm512_set1_pd(t.B[g]), rd));
      v = _mm512_min_pd(_mm512_max_pd(v, lowest), highest);
      cut[g][h] = _mm512_cvttpd_epi32(v);
    }
  }
  std::uint32_t any = 0;
  for (int k = 0; k < 8; ++k) {
    left[k] = 0;
    if (t.Keep[k] == 0) continue;
    const __m256i* c = cut[t.Group[k]];
    const __m512i c0 = _mm512_inserti64x4(_mm512_castsi256_si512(c[0]), c[1], 1);
    const __m512i c1 = _mm512_inserti64x4(_mm512_castsi256_si512(c[2]), c[3], 1);
    const std::uint32_t bits = RowMask(_mm512_cmpge_epi32_mask(_mm512_loadu_si512(a.Raw + k * kLanes), c0),
                                       _mm512_cmpge_epi32_mask(_mm512_loadu_si512(a.Raw + k * kLanes + 16), c1));
    left[k] = bits & t.Keep[k];
    any |= left[k];
  }
  return any != 0;
}
#undef FIC_AVX512
#pragma GCC diagnostic pop

__attribute__((target("avx2"))) void PruneAvx2(const PruneArgs& args, std::uint32_t* need) {
  PruneImpl(args, need);
}

__attribute__((target("avx2"))) bool ReachesAvx2(const PruneArgs& args, const TailArgs& tail, std::uint32_t* left) {
  return ReachesImpl(args, tail, left);
}


#endif

}  // namespace

namespace {

// Cell (a, b) of a G x G grid read through element h of the mirrors: bit 0 flips a, bit 1 b.
FIC_INLINE int Mirrored(int G, int a, int b, int h) {
  return ((h & 1) ? G - 1 - a : a) * G + ((h & 2) ? G - 1 - b : b);
}

}  // namespace

// The largest size of a signed 16-bit half.
constexpr double kMost16 = 32767.0;

std::uint32_t MirrorOffset(std::int32_t maxD) {
  // The orbit sums of the (+, +) pattern lie in [0, 4 maxD]; the others in [-2 maxD, 2 maxD].
  if (!(4.0 * maxD > kMost16)) return 0;
  const auto offset = static_cast<std::uint32_t>(2 * maxD);
  return offset | offset << 16;
}

MirrorWeights MakeMirrorWeights(int G, const std::uint32_t* w, std::int32_t maxD) {
  MirrorWeights m;
  if ((G != 4 && G != 8 && G != 16) || maxD < 0 || maxD > kMostMirroredCell) return m;
  const int cells = G * G;
  // Isometry k's weight of domain cell c, and which range cell it is: the grid maps onto itself.
  std::vector<std::int32_t> weight(static_cast<std::size_t>(8) * cells);
  std::vector<int> source(static_cast<std::size_t>(8) * cells);
  for (int k = 0; k < 8; ++k) {
    for (int a = 0; a < G; ++a) {
      for (int c = 0; c < G / 2; ++c) {
        const std::uint32_t word = w[(static_cast<std::size_t>(a) * (G / 2) + c) * 8 + k];
        weight[static_cast<std::size_t>(k) * cells + a * G + 2 * c] = static_cast<std::int16_t>(word);
        weight[static_cast<std::size_t>(k) * cells + a * G + 2 * c + 1] = static_cast<std::int16_t>(word >> 16);
      }
      for (int b = 0; b < G; ++b) {
        int sx = 0, sy = 0;
        IsometrySource(static_cast<std::uint8_t>(k + 1), G - 1, a, b, sx, sy);
        source[static_cast<std::size_t>(k) * cells + sx * G + sy] = a * G + b;
      }
    }
  }
  // Each isometry is a base read through a mirror h: its cell c meets the range cell the base's
  // cell h(c) meets.
  int base[2] = {0, -1};
  int slotOf[8];
  for (int k = 0; k < 8; ++k) {
    slotOf[k] = -1;
    for (int j = 0; j < 2 && slotOf[k] < 0; ++j) {
      if (base[j] < 0) base[j] = k;
      for (int h = 0; h < 4 && slotOf[k] < 0; ++h) {
        bool same = true;
        for (int a = 0; a < G && same; ++a) {
          for (int b = 0; b < G && same; ++b) {
            same = source[static_cast<std::size_t>(k) * cells + a * G + b] ==
                   source[static_cast<std::size_t>(base[j]) * cells + Mirrored(G, a, b, h)];
          }
        }
        if (same) slotOf[k] = j * 4 + h;
      }
    }
    if (slotOf[k] < 0) return m;
    m.Iso[slotOf[k]] = k;
  }
  // The weights over the orbits: sign pattern chi (bit 1: minus under the flip of a, bit 0: under
  // the flip of b) takes h with sign (-1)^(popcount(chi' & h)), chi' = its flips in h's order.
  m.Hat.assign(static_cast<std::size_t>(cells / 8) * 8, 0u);
  std::int64_t sum = 0, most = 0;
  for (int j = 0; j < 2; ++j) {
    const std::int32_t* wb = weight.data() + static_cast<std::size_t>(base[j]) * cells;
    for (int chi = 0; chi < 4; ++chi) {
      const int flips = ((chi >> 1) & 1) | (chi & 1) << 1;  // bit 0: a, bit 1: b, as h
      for (int a = 0; a < G / 2; ++a) {
        for (int b = 0; b < G / 2; ++b) {
          std::int64_t v = 0;
          for (int h = 0; h < 4; ++h) {
            const int sign = __builtin_popcount(static_cast<unsigned>(flips & h)) % 2 == 0 ? 1 : -1;
            v += sign * wb[Mirrored(G, a, b, h)];
          }
          if (static_cast<double>(std::llabs(v)) > kMost16) return m;
          const std::size_t group = static_cast<std::size_t>(a) * (G / 4) + static_cast<std::size_t>(b / 2);
          m.Hat[group * 8 + static_cast<std::size_t>(j) * 4 + static_cast<std::size_t>(chi)] |=
              (static_cast<std::uint32_t>(v) & 0xFFFFu) << (16 * (b % 2));
        }
      }
    }
  }
  for (int k = 0; k < 8; ++k) {
    std::int64_t size = 0, total = 0;
    for (int c = 0; c < cells; ++c) {
      size += std::llabs(weight[static_cast<std::size_t>(k) * cells + c]);
      total += weight[static_cast<std::size_t>(k) * cells + c];
    }
    most = std::max(most, size);
    sum = total;  // the same for every isometry: they permute one set of weights
  }
  // Four times a dot product stays below 2^31 (see SkipRows for the cut's clamp).
  if (static_cast<double>(most) * maxD > 0x1p29 - 2.0) return m;
  m.Offset = MirrorOffset(maxD);
  m.Bias = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(sum) * (m.Offset & 0xFFFFu)));
  m.G = G;
  m.Usable = true;
  return m;
}

const KernelSet& PlainKernels() {
  static const KernelSet set{&DotPlain,  &IntDot8Plain, &IntDotSomePlain, &PairBoundPlain, &PairBoundMirrorPlain,
                             &SkipRowsPlain, nullptr, &SumsPlain, &PrunePlain, &ReachesPlain};
  return set;
}

#ifdef FIC_HAVE_AVX2_BUILD
// What every 256-bit set needs: its float sums take the fused multiply-add.
static bool CpuHasAvx2Fma() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }
#endif

const KernelSet* Avx2Kernels() {
#ifdef FIC_HAVE_AVX2_BUILD
  static const KernelSet set{&DotAvx2,  &IntDot8Avx2, &IntDotSomeAvx2, &PairBoundAvx2, &PairBoundMirrorAvx2,
                             &SkipRowsAvx2, &SkipPatternsAvx2, &SumsAvx2, &PruneAvx2,   &ReachesAvx2};
  static const bool supported = CpuHasAvx2Fma();
  return supported ? &set : nullptr;
#else
  return nullptr;
#endif
}

const KernelSet* Avx512Kernels() {
#ifdef FIC_HAVE_AVX2_BUILD
  static const KernelSet set{&DotAvx512,  &IntDot8Avx512,        &IntDotSomeAvx512, &PairBoundAvx512,
                             &PairBoundMirrorAvx512, &SkipRowsAvx512, &SkipPatternsAvx512, &SumsAvx512, &PruneAvx512,
                             &ReachesAvx512};
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                                __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vnni");
  return supported ? &set : nullptr;
#else
  return nullptr;
#endif
}

#ifdef FIC_HAVE_AVX2_BUILD
// Asked of the processor directly: clang 14 knows no "avxvnni" feature name.
static bool CpuHasAvxVnni() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 1, &a, &b, &c, &d) != 0 && ((a >> 4) & 1) != 0;
}
#endif

const KernelSet* VnniKernels() {
#ifdef FIC_HAVE_AVX2_BUILD
  static const KernelSet set{&DotAvx2,  &IntDot8Vnni, &IntDotSomeVnni, &PairBoundAvx2, &PairBoundMirrorVnni,
                             &SkipRowsVnni, &SkipPatternsAvx2, &SumsAvx2, &PruneAvx2,   &ReachesAvx2};
  static const bool supported = CpuHasAvx2Fma() && CpuHasAvxVnni();
  return supported ? &set : nullptr;
#else
  return nullptr;
#endif
}

}  // namespace fic::fast
