// Correlation of a range block with the plane of 2x2 floors through FFTW.
//
// A shrunk domain pixel (a, b) at start (x, y) is S[x + 2a][y + 2b], S the plane of 2x2 floors
// (side N - 1). Split S by the parities (px, py) of its indices into four planes
// G[u][v] = S[2u + px][2v + py] of side F = N / 2; then for x = 2x' + px, y = 2y' + py the dot
// product of the isometry-k turned domain with the range is the correlation
//   sum over a, b of K_k[a][b] G[x' + a][y' + b],   K_k[src_k(i, j)] = r[i][j],
// for every start at once: one F x F transform per parity plane (once per channel), one per
// isometry of the range, and one inverse per isometry and parity that holds starts (an even step
// only the even one). The valid outputs never read past the plane (x' + a <= F - 1), so the
// circular correlation needs no padding.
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
// nearest integer gives the exact sum.
//
// When it is not, the correlation is split into pieces, each with far smaller norms and its own
// bound, whose rounded sums add up to the exact one: the range in balanced digits of 4, 2 or 1
// bits (K = 16 H + L0, L0 in -8..7), the plane the same way, and the range into t x t tiles
// (t = 2, 4, 8: the 1-norm falls by t^2, the 2-norm by t). The cheapest split whose every piece
// passes is taken. Whatever the picture, 1-bit digits of both with 8 x 8 tiles pass on every side
// allowed: with R <= F = 16384, |K|_1 <= 2 R^2 / 64, |K|_2 <= 2 R / 8 and |G|_2 <= 2 F (the last
// 1-bit digit lies in -2..2) the bound is 0.137 (FftCorrelation.SomeSplitPassesOnEverySide).
// Plain integer loops compute the sums only where they cost less than the transforms (few starts)
// or, as a last guard, when an output is found farther than kMaxFftError from an integer.
#include "codec/search_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "codec/block_ops.h"
#include "codec/cancelled.h"

