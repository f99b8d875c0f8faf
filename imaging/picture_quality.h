// How close a decoded picture is to its original: squared errors per channel and PSNR.
#pragma once

#include <QImage>

#include <array>
#include <cstdint>
#include <string>

#include "codec/model.h"

namespace fic {

// Squared differences summed per channel (red, green, blue). Integer sums are exact: the
// largest picture a header describes gives at most 255^2 * 32768^2 < 2^47 per channel.
struct ErrorTotals {
  std::array<std::int64_t, 3> SumSquares{};
  std::int64_t Samples = 0;  // per channel
  int Largest = 0;           // the largest absolute difference met

  void Add(int channel, int a, int b) {
    const int d = a - b;
    SumSquares[channel] += static_cast<std::int64_t>(d) * d;
    if (d > Largest) Largest = d;
    if (-d > Largest) Largest = -d;
  }
  double Psnr(int channel) const;
  // Over all three channels together.
  double PsnrOverall() const;
};

// 10 log10(255^2 samples / sumSquares) in dB; +infinity for equal pictures, NaN for no samples.
double Psnr(std::int64_t sumSquares, std::int64_t samples);

// "inf" or the value with two decimals.
std::string FormatDecibels(double psnr);

// Both pictures must have one size (RGB32, as ReadCheckedPicture gives them).
ErrorTotals ComparePictures(const QImage& a, const QImage& b);

// Adds the differences of one decoded plane against one channel plane of the original (both of
// one side) to totals' channel; Samples is left to the caller.
void AddPlaneErrors(ErrorTotals& totals, int channel, const DIMatrix& decoded, const DIMatrix& original);

}  // namespace fic
