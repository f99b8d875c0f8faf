// Correlation of a range block with the plane of 2x2 floors through FFTW.
//
// A shrunk domain pixel (a, b) at start (x, y) is S[x + 2a][y + 2b], S the plane of 2x2 floors
// (side N - 1). Split S by the parities (px, py) of its indices into four planes
// G[u][v] = S[2u + px][2v + py] of side F = N / 2; then for x = 2x' + px, y = 2y' + py the dot
// product of the isometry-k turned domain with the range is the correlation
//   sum over a, b of K_k[a][b] G[x' + a][y' + b],   K_k[src_k(i, j)] = r[i][j],
// for every start at once: one F x F transform per parity plane (once per channel), one per
// isometry of the range, and one inverse per isometry and parity. The valid outputs never read
// past the plane (x' + a <= F - 1), so the circular correlation needs no padding.
//
// Values are centred (range less its rounded mean, plane less its rounded mean) to keep the
// norms, and so the error bound, small; the exact sum is restored in integers.
//
// Error bound. Let n = F^2, L = log2 n, and suppose each of the L radix stages of a transform
// adds a relative 2-norm error of at most kStageError (Higham, Accuracy and Stability of
// Numerical Algorithms, 2nd ed., Thm. 24.2: eta = mu + gamma_4 (sqrt 2 + mu) < 7u for
// radix 2 with twiddles accurate to mu <= u; FFTW's codelets compute radix-r butterflies with
// log2 r levels of the same operations and accurately computed twiddles, and kStageError
// allows twice the radix-2 constant). Then one transform errs by at most
// delta = L eta / (1 - L eta) times the 2-norm of its exact output. With A1 = |K|_1,
// A2 = |K|_2 and B2 = |G|_2:
//   computed FK = FK + e1, |e1|_inf <= |e1|_2 <= delta sqrt(n) A2; |FK + e1|_inf <= A1 + delta sqrt(n) A2 = A
//   computed FG = FG + e2, |e2|_2 <= delta sqrt(n) B2
//   the pointwise product adds a relative error below 4u (complex multiply, sqrt(2) gamma_2)
//   so the product's error has 2-norm at most sqrt(n) (delta sqrt(n) A2 B2 + A B2 (delta + 4u (1 + delta)))
//   and the inverse transform adds at most delta sqrt(n) |product|_2 <= delta n A (1 + delta)(1 + 4u) B2.
// Dividing by n (exact: a power of two) and using |v|_inf <= |v|_2 for the n outputs of the
// inverse (whose 2-norm is sqrt(n) times the input's):
//   |error| <= delta sqrt(n) A2 B2 + A B2 (2 delta + 4u) (1 + delta)(1 + 4u).
// FftCorrelationErrorBound evaluates that with the actual norms of the block and the plane; a
// correlation runs only when it is below kMaxFftError < 1/2, so rounding every output to the
// nearest integer gives the exact sum. When it is not, the range is split into balanced digits
// of 4 bits (K = 16 H + L0, L0 in -8..7), else 2, else 1: each digit's correlation has far
// smaller norms and its own bound (blocks of 1024 of a photograph of 4096 need the 4-bit
// digits, larger sides finer ones). When even those fail, plain integer loops compute the sums.
// Every output is also checked to lie within kMaxFftError of an integer, and a failure falls
// back the same way.
#include "codec/search_fft.h"

#include <fftw3.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>
#include <thread>

#include "codec/block_ops.h"