namespace fic {

namespace {

constexpr double kUnit = 0x1p-53;          // unit roundoff of double
constexpr double kStageError = 0x1p-49;    // eta per radix stage, 16u
// The centred range or plane value k lies in [-255, 255]. In digits of b bits, lowest first, every digit but
// the last lies in [-2^(b - 1), 2^(b - 1) - 1] and the last takes the rest, so that
// k = sum_d 2^(d b) digit_d: balanced digits have about half the norms of plain ones. With
// ceil(8 / b) digits the last one lies within [-2^(8 - (count - 1) b), 2^(8 - (count - 1) b)].
constexpr int kWholeBits = 9;
constexpr int kWidths[] = {kWholeBits, 4, 2, 1};
// Tiles of the range per axis; a pixel (i, j) of the range lies in tile (i t / R, j t / R), so
// the tiles of t = 8 nest in those of 4, 2 and 1.
constexpr int kMostTiles = 8;
constexpr int kTileCounts[] = {1, 2, 4, kMostTiles};
constexpr int kFineTiles = kMostTiles * kMostTiles;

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

void* AllocFftw(std::size_t bytes) {
  void* p = fftw_malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  AdviseHugePages(p, bytes);
  return p;
}
RealBuffer AllocReal(std::size_t n) { return RealBuffer(static_cast<double*>(AllocFftw(sizeof(double) * n))); }
ComplexBuffer AllocComplex(std::size_t n) {
  return ComplexBuffer(static_cast<fftw_complex*>(AllocFftw(sizeof(fftw_complex) * n)));
}

// Fresh memory is faulted in page by page on its first touch, which takes a second for the
// hundreds of megabytes of a large side's transforms: touched here kTouchBytes at a time, with a
// cancel asked for in between. False when cancelled.
constexpr std::size_t kTouchBytes = std::size_t{1} << 22;
bool Touch(void* p, std::size_t bytes, const std::function<bool()>& stopNow) {
  auto* at = static_cast<unsigned char*>(p);
  for (std::size_t done = 0; done < bytes; done += kTouchBytes) {
    if (stopNow()) return false;
    std::memset(at + done, 0, std::min(kTouchBytes, bytes - done));
  }
  return true;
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

// Whether parity plane p holds a start (ForParity visits some).
bool HasStarts(int step, int count, int p) {
  const int px = p >> 1, py = p & 1;
  return (step & 1) != 0 ? px < count && py < count : p == 0 && count > 0;
}

// Calls visit(ix, iy0, iyStep, u) for every column ix of starts whose x = ix * Step has the
// parity of p (u = x / 2), with the starts iy = iy0, iy0 + iyStep, ... whose y has p's other
// parity: y = iy * Step is odd exactly when Step and iy are.
template <class Visit>
void ForParity(const FftRequest& q, int p, Visit visit) {
  const int px = p >> 1, py = p & 1;
  if (!HasStarts(q.Step, q.Count, p)) return;
  const bool odd = (q.Step & 1) != 0;
  const int step = odd ? 2 : 1;  // of ix and of iy alike
  const int ix0 = odd ? px : 0, iy0 = odd ? py : 0;
  for (int ix = ix0; ix < q.Count; ix += step) visit(ix, iy0, step, ix * q.Step >> 1);
}

// Rounds to the nearest integer, ties to even, for |v| < 2^51: adding 1.5 * 2^52 leaves no bits
// below the units, and the addition rounds as the current mode does (to nearest, never changed
// here). The outputs stay below 2^45 (R^2 255^2 with R <= 16384). Cheaper than nearbyint, which
// is a library call without SSE 4.1.
constexpr double kRoundingShift = 0x1.8p52;
inline double RoundToInteger(double v) { return (v + kRoundingShift) - kRoundingShift; }

// One way to split a correlation into pieces: the range in digits of KernelBits bits and in
// Tiles x Tiles tiles, the plane in digits of PlaneBits bits (kWholeBits: not split).
struct Split {
  int KernelBits = kWholeBits;
  int PlaneBits = kWholeBits;
  int Tiles = 1;
};

// Transforms per isometry: one forward per piece of the range, and one inverse per piece of the
// range, parity plane with starts and digit of the plane.
int TransformsPerIsometry(const Split& s, int parities) {
  return DigitCount(s.KernelBits) * s.Tiles * s.Tiles * (1 + parities * DigitCount(s.PlaneBits));
}

// Every split, cheapest first for the given count of parity planes; at equal cost the plane in
// wider digits (fewer transforms kept).
std::vector<Split> SortSplitsByCost(int parities) {
  std::vector<Split> all;
  for (int kb : kWidths) {
    for (int pb : kWidths) {
      for (int t : kTileCounts) all.push_back({kb, pb, t});
    }
  }
  std::stable_sort(all.begin(), all.end(), [parities](const Split& a, const Split& b) {
    const int ca = TransformsPerIsometry(a, parities), cb = TransformsPerIsometry(b, parities);
    return ca != cb ? ca < cb : a.PlaneBits > b.PlaneBits;
  });
  return all;
}

const std::vector<Split>& SplitsByCost(int parities) {
  static const std::vector<Split> sorted[4] = {SortSplitsByCost(1), SortSplitsByCost(2), SortSplitsByCost(3),
                                               SortSplitsByCost(4)};
  return sorted[std::clamp(parities, 1, 4) - 1];
}

// A product of the plain integer loops costs about as much as this many transform points (a
// point of an F x F transform counted log2 F^2 times): measured 0.8-1.0 ns against 0.09-0.15 ns
// on sides 512 to 2048, both on 2 threads.
constexpr double kDirectTermCost = 8.0;

// Row spacing of the cancel checks in the loops over the plane on the calling thread.
constexpr int kCancelRows = 64;

}  // namespace

int FftParityPlanes(int step, int count) {
  int planes = 0;
  for (int p = 0; p < 4; ++p) planes += HasStarts(step, count, p) ? 1 : 0;
  return planes;
}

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
  // Fresh zero pages, touched first by the loops that fill them (which ask for a cancel).
  std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>> shrunk;    // S, (N - 1)^2, S[u][v] at u * (N - 1) + v
  std::vector<std::int64_t, ZeroedAllocator<std::int64_t>> boxSums;  // per parity, (F + 1)^2 prefix sums of G (uncentred)
  // Per width of the plane's digits, per digit: the largest 2-norm of the four centred parity
  // planes' digit (found when first needed).
  std::map<int, std::vector<double>> planeNorms;
  // Transforms of the four centred parity planes' digits, at parity * digits + digit: the whole
  // values, and the digits of the one split width last used.
  struct PlaneSet {
    int Bits = 0;
    std::vector<ComplexBuffer> T;
  };
  PlaneSet whole, split;
  fftw_plan forward = nullptr;
  fftw_plan inverse = nullptr;
  struct Slot {
    RealBuffer realBuf;
    ComplexBuffer kernel, product;
  };
  std::vector<Slot> slots;
  bool tablesReady = false;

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

