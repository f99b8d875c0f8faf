// Least-squares grey map of a range block onto a domain block, from block sums alone.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace fic {

// The fit formulas run in x87 extended precision; another long double would write other bytes.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the fit formulas need long double with a 64-bit significand");

// Each formula runs in 80-bit extended precision from 32-bit inputs and is rounded to a
// 32-bit float once, on return; n is the block side and n^2 is formed as an integer.
inline float FitDenominator(int n, float sumD, float sumD2) {
  const long double n2 = static_cast<long double>(static_cast<std::int64_t>(n) * n);
  return static_cast<float>(n2 * sumD2 - static_cast<long double>(sumD) * sumD);
}

inline float FitScale(int n, float den, float sumD, float sumRD, float sumR) {
  const long double n2 = static_cast<long double>(static_cast<std::int64_t>(n) * n);
  return static_cast<float>((n2 * sumRD - static_cast<long double>(sumR) * sumD) / den);
}

inline float FitOffset(int n, float s, float sumD, float sumR) {
  const long double n2 = static_cast<long double>(static_cast<std::int64_t>(n) * n);
  return static_cast<float>((static_cast<long double>(sumR) - static_cast<long double>(s) * sumD) /
                            n2);
}

inline float CollageError(int n, float s, float o, float sumD, float sumD2, float sumRD, float sumR,
                          float sumR2) {
  const long double n2 = static_cast<long double>(static_cast<std::int64_t>(n) * n);
  const long double S = s, O = o;
  const long double inner = S * sumD2 - 2.0L * sumRD + 2.0L * O * sumD;
  return static_cast<float>((static_cast<long double>(sumR2) + S * inner + O * (O * n2 - 2.0L * sumR)) /
                            n2);
}

// The error a search compares: the root of the absolute collage error (the absolute value
// absorbs a small negative result of rounding).
inline float RmsError(float collageError) { return std::sqrt(std::fabs(collageError)); }

}  // namespace fic