namespace fic {

namespace {

constexpr double kUnit = 0x1p-53;          // unit roundoff of double
constexpr double kStageError = 0x1p-49;    // eta per radix stage, 16u
// The centred range k lies in [-255, 255]. In digits of b bits, lowest first, every digit but
// the last lies in [-2^(b - 1), 2^(b - 1) - 1] and the last takes the rest, so that
// k = sum_d 2^(d b) digit_d: balanced digits have about half the norms of plain ones. With
// ceil(8 / b) digits the last one lies within [-2^(8 - (count - 1) b), 2^(8 - (count - 1) b)].
constexpr int kWholeBits = 9;
constexpr int kDigitBits[] = {4, 2, 1};

int DigitCount(int bits) { return bits >= kWholeBits ? 1 : (8 + bits - 1) / bits; }

// The next digit of v (lowest first); v keeps the rest. The last digit is all that is left.
int NextDigit(int& v, int bits, bool last) {
  if (last) return v;
  const int half = 1 << (bits - 1);
  const int digit = ((v + half) & ((1 << bits) - 1)) - half;
  v = (v - digit) >> bits;  // exact: v - digit is a multiple of 2^bits
  return digit;
}

// Digit d of k in digits of `bits` bits.
int Digit(int k, int bits, int d) {
  const int count = DigitCount(bits);
  int digit = 0;
  for (int i = 0; i <= d; ++i) digit = NextDigit(k, bits, i + 1 == count);
  return digit;
}

constexpr double kPlanningSeconds = 0.1;

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
using RealBuffer = std::unique_ptr<double[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftw_complex[], FftwFree>;

RealBuffer AllocReal(std::size_t n) {
  return RealBuffer(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
}
ComplexBuffer AllocComplex(std::size_t n) {
  return ComplexBuffer(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n)));
}

// FFTW's planner keeps process-wide state and is not thread-safe; its execution with new
// arrays is.
std::mutex& PlannerMutex() {
  static std::mutex m;
  return m;
}

long long RoundedMean(const std::int64_t sum, std::int64_t count) {
  return (2 * sum + count) / (2 * count);
}

}  // namespace

double FftCorrelationErrorBound(int F, double kernelL1, double kernelL2, double planeL2) {
  const long double n = static_cast<long double>(F) * F;
  const long double L = std::log2(n);
  const long double eta = L * kStageError;
  if (eta >= 0.5L) return INFINITY;
  const long double delta = eta / (1.0L - eta);
  const long double u4 = 4.0L * kUnit;
  const long double A = kernelL1 + delta * std::sqrt(n) * kernelL2;
  const long double bound = delta * std::sqrt(n) * kernelL2 * planeL2 +
                            A * planeL2 * (2.0L * delta + u4) * (1.0L + delta) * (1.0L + u4);
  // The norms come rounded from their sums of squares; a relative 2^-20 covers that.
  return static_cast<double>(bound * (1.0L + 0x1p-20L));
}

struct FftCorrelator::Impl {
  const DIMatrix& plane;
  int N = 0;
  int F = 0;
  int threads = 1;
  std::size_t real = 0;     // F * F
  std::size_t complex = 0;  // F * (F / 2 + 1)
  long long centre = 0;     // rounded mean of S
  double planeL2 = 0;       // largest 2-norm of the four centred parity planes
  std::vector<std::uint8_t> shrunk;            // S, (N - 1)^2, S[u][v] at u * (N - 1) + v
  std::vector<std::int64_t> boxSums;           // per parity, (F + 1)^2 prefix sums of G (uncentred)
  ComplexBuffer planes[4];
  fftw_plan forward = nullptr;
  fftw_plan inverse = nullptr;
  struct Slot {
    RealBuffer realBuf;
    ComplexBuffer kernel, product;
  };
  std::vector<Slot> slots;
  bool ready = false;

  Impl(const DIMatrix& p, int t) : plane(p), N(p.Side()), F(p.Side() / 2), threads(t < 1 ? 1 : t) {
    real = static_cast<std::size_t>(F) * F;
    complex = static_cast<std::size_t>(F) * (F / 2 + 1);
  }

  ~Impl() {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    if (forward != nullptr) fftw_destroy_plan(forward);
    if (inverse != nullptr) fftw_destroy_plan(inverse);
  }

  std::uint8_t S(int u, int v) const { return shrunk[static_cast<std::size_t>(u) * (N - 1) + v]; }

  // G of parity p at (u, v), or -1 outside the plane.
  int G(int p, int u, int v) const {
    const int x = 2 * u + (p >> 1), y = 2 * v + (p & 1);
    return x < N - 1 && y < N - 1 ? S(x, y) : -1;
  }