  // Row u of the centred parity plane p into out[0..F), 0 outside the picture.
  void CentredRow(int p, int u, int* out) const {
    const int x = 2 * u + (p >> 1);
    if (x >= N - 1) {
      std::fill(out, out + F, 0);
      return;
    }
    const std::uint8_t* row = shrunk.data() + static_cast<std::size_t>(x) * (N - 1);
    for (int v = 0, y = p & 1; v < F; ++v, y += 2) out[v] = y < N - 1 ? static_cast<int>(row[y] - centre) : 0;
  }

  static void Check(const std::function<bool()>& stopNow, int row) {
    if (row % kCancelRows == 0 && stopNow()) throw Cancelled();
  }

  // The plane of 2x2 floors, its rounded mean and the box sums of its parity planes.
  void BuildTables(const std::function<bool()>& stopNow) {
    const int M = N - 1;
    shrunk.resize(static_cast<std::size_t>(M) * M);
    std::int64_t total = 0;
    for (int u = 0; u < M; ++u) {
      Check(stopNow, u);
      std::uint8_t* out = shrunk.data() + static_cast<std::size_t>(u) * M;
      for (int v = 0; v < M; ++v) {
        const unsigned sum = plane[u][v] + plane[u + 1][v] + plane[u][v + 1] + plane[u + 1][v + 1];
        out[v] = static_cast<std::uint8_t>(sum >> 2);
        total += sum >> 2;
      }
    }
    centre = RoundedMean(total, static_cast<std::int64_t>(M) * M);
    const std::size_t side = static_cast<std::size_t>(F) + 1;
    boxSums.resize(4 * side * side);
    for (int p = 0; p < 4; ++p) {
      std::int64_t* box = boxSums.data() + p * side * side;
      std::fill(box, box + side, 0);
      for (int u = 0; u < F; ++u) {
        Check(stopNow, u);
        const int x = 2 * u + (p >> 1);
        const std::uint8_t* in = shrunk.data() + static_cast<std::size_t>(x) * M;
        std::int64_t row = 0;
        box[(u + 1) * side] = 0;
        for (int v = 0, y = p & 1; v < F; ++v, y += 2) {
          row += x < M && y < M ? in[y] : 0;  // 0 outside the picture
          box[(u + 1) * side + v + 1] = box[u * side + v + 1] + row;
        }
      }
    }
    tablesReady = true;
  }

