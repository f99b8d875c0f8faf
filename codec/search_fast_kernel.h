// Inner loops of the fast domain search, in a portable and a 256-bit build.
#pragma once

#include <cstdint>

namespace fic::fast {

// Domain starts handled side by side: consecutive starts down one column of starts.
constexpr int kLanes = 32;

// What the pruning test of one row of candidates needs (see search_fast.cpp for the bound).
struct PruneArgs {
  const float* SumRD;    // [8][kLanes], isometry-major
  const float* SumD;     // [kLanes]
  const double* Den;     // [kLanes] exact n^2 sumD2 - sumD^2
  const double* SqrtDen;  // [kLanes] a little below sqrt(Den) where Den > 0, else 0
  double N2 = 0;         // n^2
  double SumR = 0;
  double QLow = 0;       // (n^2 sumR2 - sumR^2) lowered by the relative margin
  double Slack = 0;      // n^4 2^-37: covers the extended-precision rounding of the error
  double Threshold = 0;  // n^4 best^2, raised by the relative margin
};

struct KernelSet {
  // out[l] = sum over t of r[t] * base[off[t] + l], one float rounding per addition, t ascending.
  void (*Dot8)(const float* base, const int* const off[8], const float* r, int n, float* out);
  // Ordered float sums of v and v*v over base[off[t] + l].
  void (*Sums)(const float* base, const int* off, int n, float* sum, float* sum2);
  // Bit l of need[k] is clear when candidate (lane l, isometry k + 1) provably cannot be
  // accepted; bit l of flat is set where Den == 0 (those lanes' need bits mean nothing).
  void (*Prune)(const PruneArgs& args, std::uint32_t* need, std::uint32_t* flat);
};

const KernelSet& PlainKernels();
// Null when the processor lacks AVX2.
const KernelSet* Avx2Kernels();

}  // namespace fic::fast
