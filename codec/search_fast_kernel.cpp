// Inner loops of the fast domain search. Every lane is one domain start and adds its own terms
// in the reference order, so vectorising across lanes never reorders a float sum.
#include "codec/search_fast_kernel.h"

#include <cmath>
#include <cstring>

// The vector helpers are always inlined, so no vector value crosses a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace fic::fast {

namespace {

typedef float V8 __attribute__((vector_size(32)));

#define FIC_INLINE inline __attribute__((always_inline))

FIC_INLINE V8 Load(const float* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

FIC_INLINE void Store(float* p, V8 v) { std::memcpy(p, &v, sizeof v); }

static_assert(kLanes == 32, "the loops below hold four vectors of eight lanes");

// Products of two bytes are exact in float, so each lane adds exactly the reference's terms.
FIC_INLINE void DotOne(const float* base, const int* off, const float* r, int n, float* out) {
  V8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
  for (int t = 0; t < n; ++t) {
    const float rv = r[t];
    const float* p = base + off[t];
    a0 += rv * Load(p);
    a1 += rv * Load(p + 8);
    a2 += rv * Load(p + 16);
    a3 += rv * Load(p + 24);
  }
  Store(out, a0);
  Store(out + 8, a1);
  Store(out + 16, a2);
  Store(out + 24, a3);
}

// Two isometries at once: twice the independent additions in flight.
FIC_INLINE void DotTwo(const float* base, const int* offA, const int* offB, const float* r, int n,
                       float* outA, float* outB) {
  V8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
  V8 b0 = {}, b1 = {}, b2 = {}, b3 = {};
  for (int t = 0; t < n; ++t) {
    const float rv = r[t];
    const float* p = base + offA[t];
    const float* q = base + offB[t];
    a0 += rv * Load(p);
    a1 += rv * Load(p + 8);
    a2 += rv * Load(p + 16);
    a3 += rv * Load(p + 24);
    b0 += rv * Load(q);
    b1 += rv * Load(q + 8);
    b2 += rv * Load(q + 16);
    b3 += rv * Load(q + 24);
  }
  Store(outA, a0);
  Store(outA + 8, a1);
  Store(outA + 16, a2);
  Store(outA + 24, a3);
  Store(outB, b0);
  Store(outB + 8, b1);
  Store(outB + 16, b2);
  Store(outB + 24, b3);
}

FIC_INLINE void SumsImpl(const float* base, const int* off, int n, float* sum, float* sum2) {
  V8 s0 = {}, s1 = {}, s2 = {}, s3 = {};
  V8 q0 = {}, q1 = {}, q2 = {}, q3 = {};
  for (int t = 0; t < n; ++t) {
    const float* p = base + off[t];
    const V8 v0 = Load(p), v1 = Load(p + 8), v2 = Load(p + 16), v3 = Load(p + 24);
    s0 += v0;
    s1 += v1;
    s2 += v2;
    s3 += v3;
    q0 += v0 * v0;
    q1 += v1 * v1;
    q2 += v2 * v2;
    q3 += v3 * v3;
  }
  Store(sum, s0);
  Store(sum + 8, s1);
  Store(sum + 16, s2);
  Store(sum + 24, s3);
  Store(sum2, q0);
  Store(sum2 + 8, q1);
  Store(sum2 + 16, q2);
  Store(sum2 + 24, q3);
}

typedef double V4d __attribute__((vector_size(32)));
typedef long long V4l __attribute__((vector_size(32)));
typedef float V4f __attribute__((vector_size(16)));
typedef int V4i __attribute__((vector_size(16)));
typedef int V8i __attribute__((vector_size(32)));

FIC_INLINE V4d Load4(const float* p) {
  V4f v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, V4d);
}

FIC_INLINE V4d Load4(const double* p) {
  V4d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The largest float not above v, for v >= 0.
FIC_INLINE V4f FloatBelow(V4d v) {
  const V4f f = __builtin_convertvector(v, V4f);
  const V4d back = __builtin_convertvector(f, V4d);
  const V4i above = __builtin_convertvector(back > v, V4i);  // -1 where rounding went up
  V4i bits;
  std::memcpy(&bits, &f, sizeof bits);
  bits += above;
  V4f out;
  std::memcpy(&out, &bits, sizeof out);
  return out;
}

// The pruning test as one float threshold per start. With a = |num| the lower bound
// QLow - a^2/Den (1 + 2^-45) - Slack (1 + a/Den (1 + 2^-20))^2 falls as a grows; for
// a <= kScaleCap Den the last term is at most Slack (1 + kScaleCap (1 + 2^-20))^2, so the bound
// reaches Threshold whenever also a <= sqrt(Den (QLow - that - Threshold) / (1 + 2^-45)) = Nmax
// (taken a little short). A candidate then cannot matter when num <= Nmax (either |num| <= Nmax,
// or num < 0 and s < 0), that is when sumRD < (sumR sumD + Nmax) / n2; the float below that keeps
// the test exact.
FIC_INLINE void PruneImpl(const PruneArgs& a, std::uint32_t* need, std::uint32_t* flat) {
  constexpr double kScaleCap = 256.0;
  constexpr double kLower30 = 1.0 - 0x1p-30;
  constexpr double kLower40 = 1.0 - 0x1p-40;
  const double capTerm = a.Slack * ((1.0 + kScaleCap * (1.0 + 0x1p-20)) * (1.0 + kScaleCap * (1.0 + 0x1p-20)));
  const double c1 = a.QLow - capTerm - a.Threshold -
                    (std::fabs(a.QLow) + capTerm + a.Threshold) * 0x1p-48;
  // Negative (no bound pruning) also when Threshold is infinite.
  const double rootC = c1 >= 0.0 ? std::sqrt(c1 / (1.0 + 0x1p-45)) * (1.0 - 0x1p-50) : 0.0;
  const double invN2 = 1.0 / a.N2;
  alignas(32) float h[kLanes];
  std::uint32_t zero = 0;
  for (int l = 0; l < kLanes; l += 4) {
    const V4d den = Load4(a.Den + l);
    const V4d c = a.SumR * Load4(a.SumD + l);
    const V4d byRoot = rootC * Load4(a.SqrtDen + l);
    const V4d byCap = kScaleCap * den;
    const V4d nmax = (byRoot < byCap ? byRoot : byCap) * kLower30;
    V4f lim = FloatBelow((c + nmax) * invN2 * kLower40);
    const V4i pos = __builtin_convertvector(den > 0.0, V4i);
    const V4i neg = __builtin_convertvector(den < 0.0, V4i);
    const V4f inf = {__builtin_inff(), __builtin_inff(), __builtin_inff(), __builtin_inff()};
    lim = pos ? lim : (neg ? -inf : inf);
    std::memcpy(h + l, &lim, sizeof lim);
    for (int i = 0; i < 4; ++i) zero |= static_cast<std::uint32_t>(den[i] == 0.0) << (l + i);
  }
  *flat = zero;
  const V8i laneBit = {1, 2, 4, 8, 16, 32, 64, 128};
  for (int k = 0; k < 8; ++k) {
    const float* rd = a.SumRD + k * kLanes;
    V8i acc = {};
    for (int l = 0; l < kLanes; l += 8) {
      acc |= ((Load(rd + l) >= Load(h + l)) & laneBit) << l;
    }
    need[k] = static_cast<std::uint32_t>(acc[0] | acc[1] | acc[2] | acc[3] | acc[4] | acc[5] |
                                         acc[6] | acc[7]);
  }
}

void Dot8Plain(const float* base, const int* const off[8], const float* r, int n, float* out) {
  for (int k = 0; k < 8; ++k) DotOne(base, off[k], r, n, out + k * kLanes);
}

void SumsPlain(const float* base, const int* off, int n, float* sum, float* sum2) {
  SumsImpl(base, off, n, sum, sum2);
}

void PrunePlain(const PruneArgs& args, std::uint32_t* need, std::uint32_t* flat) {
  PruneImpl(args, need, flat);
}

#if defined(__x86_64__) || defined(__i386__)
#define FIC_HAVE_AVX2_BUILD 1

__attribute__((target("avx2"))) void Dot8Avx2(const float* base, const int* const off[8],
                                               const float* r, int n, float* out) {
  for (int k = 0; k < 8; k += 2) {
    DotTwo(base, off[k], off[k + 1], r, n, out + k * kLanes, out + (k + 1) * kLanes);
  }
}

__attribute__((target("avx2"))) void SumsAvx2(const float* base, const int* off, int n,
                                               float* sum, float* sum2) {
  SumsImpl(base, off, n, sum, sum2);
}

__attribute__((target("avx2"))) void PruneAvx2(const PruneArgs& args, std::uint32_t* need,
                                                std::uint32_t* flat) {
  PruneImpl(args, need, flat);
}
#endif

}  // namespace

const KernelSet& PlainKernels() {
  static const KernelSet set{&Dot8Plain, &SumsPlain, &PrunePlain};
  return set;
}

const KernelSet* Avx2Kernels() {
#ifdef FIC_HAVE_AVX2_BUILD
  static const KernelSet set{&Dot8Avx2, &SumsAvx2, &PruneAvx2};
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported ? &set : nullptr;
#else
  return nullptr;
#endif
}

}  // namespace fic::fast