  void BuildTables() {
    const int M = N - 1;
    shrunk.resize(static_cast<std::size_t>(M) * M);
    std::int64_t total = 0;
    for (int u = 0; u < M; ++u) {
      for (int v = 0; v < M; ++v) {
        const unsigned sum = plane[u][v] + plane[u + 1][v] + plane[u][v + 1] + plane[u + 1][v + 1];
        shrunk[static_cast<std::size_t>(u) * M + v] = static_cast<std::uint8_t>(sum >> 2);
        total += sum >> 2;
      }
    }
    centre = RoundedMean(total, static_cast<std::int64_t>(M) * M);
    const std::size_t side = static_cast<std::size_t>(F) + 1;
    boxSums.assign(4 * side * side, 0);
    for (int p = 0; p < 4; ++p) {
      std::int64_t* box = boxSums.data() + p * side * side;
      double squares = 0;
      for (int u = 0; u < F; ++u) {
        std::int64_t row = 0;
        for (int v = 0; v < F; ++v) {
          const int g = G(p, u, v);
          row += g < 0 ? 0 : g;
          box[(u + 1) * side + v + 1] = box[u * side + v + 1] + row;
          if (g >= 0) squares += static_cast<double>((g - centre) * (g - centre));
        }
      }
      planeL2 = std::max(planeL2, std::sqrt(squares));
    }
    {
      std::lock_guard<std::mutex> lock(PlannerMutex());
      // Measured plans are much faster than estimated ones, but planning large sides can take
      // seconds, during which nobody could cancel; FFTW keeps the best plan found in the time.
      fftw_set_timelimit(kPlanningSeconds);
      RealBuffer r = AllocReal(real);
      ComplexBuffer c = AllocComplex(complex);
      forward = fftw_plan_dft_r2c_2d(F, F, r.get(), c.get(), FFTW_MEASURE);
      inverse = fftw_plan_dft_c2r_2d(F, F, c.get(), r.get(), FFTW_MEASURE);
    }
    slots.resize(static_cast<std::size_t>(threads));
    for (Slot& s : slots) {
      s.realBuf = AllocReal(real);
      s.kernel = AllocComplex(complex);
      s.product = AllocComplex(complex);
    }
    for (int p = 0; p < 4; ++p) {
      planes[p] = AllocComplex(complex);
      double* in = slots[0].realBuf.get();
      for (int u = 0; u < F; ++u) {
        for (int v = 0; v < F; ++v) {
          const int g = G(p, u, v);
          in[static_cast<std::size_t>(u) * F + v] = g < 0 ? 0.0 : static_cast<double>(g - centre);
        }
      }
      fftw_execute_dft_r2c(forward, in, planes[p].get());
    }
    ready = true;
  }