  const std::vector<double>& PlaneNorms(int bits, const std::function<bool()>& stopNow) {
    auto found = planeNorms.find(bits);
    if (found != planeNorms.end()) return found->second;
    const int count = DigitCount(bits);
    std::vector<double> norms(static_cast<std::size_t>(count), 0.0);
    std::vector<int> centred(static_cast<std::size_t>(F));
    for (int p = 0; p < 4; ++p) {
      std::vector<double> squares(norms.size(), 0.0);
      for (int u = 0; u < F; ++u) {
        Check(stopNow, u);
        CentredRow(p, u, centred.data());
        for (int value : centred) {
          for (int d = 0; d < count; ++d) {
            const double digit = NextDigit(value, bits, d + 1 == count);
            squares[static_cast<std::size_t>(d)] += digit * digit;
          }
        }
      }
      for (std::size_t d = 0; d < norms.size(); ++d) norms[d] = std::max(norms[d], std::sqrt(squares[d]));
    }
    return planeNorms[bits] = std::move(norms);
  }

  // Transforms digit d of parity plane p into `out`, with the real buffer `in`.
  void TransformPlaneDigit(int p, int bits, int d, double* in, fftw_complex* out) const {
    std::vector<int> centred(static_cast<std::size_t>(F));
    for (int u = 0; u < F; ++u) {
      CentredRow(p, u, centred.data());
      double* row = in + static_cast<std::size_t>(u) * F;
      for (int v = 0; v < F; ++v) row[v] = Digit(centred[static_cast<std::size_t>(v)], bits, d);
    }
    fftw_execute_dft_r2c(forward, in, out);
  }

  // The plans and the buffers of every thread, made when a block is first correlated.
  void MakePlans(const std::function<bool()>& stopNow) {
    if (!slots.empty()) return;
    if (forward == nullptr) {
      std::lock_guard<std::mutex> lock(PlannerMutex());
      // Measured plans are much faster than estimated ones, but planning large sides can take
      // seconds, during which nobody could cancel; FFTW keeps the best plan found in the time.
      fftw_set_timelimit(kPlanningSeconds);
      RealBuffer r = AllocReal(real);
      ComplexBuffer c = AllocComplex(complex);
      forward = fftw_plan_dft_r2c_2d(F, F, r.get(), c.get(), FFTW_MEASURE);
      inverse = fftw_plan_dft_c2r_2d(F, F, c.get(), r.get(), FFTW_MEASURE);
    }
    std::vector<Slot> made(static_cast<std::size_t>(threads));
    for (Slot& s : made) {
      s.realBuf = AllocReal(real);
      s.kernel = AllocComplex(complex);
      s.product = AllocComplex(complex);
      if (!Touch(s.realBuf.get(), sizeof(double) * real, stopNow) ||
          !Touch(s.kernel.get(), sizeof(fftw_complex) * complex, stopNow) ||
          !Touch(s.product.get(), sizeof(fftw_complex) * complex, stopNow)) {
        throw Cancelled();
      }
    }
    slots = std::move(made);
  }