  // Sum of the shrunk domain at (x, y) (R x R pixels of S at even offsets), exact.
  std::int64_t DomainSum(int x, int y, int R) const {
    const int p = ((x & 1) << 1) | (y & 1);
    const int u = x >> 1, v = y >> 1;
    const std::size_t side = static_cast<std::size_t>(F) + 1;
    const std::int64_t* box = boxSums.data() + p * side * side;
    return box[(u + R) * side + v + R] - box[u * side + v + R] - box[(u + R) * side + v] +
           box[u * side + v];
  }
};

FftCorrelator::FftCorrelator(const DIMatrix& plane, int threads)
    : impl_(std::make_unique<Impl>(plane, threads)) {}

FftCorrelator::~FftCorrelator() = default;

std::size_t FftCorrelator::MemoryFor(int N, int threads) {
  const std::size_t F = static_cast<std::size_t>(N / 2);
  const std::size_t complexBytes = F * (F / 2 + 1) * sizeof(fftw_complex);
  const std::size_t perThread = F * F * sizeof(double) + 2 * complexBytes;
  return 4 * complexBytes + static_cast<std::size_t>(threads) * perThread +
         static_cast<std::size_t>(N) * N + 4 * (F + 1) * (F + 1) * sizeof(std::int64_t);
}

bool FftCorrelator::Correlate(const FftRequest& q, std::int64_t* out, std::size_t stride,
                              const RunEverywhere& run, const std::function<bool()>& cancelled,
                              const std::function<void(double)>& progress) {
  Impl& m = *impl_;
  if (!m.ready) m.BuildTables();
  const int R = q.R;
  const int F = m.F;
  const std::size_t n = static_cast<std::size_t>(R) * R;
  const int last = R - 1;

  std::int64_t rangeSum = 0;
  for (std::size_t t = 0; t < n; ++t) rangeSum += q.Range[t];
  const long long rc = RoundedMean(rangeSum, static_cast<std::int64_t>(n));
  // The centred range; an isometry only permutes it, so the norms of its digits hold for all
  // eight.
  std::vector<int> whole(n);
  for (std::size_t t = 0; t < n; ++t) whole[t] = static_cast<int>(q.Range[t] - rc);
  // The widest digits whose every correlation the bound accepts: the whole value, else digits of
  // 4, 2 or 1 bits, each a finer split costing as many correlations again as it has digits.
  auto fits = [&](int bits) {
    const int count = DigitCount(bits);
    std::vector<double> l1(static_cast<std::size_t>(count)), l2(l1.size());
    for (std::size_t t = 0; t < n; ++t) {
      int v = whole[t];
      for (int d = 0; d < count; ++d) {
        const int digit = NextDigit(v, bits, d + 1 == count);
        l1[static_cast<std::size_t>(d)] += std::abs(digit);
        l2[static_cast<std::size_t>(d)] += static_cast<double>(digit) * digit;
      }
    }
    for (int d = 0; d < count; ++d) {
      const double bound = FftCorrelationErrorBound(F, l1[static_cast<std::size_t>(d)],
                                                    std::sqrt(l2[static_cast<std::size_t>(d)]), m.planeL2);
      if (!(bound <= kMaxFftError)) return false;
    }
    return true;
  };
  FftRoute route = FftRoute::Direct;
  int bits = 0;
  const bool wholeAllowed = !forcedSet_ || forced_ == FftRoute::Whole;
  const int first = forcedBits_ > 0 ? forcedBits_ : kDigitBits[0];
  if (!(forcedSet_ && forced_ == FftRoute::Direct)) {
    if (wholeAllowed && fits(kWholeBits)) {
      route = FftRoute::Whole;
      bits = kWholeBits;
    } else {
      for (int b : kDigitBits) {
        if (b > first || !fits(b)) continue;
        route = FftRoute::Split;
        bits = b;
        break;
      }
    }
  }

  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> stop{false};
  std::atomic<bool> offInteger{false};
  std::atomic<int> nextSlot{0};
  std::atomic<int> done{0};
  auto stopNow = [&] {
    if (stop.load(std::memory_order_relaxed)) return true;
    if (cancelled && cancelled()) stop.store(true);
    return stop.load(std::memory_order_relaxed);
  };
  auto report = [&](int total) {
    if (progress && std::this_thread::get_id() == caller) progress(static_cast<double>(done.load()) / total);
  };

  if (route != FftRoute::Direct) {
    const int digits = DigitCount(bits);
    const double invN = 1.0 / static_cast<double>(m.real);
    std::atomic<int> nextK{0};
    run([&] {
      Impl::Slot& slot = m.slots[static_cast<std::size_t>(nextSlot.fetch_add(1))];
      double* buf = slot.realBuf.get();
      for (int k; (k = nextK.fetch_add(1)) < 8;) {
        for (int d = 0; d < digits; ++d) {
          if (stopNow()) return;
          std::memset(buf, 0, sizeof(double) * m.real);
          for (int i = 0; i < R; ++i) {
            for (int j = 0; j < R; ++j) {
              int a = 0, b = 0;
              IsometrySource(static_cast<std::uint8_t>(k + 1), last, i, j, a, b);
              buf[static_cast<std::size_t>(a) * F + b] = Digit(whole[static_cast<std::size_t>(i) * R + j], bits, d);
            }
          }
          fftw_execute_dft_r2c(m.forward, buf, slot.kernel.get());
          for (int p = 0; p < 4; ++p) {
            if (stopNow()) return;
            const fftw_complex* kf = slot.kernel.get();
            const fftw_complex* gf = m.planes[p].get();
            fftw_complex* pr = slot.product.get();
            for (std::size_t c = 0; c < m.complex; ++c) {
              // conj(K) * G
              const double kr = kf[c][0], ki = kf[c][1], gr = gf[c][0], gi = gf[c][1];
              pr[c][0] = kr * gr + ki * gi;
              pr[c][1] = kr * gi - ki * gr;
            }
            fftw_execute_dft_c2r(m.inverse, pr, buf);
            const int px = p >> 1, py = p & 1;
            for (int ix = 0; ix < q.Count; ++ix) {
              const int x = ix * q.Step;
              if ((x & 1) != px) continue;
              std::int64_t* row = out + (static_cast<std::size_t>(ix) * 8 + k) * stride;
              const double* col = buf + static_cast<std::size_t>(x >> 1) * F;
              for (int iy = 0; iy < q.Count; ++iy) {
                const int y = iy * q.Step;
                if ((y & 1) != py) continue;
                const double v = col[y >> 1] * invN;
                const double r = std::nearbyint(v);
                if (!(std::fabs(v - r) <= kMaxFftError)) offInteger.store(true);
                const std::int64_t value = static_cast<std::int64_t>(r) * (std::int64_t{1} << (d * bits));
                row[iy] = d == 0 ? value : row[iy] + value;
              }
            }
          }
          done.fetch_add(1);
          report(8 * digits);
        }
      }
    });
    if (stop.load()) return false;
    if (offInteger.load()) route = FftRoute::Direct;
  }
  lastBits_ = route == FftRoute::Direct ? 0 : bits;

  if (route == FftRoute::Direct) {
    // Plain integer loops, column by column of starts.
    nextSlot.store(0);
    done.store(0);
    std::atomic<int> nextColumn{0};
    run([&] {
      for (int ix; (ix = nextColumn.fetch_add(1)) < q.Count;) {
        if (stopNow()) return;
        const int x = ix * q.Step;
        for (int k = 0; k < 8; ++k) {
          std::int64_t* row = out + (static_cast<std::size_t>(ix) * 8 + k) * stride;
          for (int iy = 0; iy < q.Count; ++iy) {
            // A column of a large block takes seconds here: the cancel is asked start by start.
            if (stopNow()) return;
            const int y = iy * q.Step;
            std::int64_t sum = 0;
            for (int i = 0; i < R; ++i) {
              for (int j = 0; j < R; ++j) {
                int a = 0, b = 0;
                IsometrySource(static_cast<std::uint8_t>(k + 1), last, i, j, a, b);
                sum += static_cast<std::int64_t>(whole[static_cast<std::size_t>(i) * R + j]) *
                       m.S(x + 2 * a, y + 2 * b);
              }
            }
            row[iy] = sum;
          }
        }
        done.fetch_add(1);
        report(q.Count);
      }
    });
    if (stop.load()) return false;
    lastRoute_ = FftRoute::Direct;
    // The loops used the centred range against the uncentred plane.
    for (int ix = 0; ix < q.Count; ++ix) {
      for (int iy = 0; iy < q.Count; ++iy) {
        const std::int64_t ed = m.DomainSum(ix * q.Step, iy * q.Step, R);
        for (int k = 0; k < 8; ++k) out[(static_cast<std::size_t>(ix) * 8 + k) * stride + iy] += rc * ed;
      }
    }
    return true;
  }

  // sum r d = sum (r - rc)(d - c) + c sum r + rc sum d - rc c n.
  lastRoute_ = route;
  const std::int64_t c = m.centre;
  const std::int64_t constant = c * rangeSum - rc * c * static_cast<std::int64_t>(n);
  for (int ix = 0; ix < q.Count; ++ix) {
    for (int iy = 0; iy < q.Count; ++iy) {
      const std::int64_t ed = m.DomainSum(ix * q.Step, iy * q.Step, R);
      const std::int64_t add = constant + rc * ed;
      for (int k = 0; k < 8; ++k) out[(static_cast<std::size_t>(ix) * 8 + k) * stride + iy] += add;
    }
  }
  return true;
}

}  // namespace fic