  // The transforms of the plane's digits of `bits` bits, made on every thread when not at hand.
  // Throws Cancelled when cancelled; a set is kept only when complete.
  const PlaneSet& Planes(int bits, const RunEverywhere& run, const std::function<bool()>& stopNow) {
    PlaneSet& set = bits == kWholeBits ? whole : split;
    if (set.Bits == bits) return set;
    const int count = DigitCount(bits);
    set = PlaneSet{};  // the former width's transforms go before the new ones are made
    // Allocated here, where a failure can leave as an exception; the jobs must not throw.
    std::vector<ComplexBuffer> made;
    for (int i = 0; i < 4 * count; ++i) made.push_back(AllocComplex(complex));
    std::atomic<int> next{0}, nextSlot{0};
    run([&] {
      double* in = slots[static_cast<std::size_t>(nextSlot.fetch_add(1))].realBuf.get();
      for (int i; (i = next.fetch_add(1)) < 4 * count;) {
        fftw_complex* out = made[static_cast<std::size_t>(i)].get();
        if (stopNow() || !Touch(out, sizeof(fftw_complex) * complex, stopNow)) return;
        TransformPlaneDigit(i / count, bits, i % count, in, out);
      }
    });
    if (stopNow()) throw Cancelled();
    set.Bits = bits;
    set.T = std::move(made);
    return set;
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
  // The whole values' transforms and, when a block needs the plane split, those of its digits
  // (up to eight digits of 1 bit).
  const std::size_t planeSets = 4 * (1 + static_cast<std::size_t>(DigitCount(1))) * complexBytes;
  return planeSets + static_cast<std::size_t>(threads) * perThread +
         static_cast<std::size_t>(N) * N + 4 * (F + 1) * (F + 1) * sizeof(std::int64_t);
}

bool FftCorrelator::Correlate(const FftRequest& q, std::int64_t* out, std::size_t stride,
                              const RunEverywhere& run, const std::function<bool()>& cancelled,
                              const std::function<void(double)>& progress) {
  Impl& m = *impl_;
  const int R = q.R;
  const int F = m.F;
  const std::size_t n = static_cast<std::size_t>(R) * R;
  const int last = R - 1;

  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> stop{false};
  std::atomic<bool> offInteger{false};
  std::atomic<int> nextSlot{0};
  std::atomic<int> done{0};
  const std::function<bool()> stopNow = [&] {
    if (stop.load(std::memory_order_relaxed)) return true;
    if (cancelled && cancelled()) stop.store(true);
    return stop.load(std::memory_order_relaxed);
  };
  auto report = [&](int total) {
    if (progress && std::this_thread::get_id() == caller) progress(static_cast<double>(done.load()) / total);
  };

  std::int64_t rangeSum = 0;
  for (std::size_t t = 0; t < n; ++t) rangeSum += q.Range[t];
  const long long rc = RoundedMean(rangeSum, static_cast<std::int64_t>(n));
  // The centred range; an isometry only permutes it, so the norms of its pieces hold for all
  // eight.
  std::vector<int> whole(n);
  for (std::size_t t = 0; t < n; ++t) whole[t] = static_cast<int>(q.Range[t] - rc);
  auto fineTile = [R](int i, int j) { return (i * kMostTiles / R) * kMostTiles + j * kMostTiles / R; };
  // Per width of the range's digits: the 1-norm and the sum of squares of every digit on every
  // tile of 8 x 8, at digit * kFineTiles + tile.
  std::map<int, std::pair<std::vector<double>, std::vector<double>>> kernelNorms;
  auto normsOf = [&](int bits) -> const std::pair<std::vector<double>, std::vector<double>>& {
    auto found = kernelNorms.find(bits);
    if (found != kernelNorms.end()) return found->second;
    const int count = DigitCount(bits);
    std::vector<double> l1(static_cast<std::size_t>(count) * kFineTiles, 0.0), l2(l1.size(), 0.0);
    for (int i = 0; i < R; ++i) {
      for (int j = 0; j < R; ++j) {
        int v = whole[static_cast<std::size_t>(i) * R + j];
        const std::size_t tile = static_cast<std::size_t>(fineTile(i, j));
        for (int d = 0; d < count; ++d) {
          const int digit = NextDigit(v, bits, d + 1 == count);
          l1[static_cast<std::size_t>(d) * kFineTiles + tile] += std::abs(digit);
          l2[static_cast<std::size_t>(d) * kFineTiles + tile] += static_cast<double>(digit) * digit;
        }
      }
    }
    return kernelNorms[bits] = {std::move(l1), std::move(l2)};
  };
  // The norms of digit d on tile (ti, tj) of the split's tiles.
  auto pieceNorms = [&](const Split& s, int d, int ti, int tj, double& l1, double& l2) {
    const auto& [all1, all2] = normsOf(s.KernelBits);
    const int per = kMostTiles / s.Tiles;
    l1 = l2 = 0;
    for (int fi = ti * per; fi < (ti + 1) * per; ++fi) {
      for (int fj = tj * per; fj < (tj + 1) * per; ++fj) {
        const std::size_t at = static_cast<std::size_t>(d) * kFineTiles + static_cast<std::size_t>(fi * kMostTiles + fj);
        l1 += all1[at];
        l2 += all2[at];
      }
    }
    l2 = std::sqrt(l2);
  };

  // The cheapest split every piece of which the bound accepts, unless the integer loops cost less
  // (few starts).
  FftRoute route = FftRoute::Direct;
  Split chosen;
  const Impl::PlaneSet* planes = nullptr;
  try {
    if (!m.tablesReady) m.BuildTables(stopNow);
    auto fits = [&](const Split& s) {
      const std::vector<double>& planeL2 = m.PlaneNorms(s.PlaneBits, stopNow);
      for (int d = 0; d < DigitCount(s.KernelBits); ++d) {
        for (int ti = 0; ti < s.Tiles; ++ti) {
          for (int tj = 0; tj < s.Tiles; ++tj) {
            double l1 = 0, l2 = 0;
            pieceNorms(s, d, ti, tj, l1, l2);
            if (l1 == 0) continue;  // an empty piece is not correlated
            for (double b2 : planeL2) {
              if (b2 > 0 && !(FftCorrelationErrorBound(F, l1, l2, b2) <= kMaxFftError)) return false;
            }
          }
        }
      }
      return true;
    };
    if (!(forcedSet_ && forced_ == FftRoute::Direct)) {
      const double directCost = static_cast<double>(q.Count) * q.Count * 8.0 * static_cast<double>(n);
      const double pointCost =
          static_cast<double>(m.real) * std::log2(static_cast<double>(m.real)) / kDirectTermCost;
      const int parities = FftParityPlanes(q.Step, q.Count);
      for (const Split& s : SplitsByCost(parities)) {
        const bool isWhole = s.KernelBits == kWholeBits && s.PlaneBits == kWholeBits && s.Tiles == 1;
        if (forcedSet_ && forced_ == FftRoute::Split &&
            (isWhole || (forcedBits_ > 0 && s.KernelBits > forcedBits_) ||
             (forcedPlaneBits_ > 0 && s.PlaneBits > forcedPlaneBits_) || s.Tiles < forcedTiles_)) {
          continue;
        }
        if (!forcedSet_ && 8.0 * TransformsPerIsometry(s, parities) * pointCost > directCost) break;
        if (!fits(s)) continue;
        route = isWhole ? FftRoute::Whole : FftRoute::Split;
        chosen = s;
        break;
      }
    }
    if (route != FftRoute::Direct) {
      m.MakePlans(stopNow);
      planes = &m.Planes(chosen.PlaneBits, run, stopNow);
    }
  } catch (const Cancelled&) {
    return false;
  }

  if (route != FftRoute::Direct) {
    const int kernelDigits = DigitCount(chosen.KernelBits);
    const int planeDigits = DigitCount(chosen.PlaneBits);
    const std::vector<double>& planeL2 = m.planeNorms.at(chosen.PlaneBits);
    const int tiles = chosen.Tiles;
    const int pieces = kernelDigits * tiles * tiles;
    // The pieces that are 0 everywhere are not correlated (found here, once for all isometries).
    std::vector<char> empty(static_cast<std::size_t>(pieces));
    for (int piece = 0; piece < pieces; ++piece) {
      double l1 = 0, l2 = 0;
      pieceNorms(chosen, piece / (tiles * tiles), piece / tiles % tiles, piece % tiles, l1, l2);
      empty[static_cast<std::size_t>(piece)] = l1 == 0;
    }
    const double invN = 1.0 / static_cast<double>(m.real);
    std::atomic<int> nextK{0};
    run([&] {
      Impl::Slot& slot = m.slots[static_cast<std::size_t>(nextSlot.fetch_add(1))];
      double* buf = slot.realBuf.get();
      for (int k; (k = nextK.fetch_add(1)) < 8;) {
        // Per parity: no piece has written its starts yet (the first one writes, the others add).
        bool first[4] = {true, true, true, true};
        for (int piece = 0; piece < pieces; ++piece) {
          const int d = piece / (tiles * tiles);
          const int ti = piece / tiles % tiles, tj = piece % tiles;
          if (!empty[static_cast<std::size_t>(piece)]) {
            if (stopNow()) return;
            std::memset(buf, 0, sizeof(double) * m.real);
            for (int i = 0; i < R; ++i) {
              for (int j = 0; j < R; ++j) {
                if (tiles > 1 && (i * tiles / R != ti || j * tiles / R != tj)) continue;
                int a = 0, b = 0;
                IsometrySource(static_cast<std::uint8_t>(k + 1), last, i, j, a, b);
                buf[static_cast<std::size_t>(a) * F + b] =
                    Digit(whole[static_cast<std::size_t>(i) * R + j], chosen.KernelBits, d);
              }
            }
            fftw_execute_dft_r2c(m.forward, buf, slot.kernel.get());
            for (int p = 0; p < 4; ++p) {
              if (!HasStarts(q.Step, q.Count, p)) continue;  // its sums would not be read
              for (int e = 0; e < planeDigits; ++e) {
                if (planeL2[static_cast<std::size_t>(e)] == 0) continue;  // a digit that is 0 everywhere
                if (stopNow()) return;
                const fftw_complex* kf = slot.kernel.get();
                const fftw_complex* gf = planes->T[static_cast<std::size_t>(p * planeDigits + e)].get();
                fftw_complex* pr = slot.product.get();
                for (std::size_t c = 0; c < m.complex; ++c) {
                  // conj(K) * G
                  const double kr = kf[c][0], ki = kf[c][1], gr = gf[c][0], gi = gf[c][1];
                  pr[c][0] = kr * gr + ki * gi;
                  pr[c][1] = kr * gi - ki * gr;
                }
                fftw_execute_dft_c2r(m.inverse, pr, buf);
                const int shift = (chosen.KernelBits >= kWholeBits ? 0 : d * chosen.KernelBits) +
                                  (chosen.PlaneBits >= kWholeBits ? 0 : e * chosen.PlaneBits);
                const std::int64_t weight = std::int64_t{1} << shift;
                const bool assign = first[p];
                first[p] = false;
                ForParity(q, p, [&](int ix, int iy0, int iyStep, int u) {
                  std::int64_t* row = out + (static_cast<std::size_t>(ix) * 8 + k) * stride;
                  const double* col = buf + static_cast<std::size_t>(u) * F;
                  const int v0 = iy0 * q.Step >> 1, vStep = iyStep * q.Step >> 1;
                  for (int iy = iy0, v = v0; iy < q.Count; iy += iyStep, v += vStep) {
                    const double value = col[v] * invN;
                    const double r = RoundToInteger(value);
                    if (!(std::fabs(value - r) <= kMaxFftError)) offInteger.store(true);
                    const std::int64_t term = static_cast<std::int64_t>(r) * weight;
                    row[iy] = assign ? term : row[iy] + term;
                  }
                });
              }
            }
          }
          done.fetch_add(1);
          report(8 * pieces);
        }
        // A parity no piece reached (the range equals its mean, or the plane its own): sums 0.
        for (int p = 0; p < 4; ++p) {
          if (!first[p]) continue;
          ForParity(q, p, [&](int ix, int iy0, int iyStep, int) {
            std::int64_t* row = out + (static_cast<std::size_t>(ix) * 8 + k) * stride;
            for (int iy = iy0; iy < q.Count; iy += iyStep) row[iy] = 0;
          });
        }
      }
    });
    if (stop.load()) return false;
    if (offInteger.load()) route = FftRoute::Direct;
  }
  lastBits_ = route == FftRoute::Direct ? 0 : chosen.KernelBits;
  lastPlaneBits_ = route == FftRoute::Direct ? 0 : chosen.PlaneBits;
  lastTiles_ = route == FftRoute::Direct ? 0 : chosen.Tiles;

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
